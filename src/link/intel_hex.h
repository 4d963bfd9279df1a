#pragma once
#ifndef QLINK_LAYER_LINK
#error "a header of the link core, included from a layer below it"
#endif
// Intel HEX output of the code image and the EEPROM lines.
//
// The code image goes to the ".hex" file once the link has succeeded; the
// bytes of the area "eeprom" go to the ".eep" file record by record while pass
// two relocates them. Data records carry up to 20 bytes; code above 64 KiB is
// reached with extended segment address records.

#include <cstdint>
#include <cstdio>

#include "link/output_files.h"

struct HexOutput {
    OutputFile eeprom;  // created by the first "eeprom" line of pass two
};

extern HexOutput hex_output;

// Writes count bytes meant for consecutive addresses from address on.
void write_hex_run(uint32_t address, const uint8_t* bytes, uint32_t count, FILE* out);
// The code image (used runs, or everything below flash_end with -F) and the
// end record, to out. A stored byte the records cannot carry (at or past
// flash_end, or past 1 MiB) is a counted error.
void write_image_records(FILE* out);
// write_image_records to the driver's HEX output.
void write_image_hex();
struct Relocation;
// end false: the relocated text line as one EEPROM data record (the EEPROM
// file is created on the first call); high_byte_first is the byte order of
// the line's module. end true: the end record (line is not read).
void write_line_hex(bool end, const Relocation* relocated = nullptr, bool high_byte_first = false);
bool eeprom_output_open();
