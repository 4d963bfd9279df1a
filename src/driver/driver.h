#pragma once
#ifndef QLINK_LAYER_DRIVER
#error "a header of the driver, included from a layer below it"
#endif
// The link driver: runs a whole link and returns the process exit status.

#include <cstdint>

int qlink_main(int argc, char** argv);

// The steps of a link, in the order qlink_main runs them.
void scan_libraries();
void open_outputs();
void write_diagnostic_map();
void run_compressor();
// Ends the link when the code does not fit; notes the fill figure.
void check_device_size();
void write_outputs();
// "Device %d%% full." with the figure check_device_size noted, once the
// outputs are ready to be put in place.
void print_device_fill();
// With -M, once the outputs are ready to be put in place: the memory report
// on standard output.
void print_memory_report();

// The "Device %d%% full." figure; a device without code space counts as full,
// code that ends below the code space as empty.
uint32_t device_fill_percent(uint32_t text_end, uint32_t flash_start, uint32_t flash_end);
