// The symbol table: S lines, values, the undefined-symbol report.
//
// A symbol is defined relative to the area segment that was current when its
// D or E line was read; its address is only known once that segment is placed,
// so values are computed on demand. The hash is deliberately simple (sum of the
// bytes of the name) and the table never grows. Lower-case type letters make a
// definition or reference weak.

#include "link/symbols.h"

#include <algorithm>
#include <cstring>

#include "avr/object_lines.h"
#include "link/areas.h"
#include "link/definitions.h"
#include "link/diagnostics.h"
#include "link/lexer.h"
#include "link/library_search.h"
#include "link/reachability.h"
#include "util/failures.h"
#include "util/fatal.h"
#include "util/file_names.h"
#include "util/records.h"

SymbolTable symbol_table;

unsigned symbol_hash(const char* name) {
    unsigned sum = 0;
    for (int i = 0; i < MAX_NAME && name[i]; ++i) sum += static_cast<unsigned char>(name[i]);
    return sum % SYMBOL_BUCKETS;
}

Symbol* find_symbol(const char* name, bool create) {
    const std::string_view key(name, strnlen(name, MAX_NAME));
    if (Symbol* found = symbol_table.by_name.find(key)) return found;
    if (!create) return nullptr;
    Symbol*& head = symbol_table.buckets[symbol_hash(name)];
    Symbol* s = new_record<Symbol>();
    s->name = key;
    s->next = head;
    head = s;
    symbol_table.by_name.insert(s->name, s);
    return s;
}

namespace {

// A D or E line: a strong definition replaces a weak one; a weak one only
// fills a symbol that nothing defines yet (so the first weak definition stays).
void define_symbol(Symbol* s, char kind, bool weak, uint32_t value) {
    // The definitions of a group segment left out are another module's.
    if (area_table.current_segment && area_table.current_segment->discarded) return;
    if (s->flags & S_DEFINED) {
        if (weak) {
            if (kind != objfmt::SYMBOL_ABSOLUTE) note_superseded_definition(s, area_table.current_segment);
            return;
        }
        if (!(s->flags & S_WEAK)) {
            emit_error("multiple define: '%s'", s->name.c_str());
        } else {
            if (!(s->flags & S_ABSOLUTE)) note_superseded_definition(s, s->segment);
            s->flags &= static_cast<uint8_t>(~(S_WEAK | S_ABSOLUTE));
            s->from_library = 0;
        }
    }
    s->flags |= S_DEFINED;
    if (weak) s->flags |= S_WEAK;
    if (kind == objfmt::SYMBOL_ABSOLUTE) s->flags |= S_ABSOLUTE;
    else if (reader.current_input && reader.current_input->kind == INPUT_LIBRARY_EXTRACT) s->from_library = 1;
    s->value = value;
    s->segment = area_table.current_segment;
    if (s->name.compare(0, 4, "$cb$") == 0) s->flags |= S_REGION_BEGIN;
    else if (s->name.compare(0, 4, "$ce$") == 0) s->flags |= S_REGION_END;
}

}  // namespace

void read_symbol_line() {
    char name[MAX_NAME + 1];
    read_identifier(name, 0);
    Symbol* s = find_symbol(name, true);
    int type = next_nonblank();
    next_char();
    next_char();
    if (type == 0) {
        // No type letter at all: as fatal as a wrong one, but without a NUL in
        // the message.
        emit_error("S line cut short");
        fatal_exit(1);
    }
    const bool weak =
        type == objfmt::WEAK_DEFINITION || type == objfmt::WEAK_ABSOLUTE || type == objfmt::WEAK_REFERENCE;
    const char kind = weak ? static_cast<char>(type - 'a' + 'A') : static_cast<char>(type);
    if (kind == objfmt::SYMBOL_REFERENCE) {
        s->flags |= weak ? S_REF | S_WEAK_REF : S_REF;
        expect_number('S', "number");
        if (parse_radix_number() != 0) emit_error("non zero S_REF");
    } else if (kind == objfmt::SYMBOL_DEFINITION || kind == objfmt::SYMBOL_ABSOLUTE) {
        expect_number('S', "number");
        define_symbol(s, kind, weak, parse_radix_number());
    } else {
        emit_error("invalid symbol type %c for '%s'", type, s->name.c_str());
        fatal_exit(1);
    }
    if (!reader.header_list || !reader.current_header) {
        emit_error("no header defined");
        fatal_exit(1);
    }
    Header* h = reader.current_header;
    if (h->symbols.size() < static_cast<std::size_t>(std::max(h->symbol_count, 0))) {
        const std::size_t slot = h->symbols.size();
        h->symbols.push_back(s);
        if (weak && kind == objfmt::SYMBOL_REFERENCE) {
            if (h->weak_references.size() <= slot) h->weak_references.resize(slot + 1, 0);
            h->weak_references[slot] = 1;
        }
        return;
    }
    emit_error("header symbol list overflow");
    fatal_exit(1);
}

