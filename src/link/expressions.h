#pragma once
#ifndef QLINK_LAYER_LINK
#error "a header of the link core, included from a layer below it"
#endif
// The expression evaluator of command-line definitions (-d, -b and "!b"
// texts): integers with radix prefixes, operators by priority, unary
// operators, byte selectors and character constants, read with the lexer.

#include <cstdint>

uint32_t parse_expression(int limit);
uint32_t parse_term();
int operator_priority(int c);
int read_char_literal();
