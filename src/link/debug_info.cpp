// The d-line reader of pass one and the relocation of the debug records.
//
// A d line is the letter, one more character, a keyword and its fields. A
// line that needs a current file, function or struct which does not exist is
// ignored, as the compiler may leave such context out. A line that has its
// context but lacks a field, or whose type string does not follow the
// grammar, is malformed: it is reported with its file and line and dropped.
// The records are only used for -g, so without it the lines are not read.

#include "link/debug_info.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "link/code_mapping.h"
#include "link/coff_types.h"
#include "link/diagnostics.h"
#include "link/lexer.h"
#include "link/settings.h"
#include "link/symbols.h"
#include "util/records.h"

DebugInfo debug_info;

namespace {

bool is_blank(int c) { return c == ' ' || c == '\t'; }

// A word: skips blanks, ends before the next blank or the end of the line.
std::string read_word() {
    std::string word;
    int c = next_nonblank();
    while (c != 0 && !is_blank(c)) {
        word += static_cast<char>(c);
        c = next_char();
    }
    unread_char(c);
    return word;
}

// The rest of the line after blanks, blanks within it included.
std::string read_rest() {
    unread_char(next_nonblank());
    std::string rest = reader.input_pointer;
    reader.input_pointer += rest.size();
    return rest;
}

bool read_required_word(std::string& word) {
    word = read_word();
    if (!word.empty()) return true;
    emit_error("d line cut short");
    return false;
}

// A number in the current radix; line numbers and stack offsets may carry a
// minus sign.
bool read_number(const char* what, bool allow_sign, uint32_t& value) {
    int c = next_nonblank();
    const bool negative = allow_sign && c == '-';
    if (negative) {
        // The digits follow the sign directly.
        c = next_char();
        if (digit_value(c, reader.radix) < 0) {
            emit_error("d line: %s expected", what);
            return false;
        }
    }
    unread_char(c);
    if (!expect_number('d', what)) return false;
    value = parse_radix_number();
    if (negative) value = 0u - value;
    return true;
}

bool read_class(char& class_char) {
    int c = next_nonblank();
    if (c == 0) {
        emit_error("d line cut short");
        return false;
    }
    class_char = static_cast<char>(c);
    return true;
}

// Type strings are what the COFF writer maps; a malformed one is refused
// here, where its file and line are known.
bool coff_wants_types() { return (settings.output_formats & OUT_COFF) != 0; }

bool read_type(std::string& type) {
    if (!read_required_word(type)) return false;
    if (type.size() > MAX_DEBUG_TYPE) type.resize(MAX_DEBUG_TYPE);
    CoffType parsed;
    if (coff_wants_types() && !parse_coff_type(type.c_str(), parsed)) {
        emit_error("d line: invalid type '%s'", type.c_str());
        return false;
    }
    return true;
}

void read_line_record() {
    DbFunc* func = debug_info.current_func;
    if (!func) return;
    uint32_t line = 0, offset = 0;
    if (!read_number("line number", true, line) || !read_number("offset", false, offset)) return;
    auto* record = new_record<DbLine>();
    record->line = static_cast<int32_t>(line);
    record->addr = offset;
    func->dbline_head.append(record);
    if (record->line == DB_LINE_FUNCTION_END) debug_info.current_func = nullptr;
}

void read_sym() {
    char class_char = 0;
    if (!read_class(class_char)) return;
    DbFunc* func = debug_info.current_func;
    DbFile* file = debug_info.current_file;
    const bool local = (class_char == 'l' || class_char == 'r') && func;
    const bool global = !local && (class_char == 's' || class_char == 'e') && file;
    if (!local && !global) return;
    auto* sym = new_record<DbSym>();
    sym->class_char = class_char;
    uint32_t value = 0;
    if (!read_required_word(sym->name) || !read_number("value", true, value) || !read_type(sym->type)) return;
    sym->value = value;
    if (local) {
        func->locals.append(sym);
    } else {
        sym->segment = area_table.current_segment;
        file->globals.append(sym);
    }
}

void read_func() {
    DbFile* file = debug_info.current_file;
    if (!file) return;
    auto* func = new_record<DbFunc>();
    uint32_t offset = 0;
    if (!read_class(func->class_char) || !read_required_word(func->name) || !read_number("offset", false, offset) ||
        !read_type(func->type))
        return;
    func->addr = offset;
    func->origin = diagnostics.message_source.value_or("");
    func->origin_line = reader.line_number;
    file->funcs.append(func);
    debug_info.current_func = func;
}

// Source paths are the debug file's own: whatever the compiler wrote, they
// are kept with a backslash between directories, the form its readers (and
// those of the COFF file symbols) expect. The linker never opens them.
void read_file() {
    std::string path = read_rest();
    if (path.empty()) {
        emit_error("d line cut short");
        return;
    }
    std::replace(path.begin(), path.end(), '/', '\\');
    AreaSegment* segment = area_table.current_segment;
    if (!segment) {
        // Before any area there is no segment to place the file's offsets in.
        debug_info.current_file = nullptr;
        return;
    }
    auto* file = new_record<DbFile>();
    file->path = path;
    DbFileList& list = segment->debug_files;
    if (list.tail) list.tail->next = file;
    else list.head = file;
    list.tail = file;
    debug_info.current_file = file;
}

void read_struct(bool is_struct) {
    debug_info.current_struct = nullptr;
    DbFile* file = debug_info.current_file;
    if (!file) return;
    std::string text = read_rest();
    std::size_t blank = text.find_last_of(" \t");
    const char* kind = is_struct ? "struct" : "union";
    if (blank == std::string::npos || blank + 1 == text.size()) {
        emit_error("d line: %s tag expected", kind);
        return;
    }
    int32_t size = 0;
    std::string name;
    if (coff_wants_types() && !parse_struct_text(text, size, name)) {
        emit_error("d line: %s size expected", kind);
        return;
    }
    auto* record = new_record<DbStruct>();
    record->is_struct = is_struct;
    record->tag = text.substr(blank + 1);
    record->text = text;
    if (debug_info.current_func) debug_info.current_func->structs.append(record);
    else file->structs.append(record);
    debug_info.current_struct = record;
}

void read_field() {
    DbStruct* owner = debug_info.current_struct;
    if (!owner) return;
    std::string text = read_rest();
    if (coff_wants_types()) {
        int32_t offset = 0;
        std::string name, type;
        CoffType parsed;
        if (!parse_field_text(text, offset, name, type)) {
            emit_error("d line: field offset, name and type expected");
            return;
        }
        if (!parse_coff_type(type.c_str(), parsed)) {
            emit_error("d line: invalid type '%s'", type.c_str());
            return;
        }
    }
    auto* field = new_record<DbField>();
    field->text = text;
    owner->fields.append(field);
}

// Walks a list as it stood when the file was read, even after more records
// were linked behind it by a merge.
template <class T, class F>
void for_each_own(const DbList<T>& list, F&& f) {
    for (T* r = list.head; r; r = r == list.tail ? nullptr : r->next) f(r);
}

// A debugger finds a function or variable by its name: a weak copy that
// another definition replaced is code nothing reaches by that name (and its
// FUNC at the copy's address would hide the one that runs), and a variable
// in a group's copy that another module links, or in a piece that dead-code
// removal dropped, has no bytes at all.
void drop_records_not_linked(DbFile* file, const AreaSegment* segment) {
    file->funcs.remove_if([segment](const DbFunc* func) { return is_superseded_definition(segment, func->name); });
    file->globals.remove_if([](const DbSym* sym) {
        return sym->segment && (!segment_is_linked(sym->segment) || is_superseded_definition(sym->segment, sym->name));
    });
}

void relocate_file(DbFile* file, const AreaSegment* segment) {
    const bool text = segment->area->name == "text";
    auto place = [&](uint32_t offset) {
        uint32_t address = offset + segment->addr;
        return text ? mapped_code_address(address) : address;
    };
    for_each_own(file->funcs, [&](DbFunc* func) {
        func->addr = place(func->addr);
        for_each_own(func->dbline_head, [&](DbLine* line) { line->addr = place(line->addr); });
    });
    for_each_own(file->globals, [&](DbSym* sym) {
        if (!sym->segment) return;
        sym->value += sym->segment->addr;
        if (text && sym->segment->area == segment->area) sym->value = mapped_code_address(sym->value);
    });
}

}  // namespace