uint32_t symbol_value(const Symbol* symbol) {
    if (symbol->relinked_value != 0) return symbol->relinked_value;
    if (!symbol->segment || (symbol->flags & S_ABSOLUTE)) return symbol->value;
    if (definitions.evaluating_command_line && !(symbol->segment->area->link_flags & AREA_BASED)) {
        emit_error("command line option: symbol '%s' address not yet known", symbol->name.c_str());
        fatal_exit(1);
    }
    return symbol->value + symbol->segment->addr;
}

bool lookup_symbol_value(const char* name, uint32_t* value) {
    Symbol* s = find_symbol(name, false);
    if (!s) return false;
    *value = symbol_value(s);
    return true;
}

void set_relinked_value(Symbol* symbol, uint32_t address) { symbol->relinked_value = address; }

void note_superseded_definition(const Symbol* symbol, const AreaSegment* segment) {
    if (segment) symbol_table.superseded.push_back(SupersededDefinition{segment, symbol});
}

bool is_superseded_definition(const AreaSegment* segment, const std::string& name) {
    return std::ranges::any_of(symbol_table.superseded, [&](const SupersededDefinition& d) {
        return d.segment == segment && d.symbol->name == name;
    });
}

void check_undefined_symbols(FILE* stream) {
    for_each_symbol([stream](Symbol* s) {
        if (!(s->flags & S_DEFINED) && (s->flags & S_WEAK_REF) && !has_strong_reference(s)) {
            // As with the GNU linker: what only weak references name is 0.
            s->flags |= S_DEFINED | S_ABSOLUTE;
            s->value = 0;
            s->segment = nullptr;
            return;
        }
        if (!s->segment && !(s->flags & S_ABSOLUTE) && !s->removed && area_table.area_list)
            s->segment = area_table.area_list->segments;
        if (!(s->flags & S_DEFINED)) report_undefined_symbol(stream, s);
    });
}

// The input a module came from, as the user named it: the object file, or
// "archive(module)" for a module extracted from a library.
std::string module_file_name(const Header* h) {
    if (!h->file) return replace_extension(h->module_name.c_str(), ".o");
    if (h->file->kind != INPUT_LIBRARY_EXTRACT) return h->file->name;
    for (const LibraryModule* m = library_search.library_modules; m; m = m->next)
        if (m->needed && m->name == h->module_name) return m->archive + "(" + m->name + ")";
    return "<library>(" + h->module_name + ")";
}

namespace {
bool is_weak_slot(const Header* h, std::size_t slot) {
    return slot < h->weak_references.size() && h->weak_references[slot] != 0;
}
}  // namespace

bool has_strong_reference(const Symbol* symbol) {
    for (const Header* h = reader.header_list; h; h = h->next)
        for (std::size_t slot = 0; slot < h->symbols.size(); ++slot)
            if (h->symbols[slot] == symbol && !is_weak_slot(h, slot)) return true;
    return false;
}

void report_undefined_symbol(FILE* stream, Symbol* symbol) {
    set_message_source(nullptr);
    for (Header* h = reader.header_list; h; h = h->next) {
        for (std::size_t slot = 0; slot < h->symbols.size(); ++slot) {
            if (h->symbols[slot] != symbol || is_weak_slot(h, slot) || only_removed_pieces_refer(h, slot)) continue;
            const std::string name = module_file_name(h);
            const char* file = name.c_str();
            if (stream == stderr) {
                emit_error("file '%s': undefined symbol '%s'", file, symbol->name.c_str());
            } else {
                std::fprintf(stream, "file '%s': undefined symbol '%s'\n", file, symbol->name.c_str());
                ++diagnostics.error_count;
            }
        }
    }
}

bool isTextAreaSymbol(uint32_t word_address, bool* from_library) {
    if (from_library) *from_library = false;
    Area* rp = find_area("text");
    QLINK_CHECK(rp);
    for (Symbol* head : symbol_table.buckets) {
        for (Symbol* s = head; s; s = s->next) {
            if (s->segment && s->segment->area == rp && (symbol_value(s) >> 1) == word_address) {
                if (from_library) *from_library = s->from_library != 0;
                return true;
            }
        }
    }
    return false;
}
