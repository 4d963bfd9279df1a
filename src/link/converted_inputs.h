#pragma once
#ifndef QLINK_LAYER_LINK
#error "a header of the link core, included from a layer below it"
#endif
// Inputs that arrive as GNU ELF: objects and ar archives of them, converted to
// object text before anything reads them.
//
// The link core reads only its text format. An input whose bytes begin with
// the ELF magic or an ar archive's header is handed, whole, to the converter
// that the driver installs (the importer's), and from then on the converted
// text stands for the file: the library search and both passes read it
// instead of the file's bytes (input_texts.h), so the file is converted once
// per link. Without a converter every input is read as text, as before.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct InputFile;

struct ConversionMessage {
    std::string where;  // the file, or "LIB.a(member.o)"
    std::string what;
    bool warning = false;
};

struct ConvertedText {
    std::string text;
    std::vector<ConversionMessage> messages;
    bool failed = false;
};

// as_library: the result is a library (an archive always is; an object is
// then one module between ".start" and ".end").
using InputConverter = ConvertedText (*)(const std::string& name, std::span<const uint8_t> bytes, bool as_library);

struct ConvertedInputs {
    InputConverter converter = nullptr;  // installed by the driver
};

extern ConvertedInputs converted_inputs;

// True when the bytes begin with the ELF magic or "!<arch>\n".
bool is_convertible(const uint8_t* bytes, std::size_t count);

// Replaces bytes, entry's whole contents, by the text converted from them when
// they are ELF and a converter is installed; reports what the conversion says
// (errors counted, warnings printed). False when it refused the input.
bool convert_if_elf(const InputFile* entry, std::string& bytes, bool as_library);
