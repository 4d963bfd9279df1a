#pragma once
#ifndef QLINK_LAYER_LINK
#error "a header of the link core, included from a layer below it"
#endif
// The small lexer that every text of the linker is read with.
//
// It works on one process-wide input pointer (reader.input_pointer): callers
// point it at a NUL-terminated text and then read from it; reading past the
// end keeps returning NUL. Numbers of object lines are read in the current
// module's radix.

#include <cstdint>

#include "link/line_reader.h"

// Character classes of the lexer.
enum : uint8_t {
    CC_LETTER = 1,
    CC_DIGIT = 2,
    CC_BINOP = 4,
    CC_RADIX2 = 8,
    CC_RADIX8 = 16,
    CC_RADIX10 = 32,
    CC_RADIX16 = 64,
};
extern const uint8_t char_class[128];

// Character class bits of c (0 for codes outside 0..127).
uint8_t class_of(int c);

// The character at the input pointer, which then moves on; NUL at the end of
// the text, where the pointer stays. Inline: every number and name of every
// object line is read through these.
inline int next_char() {
    const char*& p = reader.input_pointer;
    if (!p || *p == '\0') return 0;
    return static_cast<unsigned char>(*p++);
}
inline void unread_char(int c) {
    if (c != 0) reader.input_pointer--;
}
inline int next_nonblank() {
    int c;
    do c = next_char();
    while (c == ' ' || c == '\t');
    return c;
}
// Reads an identifier into a MAX_NAME + 1 byte buffer; first is the first
// character already read, or 0 to take next_nonblank().
void read_identifier(char* name, int first);
void skip_identifier(int first);
bool line_has_more();
int line_start_char();
int digit_value(int c, int radix);
uint32_t parse_radix_number();

// Points the lexer at a NUL-terminated text.
inline void set_input(const char* text) { reader.input_pointer = text; }
