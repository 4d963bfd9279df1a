// The expression evaluator of command-line definitions (-d, -b, "!b").
//
// A priority-climbing evaluator over the lexer's input pointer. All values are
// unsigned 32-bit and wrap. Its messages carry a fixed source label instead of
// a file name, because the texts come from the command line or were copied out
// of an object line; the label stays set afterwards. Numbers here carry their
// own radix prefix ("0x", "0b", ...) and ignore the radix of object lines.

#include <cstring>

#include "link/diagnostics.h"
#include "link/expressions.h"
#include "link/lexer.h"
#include "link/symbols.h"

namespace {

constexpr const char* EXPRESSION_SOURCE = "(command input";
constexpr const char* DELIMITER_SOURCE = "(command input)";

// Parentheses and unary operators recurse; a hostile text must not exhaust
// the stack.
constexpr int MAX_EXPRESSION_DEPTH = 200;

struct DepthGuard {
    bool too_deep;
    DepthGuard() : too_deep(++reader.expression_depth > MAX_EXPRESSION_DEPTH) {}
    ~DepthGuard() {
        if (--reader.expression_depth <= 0) {
            reader.expression_depth = 0;
            reader.expression_abandoned = false;
        }
    }
};

// Gives up on a text nested too deeply: one error, the rest of the text dropped.
uint32_t abandon_deep_expression() {
    if (!reader.expression_abandoned) {
        reader.expression_abandoned = true;
        set_message_source(EXPRESSION_SOURCE);
        emit_error("expression nested too deeply");
        if (reader.input_pointer) reader.input_pointer += std::strlen(reader.input_pointer);
    }
    return 0;
}

// Radix chosen by the character after a leading "0", or 0 when it is no prefix.
uint32_t prefix_radix(int c) {
    switch (c) {
        case 'b':
        case 'B': return 2;
        case '@':
        case 'o':
        case 'O':
        case 'q':
        case 'Q': return 8;
        case 'd':
        case 'D': return 10;
        case 'h':
        case 'H':
        case 'x':
        case 'X': return 16;
        default: return 0;
    }
}

uint32_t parse_number(int c) {
    uint32_t radix = 10;
    if (c == '0') {
        int p = next_char();
        if (uint32_t prefixed = prefix_radix(p)) {
            radix = prefixed;
            c = next_char();
        } else {
            unread_char(p);  // "017": the "1" is the next digit, in decimal
        }
    }
    uint32_t value = 0;
    int digit;
    while ((digit = digit_value(c, static_cast<int>(radix))) != -1) {
        value = value * radix + static_cast<uint32_t>(digit);
        c = next_char();
    }
    unread_char(c);
    return value;
}

uint32_t symbol_term(int c) {
    char name[MAX_NAME + 1];
    read_identifier(name, c);
    if (Symbol* symbol = find_symbol(name, false)) return symbol_value(symbol);
    set_message_source(EXPRESSION_SOURCE);
    emit_error("undefined symbol '%s'", name);
    return 0;
}

uint32_t apply_operator(int op, uint32_t v, uint32_t t) {
    switch (op) {
        case '+': return v + t;
        case '-': return v - t;
        case '*': return v * t;
        case '/':
        case '%':
            if (t == 0) {
                set_message_source(EXPRESSION_SOURCE);
                emit_error("division by zero");
                return 0;
            }
            return op == '/' ? v / t : v % t;
        case '&': return v & t;
        case '|': return v | t;
        case '^': return v ^ t;
        case '<': return v << (t % 32);
        case '>': return v >> (t % 32);
        default: return v;
    }
}

}  // namespace

int operator_priority(int c) {
    switch (c) {
        case '*':
        case '/':
        case '%': return 10;
        case '+':
        case '-': return 7;
        case '<':
        case '>': return 5;
        case '^': return 4;
        case '&': return 3;
        case '|': return 1;
        default: return 0;
    }
}

int read_char_literal() {
    int c = next_char();
    if (c == 0) return 255;
    if (c != '\\') return c;
    c = next_char();
    switch (c) {
        case 'b': return 8;
        case 'f': return 12;
        case 'n': return 10;
        case 'r': return 13;
        case 't': return 9;
        default: break;
    }
    if (c >= '0' && c <= '7') {
        int value = c - '0';
        for (int i = 1; i < 3; i++) {
            c = next_char();
            if (c < '0' || c > '7') {
                unread_char(c);
                break;
            }
            value = value * 8 + (c - '0');
        }
        return value;
    }
    return c;
}

uint32_t parse_term() {
    DepthGuard guard;
    if (guard.too_deep) return abandon_deep_expression();
    int c = next_nonblank();
    if (c == '#') c = next_nonblank();
    switch (c) {
        case '(': {
            uint32_t v = parse_expression(0);
            if (next_nonblank() != ')' && !reader.expression_abandoned) {
                set_message_source(DELIMITER_SOURCE);
                emit_error("missing delimiter");
            }
            return v;
        }
        case '-': return 0u - parse_expression(100);
        case '~': return ~parse_expression(100);
        case '\'': return static_cast<uint32_t>(read_char_literal()) & 0xFF;
        case '"': {
            uint32_t a = static_cast<uint32_t>(read_char_literal()) & 0xFF;
            uint32_t b = static_cast<uint32_t>(read_char_literal()) & 0xFF;
            return reader.high_byte_first ? a * 256 + b : a + b * 256;
        }
        case '>': return (parse_expression(100) >> 8) & 0xFF;
        case '<': return parse_expression(100) & 0xFF;
        default: break;
    }
    uint8_t cls = class_of(c);
    if (cls & CC_DIGIT) return parse_number(c);
    if (cls & CC_LETTER) return symbol_term(c);
    return 0;
}

uint32_t parse_expression(int limit) {
    DepthGuard guard;
    if (guard.too_deep) return abandon_deep_expression();
    uint32_t v = parse_term();
    for (;;) {
        int c = next_nonblank();
        if (!(class_of(c) & CC_BINOP)) {
            unread_char(c);
            return v;
        }
        int p = operator_priority(c);
        if (p <= limit) {
            unread_char(c);
            return v;
        }
        if (c == '<' || c == '>') {
            if (next_char() != c) {
                // Both the lone "<" or ">" and the character after it stay consumed.
                set_message_source(EXPRESSION_SOURCE);
                emit_error("invalid expression");
                return v;
            }
        }
        uint32_t t = parse_expression(p);
        v = apply_operator(c, v, t);
    }
}
