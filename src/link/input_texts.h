#pragma once
#ifndef QLINK_LAYER_LINK
#error "a header of the link core, included from a layer below it"
#endif
// The text of every input, read from its file once per link.
//
// A link reads each input several times: the library search for its S lines
// (or an archive's modules), pass one and pass two for every line, and the
// jump stubs' extra read when code lies above 128 KiB. The first reading
// takes the whole file into memory with large reads; every later one walks
// that text, so a file is opened and read once whatever the number of
// readings, and all of them see the very same lines. An input that arrives
// as GNU ELF is kept as the text converted from it (converted_inputs.h); the
// file of extracted library modules as the text the search wrote into it.
// What is not a regular file (a pipe, a device) is not kept: every reading
// opens it again and reads what it gives then, as it always did. An archive
// is kept whatever it is: only the search reads it, and its modules are
// copied from its text. A line is what it always was: everything up to its
// newline, the last line of a file also without one.

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>

struct InputFile;

struct InputText {
    std::string bytes;
    bool read_failed = false;  // a read error ended the reading: the text is what came before
};

struct InputTexts {
    std::unordered_map<const InputFile*, InputText> texts;
    InputText passing;  // the text of the last input read that is not kept
};

extern InputTexts input_texts;

// The text an earlier reading of entry kept, or nullptr.
const InputText* cached_input_text(const InputFile* entry);

// Reads entry's whole text from `opened`, which it closes, converts it when it
// arrives as ELF (as_library: into a library, and always kept) and keeps it
// for the later readings when it is a regular file; otherwise the text lasts
// until the next such reading. nullptr when the conversion refused it
// (already reported).
const InputText* load_input_text(const InputFile* entry, FILE* opened, bool as_library);

// Keeps bytes as entry's text.
const InputText* keep_input_text(const InputFile* entry, std::string bytes);

// Drops entry's text (an archive once its modules are copied), or every text
// (once the passes are done).
void release_input_text(const InputFile* entry);
void release_input_texts();

// Reads everything left in the stream; false after a read error (what came
// before it is in bytes).
bool read_stream(FILE* stream, std::string& bytes);

// The lines of one text, one after the other.
class TextLines {
public:
    TextLines() = default;
    explicit TextLines(std::string_view text) : text_(text) {}
    // The next line without its newline; `ended` tells whether a newline
    // ended it. False at the end of the text.
    bool next(std::string_view& line, bool& ended);
    // Where the next line begins; seek() goes back (or on) to such a place.
    std::size_t offset() const { return at_; }
    void seek(std::size_t offset) { at_ = offset < text_.size() ? offset : text_.size(); }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

// A line as the readers take it: a carriage return before its newline is the
// line end of a file written on another host, not part of the line.
inline std::string_view without_carriage_return(std::string_view line, bool ended) {
    if (ended && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}
