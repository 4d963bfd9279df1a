// The link driver: the whole link as one sequence of steps.
//
// A link reads every input twice. Pass one learns the modules, areas and
// symbols; between the passes the definitions of the command line are
// applied, the areas are placed and the code image is made; pass two
// relocates the code into the image. Any counted error stops the link before
// the first output is written, and outputs only appear under their names
// when the whole link succeeded.

#include "driver/driver.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "compress/code_address_sites.h"
#include "compress/compressor.h"
#include "compress/relinking.h"
#include "driver/command_line.h"
#include "link/areas.h"
#include "link/code_mapping.h"
#include "link/coff_writer.h"
#include "link/debug_file.h"
#include "link/definitions.h"
#include "link/diagnostics.h"
#include "link/intel_hex.h"
#include "link/library_search.h"
#include "link/line_reader.h"
#include "link/load_image.h"
#include "link/map_file.h"
#include "link/memory_report.h"
#include "link/output_files.h"
#include "link/passes.h"
#include "link/reachability.h"
#include "link/settings.h"
#include "link/symbols.h"
#include "util/failures.h"
#include "util/fatal.h"
#include "util/temp_files.h"

namespace {

struct DriverState {
    int device_fill = -1;  // the figure check_device_size found, printed once the outputs are ready
};

DriverState driver;

// A counted error ends the link here: no output is written.
void stop_if_errors() {
    if (diagnostics.error_count > 0) fatal_exit(1);
}

// A message or listing the user never saw (a closed pipe, a full disk) makes
// the link a failure like any other; a reason is given where it can still be
// read.
bool standard_streams_written() {
    bool out_failed = std::fflush(stdout) != 0 || std::ferror(stdout);
    int out_error = errno;
    bool err_failed = std::fflush(stderr) != 0 || std::ferror(stderr);
    if (out_failed && !err_failed) {
        set_message_source(nullptr);
        emit_error("cannot write the standard output: %s", std::strerror(out_error));
    }
    return !out_failed && !err_failed;
}

int link(int argc, char** argv) {
    command_line.words = expand_arguments(argc, argv);
    parse_options(command_line.words);
    add_default_files();
    scan_libraries();
    open_outputs();
    run_pass(0);
    between_passes();
    run_pass(1);
    write_diagnostic_map();
    run_compressor();
    check_device_size();
    stop_if_errors();
    write_outputs();
    if (diagnostics.error_count > 0) return 1;
    // The fill figure and the memory report are only printed for a link
    // whose outputs are all written and can all be put in place.
    if (!prepare_outputs()) return 1;
    print_device_fill();
    print_memory_report();
    if (!standard_streams_written()) return 1;
    return commit_outputs() ? 0 : 1;
}

}  // namespace

void scan_libraries() {
    add_root_references();
    if (reader.input_list) scan_input_files(reader.input_list);
}

void open_outputs() {
    const char* base = settings.output_base.c_str();
    if (settings.output_formats & OUT_HEX) outputs.hex.open(base, "hex", "w");
    if (settings.output_formats & OUT_COFF) {
        outputs.coff_file_name = settings.output_base + ".cof";
        outputs.coff.open(base, "cof", "wb");
    }
}

void write_diagnostic_map() {
    if (settings.diag_level >= 1 && settings.compress_requested) write_map_file(reader.input_list, "mp2");
}

void run_compressor() {
    if (!settings.compress_requested || diagnostics.error_count != 0) return;
    // A link that lacks what the compressor needs declines without a message.
    if (CompressorState* state = compressor_setup()) {
        try {
            int32_t saving = 0;
            TargetMap* map = compressor_run(state, settings.output_base.c_str(), &saving);
            if (!map) {
                settings.compress_requested = false;
            } else if (saving > 0) {
                std::fprintf(stderr, "%d %s before Code Compression, %d after. %d%% reduction.\n",
                             static_cast<int>(state->text.size), "words", static_cast<int>(state->new_text.size),
                             static_cast<int>(static_cast<uint32_t>(saving) * 100u / state->text.size));
                compressor.compressed = true;
                relink_text_symbols();
                rewrite_image();
                patch_code_address_sites();
                map_facts = MapFacts{true, procedures_start()};
                // From here on the writers follow the moved code.
                code_mapping.map_code_address = map_code_address;
            }
        } catch (const CompressorAbort&) {
            ++diagnostics.error_count;
            std::fputs("Code Compressor optimizer not run.\n", stderr);
        }
    }
    restore_deferred_jumps();
}

uint32_t device_fill_percent(uint32_t text_end, uint32_t flash_start, uint32_t flash_end) {
    uint32_t size = flash_end - flash_start;
    if (size == 0) return 100;
    // Code that ends below the code space uses none of it; the product is
    // formed in 64 bits so that a large code space cannot wrap it.
    if (text_end < flash_start) return 0;
    return static_cast<uint32_t>(uint64_t{text_end - flash_start} * 100u / size);
}

void check_device_size() {
    if (diagnostics.error_count != 0) return;
    uint32_t text_end = 0;
    if (!lookup_symbol_value("__text_end", &text_end)) text_end = 0xFFFF;
    if (text_end > settings.flash_end) {
        emit_error("Not enough space in %s. Total of %d bytes needed.", "FLASH", static_cast<int>(text_end));
        fatal_exit(1);
    }
    // RAM data placed past the end of the device's RAM (an area based on
    // its own beyond the -bdata: range) fails like a full flash.
    if (uint64_t needed = ram_bytes_needed(measure_memory_use())) {
        set_message_source(nullptr);  // no input line is at fault
        emit_error("Not enough space in %s. Total of %d bytes needed.", "RAM",
                   static_cast<int>(std::min<uint64_t>(needed, INT32_MAX)));
        fatal_exit(1);
    }
    driver.device_fill = static_cast<int>(device_fill_percent(text_end, settings.flash_start, settings.flash_end));
}

void print_device_fill() {
    if (driver.device_fill >= 0) std::fprintf(stderr, "Device %d%% full.\n", driver.device_fill);
}

namespace {

// The debug file follows the moved code through the compressor's mapping,
// which abandons the compression for an address outside the old text; the
// link then fails as a compression that could not be finished does.
void write_debug_file_after_compression() {
    try {
        write_debug_file();
    } catch (const CompressorAbort&) {
        ++diagnostics.error_count;
        std::fputs("Code Compressor optimizer not run.\n", stderr);
    }
}

}  // namespace

void write_outputs() {
    write_map_file(reader.input_list, "mp");
    const bool coff = (settings.output_formats & OUT_COFF) != 0;
    if (coff) coff_begin();
    if (settings.debug_level != 0) write_debug_file_after_compression();
    if (coff) coff_finish(outputs.coff.stream());
    if (eeprom_output_open()) write_line_hex(true);
    if (settings.output_formats & OUT_HEX) write_image_hex();
    outputs.hex.close();
}

void print_memory_report() {
    if (settings.memory_report_requested) write_memory_report(stdout, measure_memory_use());
}

int qlink_main(int argc, char** argv) {
    install_cleanup_handlers();
    driver = DriverState{};
    int status;
    try {
        status = link(argc, argv);
    } catch (const FatalExit& e) {
        status = e.status;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%s: out of memory\n", util_state.program_name.c_str());
        status = 1;
    }
    std::fflush(stdout);
    if (status != 0) discard_outputs();
    close_reader();
    remove_temp_files();
    return status;
}
