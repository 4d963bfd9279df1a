// The debug file writer and its walk over the sources.
//
// A named function's line table starts with its start marker, followed by
// the record of its first line; a block end is followed by the record of its
// line.
// Object modules that break this are refused with the file and line of the
// function's "func" line, since nothing sound can be written for them.

#include "link/debug_file.h"

#include <cstdio>
#include <string>

#include "link/coff_writer.h"
#include "link/diagnostics.h"
#include "link/line_reader.h"
#include "link/settings.h"
#include "link/symbols.h"
#include "util/fatal.h"

// Writes the relocated debug records as text and, when COFF output is on, hands the same records
// to the COFF writer in a single walk. write_debug_file relocates everything first, then sends
// each source through write_source, which takes its structures, its functions and its globals in
// that order. On the way the walk records in debug_info the current source and structure lists,
// which find_struct_tag searches for symbol numbers. A function's line table is checked before any
// of its output, because the later steps follow its records without testing them.
OutputFile debug_output;

namespace {

bool coff_output() { return (settings.output_formats & OUT_COFF) != 0; }

// Moves the message context back to the function's own "func" line before reporting. It does not
// return, so code after the checks may rely on the table's shape.
[[noreturn]] void incorrect_function(const DbFile* file, const DbFunc* func) {
    set_message_source(func->origin.empty() ? nullptr : func->origin.c_str());
    reader.line_number = func->origin_line;
    emit_error("incorrect debug information file: \"%s\" function: \"%s\"", file->path.c_str(), func->name.c_str());
    fatal_exit(1);
}

// Level 0 is a source's own list and clears the function scope, so structures of the previous
// source's functions no longer answer. Level 1 replaces only the function scope. Both are set even
// for an empty list, and before coff_struct runs.
void write_structs(FILE* out, const DbList<DbStruct>& list, int level) {
    if (coff_output()) {
        if (level == 0) {
            debug_info.file_scope = &list;
            debug_info.function_scope = nullptr;
        } else {
            debug_info.function_scope = &list;
        }
    }
    for (DbStruct* s = list.head; s; s = s->next) {
        const char* kind = s->is_struct ? "STRUCT" : "UNION";
        std::fprintf(out, "%s %s\n", kind, s->text.c_str());
        for (DbField* f = s->fields.head; f; f = f->next) std::fprintf(out, "FIELD %s\n", f->text.c_str());
        std::fprintf(out, "%sEND\n", kind);
        if (coff_output()) coff_struct(s);
    }
}

// Stack offsets and registers are printed as signed decimals, so a stored 0xFFFFFFFC appears as
// -4, while statics and globals are printed as hexadecimal addresses.
void write_syms(FILE* out, const DbList<DbSym>& list, int section) {
    for (DbSym* s = list.head; s; s = s->next) {
        if (s->class_char == 'l') {
            std::fprintf(out, "DEFLOCAL %s %d %s\n", s->name.c_str(), static_cast<int32_t>(s->value), s->type.c_str());
        } else if (s->class_char == 'r') {
            std::fprintf(out, "DEFREG %s %d %s\n", s->name.c_str(), static_cast<int32_t>(s->value), s->type.c_str());
        } else {
            std::fprintf(out, "DEF%s %s %X %s\n", s->class_char == 'e' ? "GLOBAL" : "STATIC", s->name.c_str(),
                         static_cast<unsigned>(s->value), s->type.c_str());
        }
        if (coff_output()) coff_data_symbol(s->name, s->class_char, s->value, s->type, section);
    }
}

void write_lines(FILE* out, DbLine* first_line) {
    const int32_t first = first_line->line;
    int32_t last = first;
    for (DbLine* l = first_line; l; l = l->next) {
        if (l->line > 0) {
            std::fprintf(out, "LINE %d %X\n", l->line, static_cast<unsigned>(l->addr));
            // Relative to the first line, in the 16 bits of a line entry;
            // formed unsigned so that no pair of line numbers can overflow.
            const uint32_t relative = static_cast<uint32_t>(l->line) - static_cast<uint32_t>(first) + 1u;
            if (coff_output()) coff_line(static_cast<int32_t>(relative), l->addr);
            // The function end record carries 0 as its line, so the last real line is remembered
            // for coff_function_end.
            last = l->line;
        } else if (l->line == DB_LINE_BLOCK_END) {
            // Checked before anything of the function was written.
            const DbLine* end = l->next;
            std::fprintf(out, "BLOCKEND %d %X\n", end->line, static_cast<unsigned>(end->addr));
            if (coff_output()) coff_block('}', end->line, end->addr);
        } else if (l->line == DB_LINE_FUNCTION_END) {
            std::fprintf(out, "FUNCEND %X\n", static_cast<unsigned>(l->addr));
            if (coff_output()) coff_function_end(last);
        }
    }
}

// Guards the unchecked steps that follow: write_funcs goes past the start marker to a first
// record, and write_lines reads the record behind each block end. Code under "?" may have an empty
// table.
void check_line_table(const DbFile* file, const DbFunc* func, bool named) {
    const DbLine* head = func->dbline_head.head;
    if (named && (!head || head->line != DB_LINE_FUNCTION_START || !head->next)) incorrect_function(file, func);
    for (const DbLine* l = head; l; l = l->next)
        if (l->line == DB_LINE_BLOCK_END && !l->next) incorrect_function(file, func);
}

void write_funcs(FILE* out, const DbFile* file) {
    for (DbFunc* f = file->funcs.head; f; f = f->next) {
        // "?" holds code outside any function: no FUNC or BLOCK of its own.
        const bool named = f->name != "?";
        check_line_table(file, f, named);
        DbLine* first = named ? f->dbline_head.head->next : f->dbline_head.head;
        // Runs from the function's address to that of the last record: 200 to 23A gives 3A bytes.
        // Without records it is 0, and neither a COFF function nor lines are written.
        const uint32_t size = first ? f->dbline_head.tail->addr - f->addr : 0;
        if (named) {
            std::fprintf(out, "FUNC %s %X %s\n", f->name.c_str(), static_cast<unsigned>(f->addr), f->type.c_str());
            std::fprintf(out, "BLOCK %d %X\n", first->line, static_cast<unsigned>(first->addr));
        }
        if (coff_output() && first) {
            coff_function(f->name, first->line, f->addr, f->type, size);
            if (named) coff_block('{', first->line, first->addr);
        }
        // Structures and locals go out before the line table, because that table produces BLOCKEND
        // and FUNCEND and would otherwise close the function ahead of them.
        write_structs(out, f->structs, 1);
        write_syms(out, f->locals, -1);
        if (first) write_lines(out, first);
    }
}

void write_source(FILE* out, const DbSource* source) {
    debug_info.writing_source = source;
    const std::string& path = source->file->path;
    // Only backslashes need looking for, since read_file has already replaced forward slashes.
    // "src\main.c" splits into "src\" and "main.c".
    const std::size_t slash = path.rfind('\\');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (slash != std::string::npos) {
        std::string directory = path.substr(0, slash + 1);
        if (!same_ignoring_case(directory, debug_info.last_directory)) {
            debug_info.last_directory = directory;
            std::fprintf(out, "DIR %s\n", directory.c_str());
        }
    }
    std::fprintf(out, "FILE %s\n", base.c_str());
    if (coff_output()) coff_file_symbol(settings.coff_version >= 1 ? path : base);
    write_structs(out, source->file->structs, 0);
    write_funcs(out, source->file);
    write_syms(out, source->file->globals, 2);
    if (coff_output()) coff_resolve_tags(false);
}

// The result -1 can mean a missing tag or one without a number yet; found tells the two apart.
int32_t find_in(const DbList<DbStruct>* scope, const char* tag, bool& found) {
    if (!scope) return -1;
    for (const DbStruct* s = scope->head; s; s = s->next) {
        if (s->tag == tag) {
            found = true;
            // A tag not written yet has no number; it is asked again later.
            return s->coff_index;
        }
    }
    return -1;
}

}  // namespace

