#pragma once
#ifndef QLINK_LAYER_LINK
#error "a header of the link core, included from a layer below it"
#endif
// Process-wide settings of a link.
//
// The command line (options, environment words, response files) fills these
// before pass one; every other module reads them by name. They live in one
// struct so a test can start from a clean state with `settings = DriverSettings{}`.

#include <cstdint>
#include <string>
#include <vector>

enum : unsigned { OUT_HEX = 2, OUT_COFF = 4 };

struct DriverSettings {
    std::string output_base;                       // -o, else derived from the first input name
    std::string library_dir;                       // ZRX_LIB or -L; ends with '/' when not empty
    std::string startup_module = "crtAVR.o";       // -u
    bool no_default_files = false;                 // -R
    unsigned output_formats = OUT_HEX | OUT_COFF;  // -f
    bool fill_requested = false;                   // -F
    int debug_level = 0;                           // -g
    int coff_version = 0;                          // -S
    uint32_t wrap_size = 0;                        // -W sets the 8 KiB of avr::WRAP_FLASH_BYTES
    bool compress_requested = false;               // -O
    int diag_level = 0;                            // each -D adds 1
    bool remove_unreachable = false;               // -G (-G0 turns it off again)
    std::vector<std::string> root_symbols;         // -k: roots of -G, and references for the library search
    bool memory_report_requested = false;          // -M
    int current_pass = 0;                          // 0 or 1, set by the pass loop

    // The code space.
    uint32_t flash_start = 0;
    uint32_t flash_end = 0xFFFF;
    uint32_t image_size = 0;
    uint8_t fill_byte = 0xFF;
};

extern DriverSettings settings;
