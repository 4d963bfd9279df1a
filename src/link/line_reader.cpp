// The line reader of both passes.
//
// An object module is read line by line, each line whole, so that the text of
// one line can never be taken for another line (a comment that happens to
// hold "T ..." far to the right stays a comment). The lines come from the
// input's text, read whole once per link (input_texts.h); each is copied into
// the line buffer, whose memory grows with the longest line.

#include "link/line_reader.h"

#include <cstdio>

#include "link/diagnostics.h"
#include "link/output_files.h"

ReaderState reader;

void close_reader() {
    reader.text = nullptr;
    reader.lines = TextLines();
}

void reset_reader() {
    close_reader();
    reader.current_input = nullptr;
    reader.current_header = nullptr;
    reader.headers_exhausted = false;
    reader.started = false;
    reader.radix = 10;
    reader.line_buffer.clear();
}

bool read_whole_line(FILE* stream, std::string& line, bool& ended) {
    line.clear();
    ended = false;
    for (;;) {
        int c = getc_unlocked(stream);  // single-threaded: no lock per character
        if (c == EOF) break;
        if (c == '\n') {
            ended = true;
            break;
        }
        line.push_back(static_cast<char>(c));
    }
    return ended || !line.empty();
}

namespace {

void open_next_input() {
    InputFile* next =
        reader.started ? (reader.current_input ? reader.current_input->next : nullptr) : reader.input_list;
    reader.started = true;
    reader.current_input = next;
    if (!next) return;
    // The text an earlier reading kept (the library search reads every object
    // first); a file met here for the first time is read whole now.
    reader.text = cached_input_text(next);
    if (!reader.text) reader.text = load_input_text(next, open_with_extension(next->name.c_str(), nullptr, "r"), false);
    if (reader.text) reader.lines = TextLines(reader.text->bytes);
    set_message_source(next->kind == INPUT_LIBRARY_EXTRACT ? "<library>" : next->name.c_str());
    reader.line_number = 0;
}

}  // namespace

bool read_next_line() {
    for (;;) {
        if (reader.text) {
            std::string_view line;
            bool ended = false;
            if (reader.lines.next(line, ended)) {
                reader.line_buffer.assign(without_carriage_return(line, ended));
                if (ended) reader.line_number++;
                return true;
            }
            // A directory or an unreadable device opens fine but yields no
            // line; it must not pass for an empty module.
            if (reader.text->read_failed) emit_error("cannot read '%s'", reader.current_input->name.c_str());
            close_reader();
        }
        if (reader.started && !reader.current_input) return false;
        open_next_input();
        if (!reader.current_input) return false;
    }
}
