#pragma once
// Object modules: the input list, module headers, the line reader of both
// passes and the small lexer that every text of the linker is read with.
//
// Object modules are line-oriented text. The linker reads the whole input list
// twice with the same reader; pass two finds each module's Header by counting H
// lines, so both passes must see exactly the same lines. The lexer works on one
// process-wide input pointer: callers point it at a text and then read from it.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct AreaSegment;
struct Symbol;

enum { INPUT_OBJECT = 0, INPUT_LIBRARY_EXTRACT = 1 };

struct InputFile {
    InputFile* next = nullptr;
    std::string name;
    int kind = INPUT_OBJECT;
};

// Makes an entry and appends it at the end of the list.
InputFile* append_input_file(InputFile*& list, const std::string& name, int kind);

constexpr int MAX_NAME = 128;

struct Header {
    Header* next = nullptr;
    InputFile* file = nullptr;
    int32_t area_count = 0;
    std::vector<AreaSegment*> areas;  // area_count entries, filled by A lines
    int32_t symbol_count = 0;
    std::vector<Symbol*> symbols;  // symbol_count entries, filled by S lines
    std::string module_name;
};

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

constexpr std::size_t LINE_BUFFER_SIZE = 1024;

struct ReaderState {
    InputFile* input_list = nullptr;
    Header* header_list = nullptr;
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
};

extern ReaderState reader;

// Character class bits of c (0 for codes outside 0..127).
uint8_t class_of(int c);

// Line reader and dispatcher.
void reset_reader();  // start of a pass: no open file, head of input_list, radix 10
void close_reader();  // closes the open input, if any
bool read_next_line();
void dispatch_line();
void read_header_line();
void read_module_line();

// Lexer over reader.input_pointer.
int next_char();
void unread_char(int c);
int next_nonblank();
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

// Expression evaluator of command-line definitions.
uint32_t parse_expression(int limit);
uint32_t parse_term();
int operator_priority(int c);
int read_char_literal();
