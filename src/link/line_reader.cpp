// The line reader of both passes.
//
// An object module is read line by line into one fixed buffer; a line longer
// than the buffer arrives as several pieces, and only the piece that ends with
// the newline counts as a line, so messages name the line a piece belongs to.

#include "link/line_reader.h"

#include <cstdio>

#include "link/converted_inputs.h"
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
    reader.line_buffer[0] = '\0';
}

namespace {

// Reads one piece of at most LINE_BUFFER_SIZE - 1 characters; false at the end
// of the file. Stops behind a newline, which it stores.
bool read_piece(FILE* stream, std::size_t& length) {
    length = 0;
    while (length < LINE_BUFFER_SIZE - 1) {
        int c = getc_unlocked(stream);  // single-threaded: no lock per character
        if (c == EOF) break;
        reader.line_buffer[length++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    reader.line_buffer[length] = '\0';
    return length > 0;
}

void open_next_input() {
    InputFile* next =
        reader.started ? (reader.current_input ? reader.current_input->next : nullptr) : reader.input_list;
    reader.started = true;
    reader.current_input = next;
    if (!next) return;
    reader.stream = converted_stream_of(next);
    if (!reader.stream) {
        reader.stream = open_with_extension(next->name.c_str(), nullptr, "r");
        std::setvbuf(reader.stream, nullptr, _IOFBF, STREAM_BUFFER_SIZE);
        reader.stream = text_stream_of(next, reader.stream, false);
    }
    set_message_source(next->kind == INPUT_LIBRARY_EXTRACT ? "<library>" : next->name.c_str());
    reader.line_number = 0;
}

}  // namespace

bool read_next_line() {
    for (;;) {
        if (reader.stream) {
            std::size_t length = 0;
            if (read_piece(reader.stream, length)) {
                if (reader.line_buffer[length - 1] == '\n') {
                    reader.line_buffer[--length] = '\0';
                    // A file written on another host keeps its carriage returns.
                    if (length > 0 && reader.line_buffer[length - 1] == '\r') reader.line_buffer[--length] = '\0';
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