int32_t find_struct_tag(const char* tag, bool final) {
    bool found = false;
    int32_t index = find_in(debug_info.function_scope, tag, found);
    if (!found) index = find_in(debug_info.file_scope, tag, found);
    // A tag found in an inner scope ends the search even while its number is still -1, so it hides
    // a structure of the same name further out.
    if (found || final || !debug_info.writing_source) return index;
    const std::string& path = debug_info.writing_source->file->path;
    // One path can occur several times because sources are kept per area. The search stops at the
    // current source, as later ones have not been written.
    for (const DbSource* s = debug_info.sources.head; s && s != debug_info.writing_source; s = s->next) {
        if (s->file->path != path) continue;
        index = find_in(&s->file->structs, tag, found);
        if (found) return index;
    }
    return -1;
}

void write_debug_file() {
    FILE* out = debug_output.open(settings.output_base.c_str(), "dbg", "w");
    std::fputs("QUORVANE DEBUG FORMAT\n", out);
    std::fputs("VERSION 1.1\n", out);
    std::fprintf(out, "CPU %s\n", "AVR");
    // Must run once and before the walk: it creates the source list and adds segment addresses in
    // place, so a second run would shift them again.
    relocate_debug_info();
    for (const DbSource* s = debug_info.sources.head; s; s = s->next) write_source(out, s);
    if (coff_output()) coff_resolve_tags(true);
    if (const Symbol* start = find_symbol("__start", false))
        std::fprintf(out, "START %04X\n", static_cast<unsigned>(symbol_value(start)));
    debug_output.close();
}
