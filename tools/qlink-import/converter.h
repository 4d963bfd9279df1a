#pragma once
// Turning one GNU AVR relocatable object into one qlink object module.
//
// A GNU object has many sections, each relocated on its own; a qlink module
// has segments in areas (text, lit, ctors, dtors, idata, data, bss, noinit,
// eeprom) and one line of relocation items per text line. The converter makes
// each section a segment (a piece, which dead-code removal keeps or drops), the
// pieces of one area (and of one COMDAT group) marked as one contribution,
// turns every ELF relocation into an item of the R line that follows the bytes
// it patches, and resolves itself what the line format cannot carry but the
// module already knows (branches inside one piece, references to absolute
// values). Whatever cannot be expressed is refused with a message naming the
// section, offset and relocation type.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "avr/relocation_modes.h"
#include "elf_reader.h"

namespace qimport {

struct ConvertResult {
    std::string text;                   // the module, starting with its radix line
    std::vector<std::string> warnings;  // dropped sections that held bytes
};

struct ConvertOptions {
    bool debug_lines = false;  // translate the DWARF into d lines
};

// Converts one object; throws ImportError when it cannot be expressed.
ConvertResult convert_object(std::span<const uint8_t> bytes, const std::string& module_name,
                             const ConvertOptions& options = {});

// The module name for a file name: the last path component without ".o",
// with characters that qlink names cannot hold replaced by "_".
std::string module_name_for(const std::string& file_name);

// Name of an AVR relocation type, for messages ("R_AVR_CALL").
std::string relocation_type_name(uint32_t type);

}  // namespace qimport
