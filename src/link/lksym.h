/*
 * Declares name lookup and value queries on symbols, which includers handle through pointers to an
 * incomplete type.
 */
#pragma once
// The symbol table.

#include <cstdint>
#include <cstdio>

struct Symbol;

Symbol* find_symbol(const char* name, bool create);
uint32_t symbol_value(Symbol* symbol);
bool lookup_symbol_value(const char* name, uint32_t* value);
void read_symbol_line();
void check_undefined_symbols(FILE* stream);
