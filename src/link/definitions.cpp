// Command-line definitions: -d symbol definitions and -b / "!b" base addresses.
//
// The texts are only recorded while the command line and pass one are read and
// are evaluated between the passes, when every module has declared its areas
// and symbols. -d texts are applied first, before any area has a base, so they
// may use numbers, absolute symbols and earlier -d symbols only.

#include "link/definitions.h"

#include <cstdarg>
#include <cstdio>

#include <cstring>

#include "link/areas.h"
#include "link/diagnostics.h"
#include "link/expressions.h"
#include "link/lexer.h"
#include "link/settings.h"
#include "link/symbols.h"

Definitions definitions;

namespace {
// Highest code byte address of any AVR: 4 Mi words of 22-bit word addresses.
constexpr uint32_t MAX_FLASH_END = 0x7FFFFF;

bool is_range_start(int c) { return c == '=' || c == ':'; }

// The image a compressed link may fill before it is shrunk back into flash.
uint32_t compressor_image_size(uint32_t flash_end) { return ((flash_end + 0xFFFFu) & ~0xFFFFu) + flash_end / 2; }
}  // namespace

void add_global_definition(const char* text) { definitions.global_definitions.emplace_back(text); }

void add_base_definition(const char* text, bool from_object) {
    char name[MAX_NAME + 1];
    reader.input_pointer = text;
    read_identifier(name, 0);
    for (BaseDefinition& def : definitions.base_definitions) {
        if (def.name != name) continue;
        if (from_object && def.text != text)
            emit_error("conflicting segment addresses '%s': <%s> <%s>", name, text, def.text.c_str());
        def.text = text;
        def.from_option = !from_object;
        return;
    }
    definitions.base_definitions.push_back(BaseDefinition{name, text, !from_object});
}

void apply_global_definitions() {
    definitions.evaluating_command_line = true;
    for (const std::string& text : definitions.global_definitions) {
        char name[MAX_NAME + 1];
        reader.input_pointer = text.c_str();
        read_identifier(name, 0);
        if (!is_range_start(next_nonblank())) {
            emit_error("no '=' or ':' in global expression");
            continue;
        }
        uint32_t value = parse_expression(0);
        Symbol* s = find_symbol(name, true);
        // A weak definition (a start-up module's default) gives way quietly.
        if ((s->flags & S_DEFINED) && !(s->flags & S_WEAK)) emit_error("redefinition of symbol '%s'", s->name.c_str());
        if ((s->flags & (S_DEFINED | S_WEAK | S_ABSOLUTE)) == (S_DEFINED | S_WEAK))
            note_superseded_definition(s, s->segment);
        if (s->flags & S_DEFINED) s->segment = nullptr;
        s->value = value;
        s->flags = static_cast<uint8_t>((s->flags & ~S_WEAK) | S_DEFINED | S_ABSOLUTE);
        s->from_library = 0;
    }
    definitions.evaluating_command_line = false;
}

namespace {
// An error in a base-address definition: one from a -b option names the
// option (the input read last has nothing to do with it); one from a "!b" line
// keeps the input's label.
void base_definition_error(const BaseDefinition& def, const char* format, ...) __attribute__((format(printf, 2, 3)));
void base_definition_error(const BaseDefinition& def, const char* format, ...) {
    char message[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    if (def.from_option) emit_unlabeled_error("option -b %s: %s", def.text.c_str(), message);
    else emit_error("%s", message);
}
}  // namespace

void apply_base_definitions() {
    for (const BaseDefinition& def : definitions.base_definitions) {
        char name[MAX_NAME + 1];
        reader.input_pointer = def.text.c_str();
        read_identifier(name, 0);
        int c = next_nonblank();
        if (!is_range_start(c)) {
            base_definition_error(def, "No '=' or ':' in base expression");
            continue;
        }
        Area* area = find_area(name);
        if (!area) continue;
        while (is_range_start(c)) {
            uint32_t lo = parse_expression(0);
            uint32_t hi;
            c = next_char();
            if (c == '.') {
                hi = parse_expression(0);
            } else {
                unread_char(c);
                hi = settings.flash_end;
            }
            if (!(area->link_flags & AREA_BASED)) {
                area->addr = lo;
                area->link_flags |= AREA_BASED;
            }
            if (hi < lo) base_definition_error(def, "invalid address range:%#x.%#x", lo, hi);
            const bool func_lit = area->name == "func_lit";
            if (func_lit && hi > MAX_FLASH_END) {
                // The code image is made as large as the code space: a mistyped
                // bound would cost gigabytes before the link could fail.
                base_definition_error(def, "code space end %#x is beyond the 8 MiB of AVR program memory", hi);
            } else if (func_lit) {
                settings.flash_start = lo;
                settings.flash_end = hi;
            }
            if (func_lit && settings.compress_requested) {
                settings.image_size = compressor_image_size(settings.flash_end);
                add_address_range(area, lo, settings.image_size);
            } else {
                add_address_range(area, lo, hi);
            }
            c = next_char();
        }
    }
}
