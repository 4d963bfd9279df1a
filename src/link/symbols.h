#pragma once
#ifndef QLINK_LAYER_LINK
#error "a header of the link core, included from a layer below it"
#endif
// The symbol table.
//
// All global symbols of a link live in one 512-bucket hash table keyed by name.
// S lines of pass one define or reference them and record, per module, which
// symbols the module names, so that the R lines of pass two can refer to a
// symbol by its index within the module. A symbol's value is computed on demand
// from its segment's placed address; after compression a relinked address can
// override it.
//
// Weak symbols follow the GNU linker: a strong definition replaces a weak one
// without a message, of several weak definitions the first stays, and a symbol
// that only weak references name and nothing defines is 0.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "util/name_index.h"

struct AreaSegment;

enum : uint8_t {
    S_REF = 0x01,  // named by a reference line
    S_DEFINED = 0x02,
    S_ABSOLUTE = 0x04,      // value is absolute, not an offset in segment
    S_REGION_BEGIN = 0x08,  // name begins with "$cb$"
    S_REGION_END = 0x10,    // name begins with "$ce$"
    S_WEAK = 0x20,          // the definition is weak: a strong one may still replace it
    S_WEAK_REF = 0x40,      // named by a weak reference line
};

struct Symbol {
    Symbol* next = nullptr;  // next symbol of the same bucket
    AreaSegment* segment = nullptr;
    uint8_t flags = 0;
    uint8_t from_library = 0;     // defined by a D line of the extracted library modules
    uint32_t value = 0;           // offset within segment, or the absolute value
    uint32_t relinked_value = 0;  // when not 0, the address after compression
    bool removed = false;         // defined in a piece that dead-code removal dropped: no segment, no address
    std::string name;             // at most MAX_NAME characters
};

constexpr int SYMBOL_BUCKETS = 512;

// A definition relative to a segment that did not become the symbol's: a weak
// one that a strong or a -d definition replaced, or a weak one after the
// first. Its bytes stay in the image, but nothing reaches them by that name.
struct SupersededDefinition {
    const AreaSegment* segment = nullptr;
    const Symbol* symbol = nullptr;
};

struct SymbolTable {
    Symbol* buckets[SYMBOL_BUCKETS] = {};  // new symbols are pushed at the front
    // Every symbol by name: the buckets keep the order reports and the map
    // walk in, the index finds a name without walking a chain.
    NameIndexOf<Symbol> by_name;
    std::vector<SupersededDefinition> superseded;
};

extern SymbolTable symbol_table;

unsigned symbol_hash(const char* name);
Symbol* find_symbol(const char* name, bool create);
void read_symbol_line();
uint32_t symbol_value(const Symbol* symbol);
bool lookup_symbol_value(const char* name, uint32_t* value);
void set_relinked_value(Symbol* symbol, uint32_t address);
// Notes that the symbol's definition in that segment is not the one it has.
void note_superseded_definition(const Symbol* symbol, const AreaSegment* segment);
// True when that segment defines the name, but the symbol is defined elsewhere.
bool is_superseded_definition(const AreaSegment* segment, const std::string& name);
// Gives every symbol a segment, makes the undefined ones that only weak
// references name absolute 0, and reports the others.
void check_undefined_symbols(FILE* stream);
void report_undefined_symbol(FILE* stream, Symbol* symbol);
// True when some module names the symbol in a reference line that is not weak.
bool has_strong_reference(const Symbol* symbol);
// True when a symbol of the area "text" has that AVR word address; *from_library
// (when given) tells whether that symbol came from a library module.
bool isTextAreaSymbol(uint32_t word_address, bool* from_library = nullptr);

// Calls f(Symbol*) for every symbol, bucket 0 to 511, front of each chain first.
template <class F>
void for_each_symbol(F&& f) {
    for (Symbol* head : symbol_table.buckets)
        for (Symbol* s = head; s; s = s->next) f(s);
}
