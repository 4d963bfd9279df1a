#pragma once
#ifndef QLINK_LAYER_LINK
#error "a header of the link core, included from a layer below it"
#endif
// The line reader of both passes.
//
// Object modules are line-oriented text. The linker reads the whole input list
// twice with the same reader; pass two finds each module's Header by counting H
// lines, so both passes must see exactly the same lines. A line is everything
// up to its newline, however long: cutting it would make a piece of a comment
// pass for a line of its own. The reader also holds
// the lexer's state (the input pointer, the radix and byte order of the current
// module), since every line it returns is then read with the lexer.

#include <cstddef>
#include <cstdio>
#include <string>

#include "link/input_files.h"

struct ReaderState {
    InputFile* input_list = nullptr;
    Header* header_list = nullptr;
    std::string line_buffer;  // the line being dispatched, whole, without its line end
    int line_number = 0;
    InputFile* current_input = nullptr;
    Header* current_header = nullptr;
    int radix = 10;
    bool high_byte_first = false;
    const char* input_pointer = nullptr;  // next character the lexer reads
    FILE* stream = nullptr;               // the open input, none between files
    bool started = false;                 // false until the pass opened its first entry
    bool headers_exhausted = false;       // pass two met more H lines than pass one
    int expression_depth = 0;             // nesting of parse_expression calls
    bool expression_abandoned = false;    // a text nested too deeply was given up
};

extern ReaderState reader;

void reset_reader();  // start of a pass: no open file, head of input_list, radix 10
void close_reader();  // closes the open input, if any
// The next line of the pass into reader.line_buffer; false after the last input.
bool read_next_line();
// Reads one whole line without its newline; `ended` tells whether a newline
// ended it (the last line of a file may have none). False at the end of the
// file. The library search reads its lines with this too, so that it and the
// passes agree on what a line is.
bool read_whole_line(FILE* stream, std::string& line, bool& ended);
