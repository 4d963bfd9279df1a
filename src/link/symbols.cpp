// The symbol table: S lines, values, the undefined-symbol report.
//
// A symbol is defined relative to the area segment that was current when its
// D or E line was read; its address is only known once that segment is placed,
// so values are computed on demand. The hash is deliberately simple (sum of the
// bytes of the name) and the table never grows.

#include "link/symbols.h"

#include <algorithm>
#include <cstring>

#include "link/areas.h"
#include "link/definitions.h"
#include "link/diagnostics.h"
#include "link/lexer.h"
#include "link/library_search.h"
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
    std::string key(name, strnlen(name, MAX_NAME));
    Symbol*& head = symbol_table.buckets[symbol_hash(name)];
    for (Symbol* s = head; s; s = s->next)
        if (s->name == key) return s;
    if (!create) return nullptr;
    Symbol* s = new_record<Symbol>();
    s->name = std::move(key);
    s->next = head;
    head = s;
    return s;
}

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
    if (type == 'R') {
        s->flags |= S_REF;
        expect_number('S', "number");
        if (parse_radix_number() != 0) emit_error("non zero S_REF");
    } else if (type == 'D' || type == 'E') {
        expect_number('S', "number");
        uint32_t value = parse_radix_number();
        if (s->flags & S_DEFINED) emit_error("multiple define: '%s'", s->name.c_str());
        s->flags |= S_DEFINED;
        if (type == 'E') s->flags |= S_ABSOLUTE;
        else if (reader.current_input && reader.current_input->kind == INPUT_LIBRARY_EXTRACT) s->from_library = 1;
        s->value = value;
        s->segment = area_table.current_segment;
        if (s->name.compare(0, 4, "$cb$") == 0) s->flags |= S_REGION_BEGIN;
        else if (s->name.compare(0, 4, "$ce$") == 0) s->flags |= S_REGION_END;
    } else {
        emit_error("invalid symbol type %c for '%s'", type, s->name.c_str());
        fatal_exit(1);
    }
    if (!reader.header_list || !reader.current_header) {
        emit_error("no header defined");
        fatal_exit(1);
    }
    Header* header = reader.current_header;
    if (header->symbols.size() < static_cast<std::size_t>(std::max(header->symbol_count, 0))) {
        header->symbols.push_back(s);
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

void check_undefined_symbols(FILE* stream) {
    for_each_symbol([stream](Symbol* s) {
        if (!s->segment && !(s->flags & S_ABSOLUTE) && area_table.area_list)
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

void report_undefined_symbol(FILE* stream, Symbol* symbol) {
    set_message_source(nullptr);
    for (Header* h = reader.header_list; h; h = h->next) {
        for (Symbol* slot : h->symbols) {
            if (slot != symbol) continue;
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
