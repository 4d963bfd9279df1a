/*
 * Prints the link's finished tables as text: write_map fixes the order of the sections, and
 * write_map_file chooses the stream and may append the memory report. Areas, headers and symbols
 * are found by walking the core's global lists, so placement must be done before a map is written.
 * Printing is not free of side effects: the global definitions are parsed with the shared lexer,
 * and the base definitions set a flag on each area they list.
 */
#include "link/map_file.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "link/areas.h"
#include "link/definitions.h"
#include "link/diagnostics.h"
#include "link/lexer.h"
#include "link/memory_report.h"
#include "link/output_files.h"
#include "link/reachability.h"
#include "link/settings.h"
#include "link/symbols.h"

OutputFile map_output;
MapFacts map_facts;

namespace {

// Modules per "Files Linked" line are wrapped once their names reach this many characters.
constexpr std::size_t FILES_LINE_WIDTH = 80;
// Region markers of the compressor and this bit are hidden unless -D.
constexpr uint8_t S_MAP_HIDDEN = 0x80;

// A byte address, such as 0x104 for value 4 in a segment at 0x100. The segment must not be null,
// which write_map_area ensures by collecting only symbols that have one.
uint32_t map_sort_address(const Symbol* s) { return s->value + s->segment->addr; }

void write_area_heading(FILE* out, const Area* area) {
    std::fputs("\nArea                               Addr   Size   Decimal Bytes (Attributes)\n", out);
    std::fputs("--------------------------------   ----   ----   ------- ----- ------------\n", out);
    // Right-aligned in 32 columns; a longer name is not cut and pushes the columns after it to the
    // right.
    std::fprintf(out, "%*s", 32, area->name.c_str());
    std::fprintf(out, "   %04X   %04X", static_cast<unsigned>(area->addr), static_cast<unsigned>(area->size));
    std::fprintf(out, " = %6u. bytes ", static_cast<unsigned>(area->size));
    std::fputs((area->flags & AREA_ABS) ? "(abs" : "(rel", out);
    std::fputs((area->flags & AREA_OVR) ? ",ovr" : ",con", out);
    if (area->flags & AREA_PAG) std::fputs(",pag", out);
    std::fputs((area->flags & AREA_RAM) ? ",ram" : ",rom", out);
    std::fputs(")", out);
    // A paged area must start on a 256-byte boundary and hold at most 256 bytes. One at 0x0120
    // with size 0x180 breaks both rules and gets "Boundary / Length Error"; the map only notes
    // this and counts no error.
    if (area->flags & AREA_PAG) {
        bool boundary = (area->addr & 0xFF) != 0;
        bool length = area->size > 256;
        if (boundary || length) {
            std::fputs("  ", out);
            if (boundary) std::fputs(" Boundary", out);
            if (boundary && length) std::fputs(" /", out);
            if (length) std::fputs(" Length", out);
            std::fputs(" Error", out);
        }
    }
}

void write_files_linked(FILE* out, InputFile* input_list) {
    std::fputs("\nFiles Linked      [ module(s) ]\n\n", out);
    for (InputFile* file = input_list; file != nullptr; file = file->next) {
        std::fprintf(out, "%s\t", file->kind == INPUT_LIBRARY_EXTRACT ? "<library>" : file->name.c_str());
        std::size_t count = 0;
        bool line_open = false;
        // The whole header list is scanned again for each file, so modules appear in header order,
        // and a file without modules shows just its name.
        for (Header* h = reader.header_list; h != nullptr; h = h->next) {
            if (h->file != file) continue;
            std::fputs(line_open ? ", " : "[ ", out);
            line_open = true;
            std::fputs(h->module_name.c_str(), out);
            count += h->module_name.size();
            // Tested after the name is written and counting names only, not separators: names of
            // 50 and 40 characters share a line, which closes at 90. If that was the last module,
            // no bracket is left open and the newline below leaves a blank line.
            if (count >= FILES_LINE_WIDTH) {
                std::fputs(" ]\n", out);
                count = 0;
                line_open = false;
            }
        }
        // Closed whenever a line is open, so that modules without a name
        // still give balanced brackets.
        if (line_open) std::fputs(" ]", out);
        std::fputs("\n", out);
    }
}

// With -G: the pieces dead-code removal dropped, in area order (an empty piece
// that defines nothing is left out).
void write_removed_pieces(FILE* out) {
    if (!settings.remove_unreachable) return;
    std::fputs("\nRemoved Pieces\n\n", out);
    std::fputs("        Area   Bytes  Piece  [ module ]\n", out);
    // No newline here, because each row starts with its own; the total line relies on this too.
    std::fputs("------------  ------  --------------------------------", out);
    uint64_t bytes = 0;
    std::size_t count = 0;
    for (const RemovedPiece& piece : reachability.removed) {
        const AreaSegment* s = piece.segment;
        if (piece.size == 0 && piece.name.empty()) continue;
        std::fprintf(out, "\n%12s  %6u  %s  [ %s ]", s->area->name.c_str(), static_cast<unsigned>(piece.size),
                     piece.name.empty() ? "-" : piece.name.c_str(), s->header->module_name.c_str());
        bytes += piece.size;
        ++count;
    }
    // Printed even when nothing was dropped, as "0 bytes in 0 pieces removed".
    std::fprintf(out, "\n\n%llu bytes in %zu %s removed\n", static_cast<unsigned long long>(bytes), count,
                 count == 1 ? "piece" : "pieces");
}

void write_global_definitions(FILE* out) {
    if (definitions.global_definitions.empty()) return;
    std::fputs("\nUser Global Definitions\n\n", out);
    for (const std::string& text : definitions.global_definitions) {
        char name[MAX_NAME + 1] = {};
        // Only the identifier at the start of the definition's text is used; the number printed
        // comes from the symbol table, not from the text.
        set_input(text.c_str());
        read_identifier(name, 0);
        Symbol* symbol = find_symbol(name, true);
        // The stored value field, without the segment address that map_sort_address adds.
        std::fprintf(out, "%s = 0x%x\n", name, static_cast<unsigned>(symbol->value));
    }
}

// An area is listed once per run: the flag stays set, so after an "mp2" map
// the "mp" map shows only the definitions that name no area.
void write_base_definitions(FILE* out) {
    if (definitions.base_definitions.empty()) return;
    std::fputs("\nUser Base Address Definitions\n\n", out);
    for (const BaseDefinition& definition : definitions.base_definitions) {
        Area* area = find_area(definition.name.c_str());
        // A name that matches no area is echoed as the user wrote it.
        if (area == nullptr) {
            std::fprintf(out, "%s\n", definition.text.c_str());
        } else if (!(area->link_flags & AREA_BASE_LISTED)) {
            // Shows the address the area has now, not the definition's text; a second definition
            // for the same area prints nothing.
            std::fprintf(out, "%s = 0x%x\n", area->name.c_str(), static_cast<unsigned>(area->addr));
            area->link_flags |= AREA_BASE_LISTED;
        }
    }
}

}  // namespace

