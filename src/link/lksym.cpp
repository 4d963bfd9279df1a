#include "link/lksym.h"

// Placeholder until the symbol table is implemented.
Symbol* find_symbol(const char*, bool) { return nullptr; }
uint32_t symbol_value(Symbol*) { return 0; }
bool lookup_symbol_value(const char*, uint32_t*) { return false; }
void read_symbol_line() {}
void check_undefined_symbols(FILE*) {}
