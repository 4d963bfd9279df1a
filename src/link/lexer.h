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
// Skips blanks and tabs and returns the character after them without taking
// it: next_nonblank() followed by unread_char().
inline int peek_nonblank() {
    const char*& p = reader.input_pointer;
    if (!p) return 0;
    while (*p == ' ' || *p == '\t') ++p;
    return static_cast<unsigned char>(*p);
}
// Reads an identifier into a MAX_NAME + 1 byte buffer; first is the first
// character already read, or 0 to take next_nonblank().
void read_identifier(char* name, int first);
void skip_identifier(int first);
inline bool line_has_more() {
    const int c = peek_nonblank();
    return c != 0 && c != ';';
}
int line_start_char();

// The value of every byte as a digit of radix 16, 10, 8 and 2 (-1: none), as
// the CC_RADIX classes define them, so that a number is read with one table
// look-up per character.
struct DigitTable {
    int8_t value[4][256];
};
constexpr DigitTable make_digit_table() {
    DigitTable t{};
    const int radixes[4] = {16, 10, 8, 2};
    for (int row = 0; row < 4; ++row) {
        for (int c = 0; c < 256; ++c) {
            int v = -1;
            if (c >= '0' && c <= '9') v = c - '0';
            else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
            t.value[row][c] = static_cast<int8_t>(v < radixes[row] ? v : -1);
        }
    }
    return t;
}
inline constexpr DigitTable DIGITS = make_digit_table();

// The table row of a radix; nullptr for a radix without digits.
inline const int8_t* digits_of(int radix) {
    switch (radix) {
        case 16: return DIGITS.value[0];
        case 10: return DIGITS.value[1];
        case 8: return DIGITS.value[2];
        case 2: return DIGITS.value[3];
        default: return nullptr;
    }
}
inline int digit_value(int c, int radix) {
    const int8_t* digits = digits_of(radix);
    if (!digits || c < 0 || c > 255) return -1;
    return digits[c];
}
// Skips blanks and tabs, then reads the digits of a number in the current
// radix (none: 0, and nothing but the blanks taken). Unsigned arithmetic: an
// over-long number wraps instead of overflowing.
inline uint32_t parse_radix_number() {
    const char*& p = reader.input_pointer;
    if (!p) return 0;
    while (*p == ' ' || *p == '\t') ++p;
    const int8_t* digits = digits_of(reader.radix);
    if (!digits) return 0;
    const auto radix = static_cast<uint32_t>(reader.radix);
    uint32_t value = 0;
    // The text ends at its NUL, which is no digit.
    for (int8_t digit; (digit = digits[static_cast<unsigned char>(*p)]) >= 0; ++p)
        value = value * radix + static_cast<uint32_t>(digit);
    return value;
}

// A number when one comes next (after blanks): true and its value. False,
// with nothing taken but the blanks, when something else comes.
inline bool take_number(uint32_t& out) {
    if (digit_value(peek_nonblank(), reader.radix) < 0) return false;
    out = parse_radix_number();
    return true;
}

// Points the lexer at a NUL-terminated text.
inline void set_input(const char* text) { reader.input_pointer = text; }
