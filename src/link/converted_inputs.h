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
// instead of the file's bytes, so the file is converted once per link.
// Without a converter every input is read as text, as before.

#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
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
using InputConverter = ConvertedText (*)(const std::string& name, const std::vector<uint8_t>& bytes, bool as_library);

struct ConvertedInputs {
    InputConverter converter = nullptr;  // installed by the driver
    // The text of every converted input, read in place of the file.
    std::unordered_map<const InputFile*, std::string> texts;
    // The bytes of a text input that cannot be read twice (a pipe) and had to
    // be read to see that it needs no converting: served once from here.
    std::unordered_map<const InputFile*, std::string> replays;
};

extern ConvertedInputs converted_inputs;

// True when the bytes begin with the ELF magic or "!<arch>\n".
bool is_convertible(const uint8_t* bytes, std::size_t count);

// The stream to read entry's text from: `opened` (the file, just opened) when
// it is text, else a stream over the text converted from it, which is kept
// for every later reading (`opened` is then closed). A conversion that fails
// is reported (errors counted, warnings printed) and gives nullptr.
FILE* text_stream_of(const InputFile* entry, FILE* opened, bool as_library);

// A stream over the text an earlier text_stream_of converted for entry, or
// nullptr when entry was not converted.
FILE* converted_stream_of(const InputFile* entry);
