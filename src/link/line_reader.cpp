// The line reader of both passes.
//
// An object module is read line by line, each line whole, so that the text of
// one line can never be taken for another line (a comment that happens to
// hold "T ..." far to the right stays a comment). Memory for a line grows with
// the line and is reused for the next one.

#include "link/line_reader.h"

#include <cstdio>

#include "link/diagnostics.h"
#include "link/output_files.h"

ReaderState reader;

namespace {

constexpr std::size_t STREAM_BUFFER_SIZE = 16384;

}  // namespace

void close_reader() {
    if (reader.stream) {
        std::fclose(reader.stream);
        reader.stream = nullptr;
    }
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
    reader.stream = open_with_extension(next->name.c_str(), nullptr, "r");
    std::setvbuf(reader.stream, nullptr, _IOFBF, STREAM_BUFFER_SIZE);
    set_message_source(next->kind == INPUT_LIBRARY_EXTRACT ? "<library>" : next->name.c_str());
    reader.line_number = 0;
}

}  // namespace

bool read_next_line() {
    for (;;) {
        if (reader.stream) {
            bool ended = false;
            std::string& line = reader.line_buffer;
            if (read_whole_line(reader.stream, line, ended)) {
                if (ended) {
                    // A file written on another host keeps its carriage returns.
                    if (!line.empty() && line.back() == '\r') line.pop_back();
                    reader.line_number++;
                }
                return true;
            }
            // A directory or an unreadable device opens fine but yields no
            // line; it must not pass for an empty module.
            if (std::ferror(reader.stream)) emit_error("cannot read '%s'", reader.current_input->name.c_str());
            close_reader();
        }
        if (reader.started && !reader.current_input) return false;
        open_next_input();
        if (!reader.current_input) return false;
    }
}
