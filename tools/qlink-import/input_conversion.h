#pragma once
// One input file of the importer, an ELF object or an ar archive of them, as
// qlink text.
//
// qlink-import and qlink (which links ELF inputs directly) both convert an
// input here, so a module linked straight from its ELF object is the very
// text that qlink-import writes for it. An object gives one module, or a
// library of one module when asked; an archive gives a library: each member's
// module between a ".start" and an ".end" line, in member order.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "converter.h"

namespace qimport {

// True when the bytes begin with the ELF magic.
bool is_elf_object(std::span<const uint8_t> bytes);

struct InputMessage {
    std::string where;  // the file, or "LIB.a(member.o)" for an archive member
    std::string what;   // the reason of a refusal, or the text of a warning (without "warning: ")
    bool warning = false;
};

struct InputConversion {
    std::string text;                    // the converted module or library
    std::vector<InputMessage> messages;  // in the order they arose
    bool archive = false;                // the input was an ar archive
    std::size_t converted = 0;           // modules converted
    std::size_t refused = 0;             // modules refused
    bool failed = false;                 // refused: nothing of it may be used
    bool unreadable = false;             // an archive whose member list cannot be read
};

// name: the input's name as given, for the module name of an object and for
// the messages. as_library: an object's module is wrapped as a library of
// one module. keep_going: a refused archive member is left out and the
// input still succeeds (a refused object, or a malformed archive, fails it
// always).
InputConversion convert_input(const std::string& name, std::span<const uint8_t> bytes, bool as_library, bool keep_going,
                              const ConvertOptions& options = {});

}  // namespace qimport
