#pragma once
#ifndef QLINK_LAYER_LINK
#error "a header of the link core, included from a layer below it"
#endif
// The line reader of both passes.
//
// Object modules are line-oriented text. The linker reads the whole input list
// twice with the same reader; pass two finds each module's Header by counting H
// lines, so both passes must see exactly the same lines. The reader also holds
// the lexer's state (the input pointer, the radix and byte order of the current
// module), since every line it returns is then read with the lexer.

#include <cstddef>
#include <cstdio>

#include "link/input_files.h"

constexpr std::size_t LINE_BUFFER_SIZE = 1024;

struct ReaderState {
    InputFile* input_list = nullptr;
    Header* header_list = nullptr;
    Header* header_tail = nullptr;  // last Header of header_list, so appending costs no walk
    char line_buffer[LINE_BUFFER_SIZE] = {};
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