void write_map_area(FILE* out, Area* area) {
    // An area of size zero is left out along with any symbols in it, unless it is absolute and has
    // a segment.
    if (area->size == 0 && !((area->flags & AREA_ABS) && area->segments != nullptr)) return;
    write_area_heading(out, area);

    std::vector<Symbol*> symbols;
    // Symbols without a segment belong to no area and are not listed in any block.
    for_each_symbol([&](Symbol* s) {
        if (s->segment != nullptr && s->segment->area == area) symbols.push_back(s);
    });
    if (symbols.empty()) {
        std::fputs("\n", out);
        return;
    }
    // Stable, so that equal addresses keep the table's order from run to run.
    std::stable_sort(symbols.begin(), symbols.end(),
                     [](const Symbol* a, const Symbol* b) { return map_sort_address(a) < map_sort_address(b); });

    bool is_text = area->name == "text";
    std::fputs("\n\n       Addr  Global Symbol\n", out);
    std::fputs("      -----  --------------------------------", out);
    for (Symbol* s : symbols) {
        // Skipping comes before the __text_end test, so hiding that symbol would also drop the
        // created procedures row. An area whose symbols are all hidden still gets the column
        // headings.
        if ((s->flags & (S_REGION_BEGIN | S_REGION_END | S_MAP_HIDDEN)) && settings.diag_level == 0) continue;
        // The procedures the compressor created sit between the text and its end.
        if (is_text && map_facts.text_compressed && s->name == "__text_end")
            std::fprintf(out, "\n       %04X  <created procedures>",
                         static_cast<unsigned>(map_facts.created_procedures_start));
        // The halving is for display only and comes after sorting: byte address 0x0124 in "text"
        // prints as 0092. The created procedures address above is already a word address and must
        // not be halved.
        uint32_t value = symbol_value(s);
        if (is_text) value >>= 1;
        std::fprintf(out, "\n       %04X  %.*s", static_cast<unsigned>(value), MAX_NAME, s->name.c_str());
    }
    std::fputs("\n", out);
}

void write_map(FILE* out, InputFile* input_list) {
    std::fputs(
        "NOTE: AVR Code addresses are word addresses\n"
        "All other addresses (including ones in FLASH) are byte addresses\n",
        out);
    // Areas appear in list order, not sorted by address.
    for (Area* area = area_table.area_list; area != nullptr; area = area->next) write_map_area(out, area);
    write_files_linked(out, input_list);
    write_removed_pieces(out);
    write_global_definitions(out);
    write_base_definitions(out);
    std::fputs("\n", out);
    check_undefined_symbols(out);
}

void write_map_file(InputFile* input_list, const char* extension) {
    if (std::strcmp(extension, "mp") == 0) {
        // This stream stays with map_output, so it is not closed here, unlike the one below.
        FILE* out = map_output.open(settings.output_base.c_str(), extension, "w");
        write_map(out, input_list);
        // With -M the map of a successful link ends with how full the memories
        // are; without it the map is exactly the described one.
        if (settings.memory_report_requested) {
            std::fputs("\nMemory Use\n\n", out);
            write_memory_report(out, measure_memory_use());
        }
        return;
    }
    FILE* out = open_with_extension(settings.output_base.c_str(), extension, "w");
    write_map(out, input_list);
    // Closing flushes the buffered text, so a full disk may show up only here; the error is
    // counted and makes the link fail.
    if (std::fclose(out) != 0)
        emit_error("cannot write '%s'", compose_file_name(settings.output_base.c_str(), extension).c_str());
}
