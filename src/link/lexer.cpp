// The object-module reader and the lexer.
//
// An object module is read line by line into one fixed buffer; a line longer
// than the buffer arrives as several pieces, and only the piece that ends with
// the newline counts as a line, so messages name the line a piece belongs to.
// Every text of the linker (object lines, -d and -b values) is then read
// through one process-wide input pointer with the small lexer below; a text
// ends at its NUL, and reading past the end keeps returning NUL.

#include "link/lexer.h"

#include <cstring>

#include "link/lksubs.h"
#include "util/records.h"

ReaderState reader;

namespace {

constexpr uint8_t L = CC_LETTER;
constexpr uint8_t B = CC_BINOP;
constexpr uint8_t D01 = CC_DIGIT | CC_RADIX2 | CC_RADIX8 | CC_RADIX10 | CC_RADIX16;
constexpr uint8_t D27 = CC_DIGIT | CC_RADIX8 | CC_RADIX10 | CC_RADIX16;
constexpr uint8_t D89 = CC_DIGIT | CC_RADIX10 | CC_RADIX16;
constexpr uint8_t HX = CC_LETTER | CC_RADIX16;

constexpr std::size_t STREAM_BUFFER_SIZE = 16384;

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

// ---- line reader ----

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
    reader.stream = open_with_extension(next->name.c_str(), nullptr, "r");
    std::setvbuf(reader.stream, nullptr, _IOFBF, STREAM_BUFFER_SIZE);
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

// ---- lexer ----

int next_char() {
    const char*& p = reader.input_pointer;
    if (!p || *p == '\0') return 0;
    return static_cast<unsigned char>(*p++);
}

void unread_char(int c) {
    if (c != 0) reader.input_pointer--;
}

int next_nonblank() {
    int c;
    do c = next_char();
    while (c == ' ' || c == '\t');
    return c;
}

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

bool line_has_more() {
    int c = next_nonblank();
    unread_char(c);
    return c != 0 && c != ';';
}

int line_start_char() {
    int c = next_nonblank();
    return (c == 0 || c == ';') ? 0 : c;
}

int digit_value(int c, int radix) {
    uint8_t cls = class_of(c);
    switch (radix) {
        case 16:
            if (!(cls & CC_RADIX16)) return -1;
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return c - '0';
        case 10: return (cls & CC_RADIX10) ? c - '0' : -1;
        case 8: return (cls & CC_RADIX8) ? c - '0' : -1;
        case 2: return (cls & CC_RADIX2) ? c - '0' : -1;
        default: return -1;
    }
}

uint32_t parse_radix_number() {
    uint32_t value = 0;
    int c = next_nonblank();
    int digit;
    // Unsigned arithmetic: an over-long number wraps instead of overflowing.
    while ((digit = digit_value(c, reader.radix)) != -1) {
        value = value * static_cast<uint32_t>(reader.radix) + static_cast<uint32_t>(digit);
        c = next_char();
    }
    unread_char(c);
    return value;
}

InputFile* append_input_file(InputFile*& list, const std::string& name, int kind) {
    InputFile* entry = new_record<InputFile>();
    entry->name = name;
    entry->kind = kind;
    InputFile** tail = &list;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = entry;
    return entry;
}
