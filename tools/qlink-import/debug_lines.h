#pragma once
// Source-level debug data of a GNU object as the d lines of a qlink module.
//
// The DWARF of a relocatable object (read with elfutils' libdw) gives the
// source files, the functions with their line tables, and the global and
// static variables with their types. The linker reads d lines relative to
// the segment of the module's last A line, so the lines of each piece (one
// section's segment) are written right after its A line, each piece opening
// its own source file: a function after the piece of its code, a variable
// after the piece that holds it, and the records go with the piece when the
// linker leaves it out. Debug data that cannot be read is left out with a
// warning; it never refuses the object.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "elf_reader.h"

namespace qimport {

// A place in the module being written: a segment (a piece: its position
// among the A lines) and an offset in it.
struct ModulePlace {
    int area = -1;
    uint32_t offset = 0;
};

// What the converter knows about the module that the translation needs.
struct ModuleLayout {
    struct Area {
        std::string name;
        bool ram = false;  // a RAM area (data, bss, noinit ...), else flash or EEPROM
    };
    std::vector<Area> areas;  // in the order of the A lines
    // Where an ELF symbol plus an addend lies in the module, or nothing when
    // the module holds no such place (an undefined symbol, a dropped section).
    std::function<std::optional<ModulePlace>(uint32_t symbol, int64_t addend)> locate;
};

struct DebugLines {
    std::vector<std::string> after_area;  // per area: the d lines to write after its A and S lines
    std::vector<std::string> warnings;
};

// Translates the object's DWARF; an object without any gives no lines.
DebugLines translate_debug_info(std::span<const uint8_t> bytes, const ElfObject& obj, const ModuleLayout& layout);

}  // namespace qimport