bool same_ignoring_case(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

void read_debug_line() {
    if (settings.debug_level == 0) return;
    // The character after the letter is not looked at, but a blank there
    // makes the line no d line at all.
    int c = next_char();
    if (c == 0 || is_blank(c)) return;
    std::string keyword;
    for (c = next_char(); c != 0 && !is_blank(c); c = next_char()) keyword += static_cast<char>(c);
    if (keyword == "line") read_line_record();
    else if (keyword == "sym") read_sym();
    else if (keyword == "stack") {
        if (debug_info.current_func) debug_info.current_func->stack = read_rest();
    } else if (keyword == "func") read_func();
    else if (keyword == "file") read_file();
    else if (keyword == "struct") read_struct(true);
    else if (keyword == "union") read_struct(false);
    else if (keyword == "field") read_field();
}

DbSource* find_or_add_source(DbFile* file, Area* area) {
    for (DbSource* s = debug_info.sources.head; s; s = s->next)
        if (s->area == area && same_ignoring_case(s->file->path, file->path)) return s;
    auto* source = new_record<DbSource>();
    source->file = file;
    source->area = area;
    source->number = ++debug_info.source_count;
    debug_info.sources.append(source);
    return nullptr;
}

void relocate_debug_info() {
    for (Area* area = area_table.area_list; area; area = area->next) {
        for (AreaSegment* segment = area->segments; segment; segment = segment->next) {
            // Its records go with its bytes: another module's copy of the
            // group is the one in the image, or dead-code removal dropped it.
            if (!segment_is_linked(segment)) continue;
            for (DbFile* file = segment->debug_files.head; file; file = file->next) {
                drop_records_not_linked(file, segment);
                if (DbSource* source = find_or_add_source(file, area)) {
                    source->file->funcs.append_list(file->funcs);
                    source->file->globals.append_list(file->globals);
                    source->file->structs.append_list(file->structs);
                }
                relocate_file(file, segment);
            }
        }
    }
}
