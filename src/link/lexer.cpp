// The lexer.
//
// Every text of the linker (object lines, -d and -b values) is read through
// one process-wide input pointer with the small lexer below; a text ends at
// its NUL, and reading past the end keeps returning NUL.

#include "link/lexer.h"

#include <cstring>

namespace {

constexpr uint8_t L = CC_LETTER;
constexpr uint8_t B = CC_BINOP;
constexpr uint8_t D01 = CC_DIGIT | CC_RADIX2 | CC_RADIX8 | CC_RADIX10 | CC_RADIX16;
constexpr uint8_t D27 = CC_DIGIT | CC_RADIX8 | CC_RADIX10 | CC_RADIX16;
constexpr uint8_t D89 = CC_DIGIT | CC_RADIX10 | CC_RADIX16;
constexpr uint8_t HX = CC_LETTER | CC_RADIX16;

}  // namespace

// clang-format off
const uint8_t char_class[128] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    //  !  "  #  $  %  &  '  (  )  *  +  ,  -  .  /
    0, 0, 0, 0, L, B, B, 0, 0, 0, B, B, 0, B, L, B,
    //   0    1    2    3    4    5    6    7    8    9  :  ;  <  =  >  ?
    D01, D01, D27, D27, D27, D27, D27, D27, D89, D89, 0, 0, B, 0, B, 0,
    // @  A   B   C   D   E   F   G  H  I  J  K  L  M  N  O
    0, HX, HX, HX, HX, HX, HX, L, L, L, L, L, L, L, L, L,
    // P Q  R  S  T  U  V  W  X  Y  Z  [  \  ]  ^  _
    L, L, L, L, L, L, L, L, L, L, L, 0, 0, 0, B, L,
    // `  a   b   c   d   e   f   g  h  i  j  k  l  m  n  o
    0, HX, HX, HX, HX, HX, HX, L, L, L, L, L, L, L, L, L,
    // p q  r  s  t  u  v  w  x  y  z  {  |  }  ~  DEL
    L, L, L, L, L, L, L, L, L, L, L, 0, B, 0, 0, 0,
};
// clang-format on

uint8_t class_of(int c) { return (c >= 0 && c < 128) ? char_class[c] : 0; }

void read_identifier(char* name, int first) {
    int c = first ? first : next_nonblank();
    int stored = 0;
    name[stored++] = static_cast<char>(c);
    if (c != 0) {
        while (class_of(c = next_char()) & (CC_LETTER | CC_DIGIT)) {
            if (stored < MAX_NAME) name[stored++] = static_cast<char>(c);
        }
        unread_char(c);
    }
    std::memset(name + stored, 0, MAX_NAME + 1 - stored);
}

void skip_identifier(int first) {
    if (!first) next_nonblank();
    int c;
    while (class_of(c = next_char()) & (CC_LETTER | CC_DIGIT)) {
    }
    unread_char(c);
}

int line_start_char() {
    int c = next_nonblank();
    return (c == 0 || c == ';') ? 0 : c;
}
