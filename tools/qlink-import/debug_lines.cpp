// DWARF to d lines.
//
// libdw does not apply the relocations of a relocatable object, and in one
// every function's address is an offset in its own section. So the debug
// sections are relocated here first, in a copy of the object, into a private
// address space in which each area of the module has a window of 64 KiB: an
// address that libdw reads back names its area and its offset in the module's
// segment. One walk over the debugging entries then collects the functions
// and variables with their types, and the line table gives each function its
// lines. The numbers are written in the module's radix 16; type strings
// follow the debug type grammar of COFF, whose derivations are written from
// the innermost to the outermost, next to the base type.

#include "debug_lines.h"

#include <dwarf.h>
#include <elfutils/libdw.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "text_format.h"

namespace qimport {
namespace {

// ---- the private address space ----

constexpr uint32_t WINDOW_BITS = 16;
constexpr uint32_t WINDOW_MASK = (1u << WINDOW_BITS) - 1;
constexpr uint32_t NOWHERE = 0;  // window 0 belongs to no area

uint32_t window_address(const ModulePlace& p) {
    if (p.area < 0 || p.area >= static_cast<int>(WINDOW_MASK) || p.offset > WINDOW_MASK) return NOWHERE;
    return (static_cast<uint32_t>(p.area + 1) << WINDOW_BITS) | p.offset;
}

std::optional<ModulePlace> place_of(Dwarf_Addr address, size_t area_count) {
    if (address > UINT32_MAX || (address >> WINDOW_BITS) == 0) return std::nullopt;
    const size_t area = (address >> WINDOW_BITS) - 1;
    if (area >= area_count) return std::nullopt;
    return ModulePlace{static_cast<int>(area), static_cast<uint32_t>(address & WINDOW_MASK)};
}

enum : uint32_t {
    R_AVR_NONE = 0,
    R_AVR_32 = 1,
    R_AVR_16 = 4,
    R_AVR_8 = 26,
    R_AVR_DIFF8 = 30,
    R_AVR_DIFF16 = 31,
    R_AVR_DIFF32 = 32,
};

bool is_debug_section(const ElfSection& s) { return !(s.flags & SHF_ALLOC) && s.name.rfind(".debug_", 0) == 0; }

// Applies the relocations of the debug sections to `image`, a copy of the
// object. Returns what stopped it, or nothing.
std::optional<std::string> relocate_debug_sections(std::vector<uint8_t>& image, const ElfObject& obj,
                                                   const ModuleLayout& layout) {
    for (const ElfRelocationSection& rs : obj.relocations) {
        const ElfSection& target = obj.sections[rs.section_index];
        if (!is_debug_section(target)) continue;
        if (target.flags & SHF_COMPRESSED) return format("section '%s' is compressed", target.name.c_str());
        if (target.type == SHT_NOBITS) return format("section '%s' holds no bytes", target.name.c_str());
        for (const ElfRelocation& r : rs.entries) {
            unsigned width = 0;
            switch (r.type) {
                case R_AVR_NONE:
                // The assembler has written the difference in place; the
                // relocation is only there for linker relaxation.
                case R_AVR_DIFF8:
                case R_AVR_DIFF16:
                case R_AVR_DIFF32: continue;
                case R_AVR_32: width = 4; break;
                case R_AVR_16: width = 2; break;
                case R_AVR_8: width = 1; break;
                default: return format("relocation type %u in section '%s'", r.type, target.name.c_str());
            }
            if (uint64_t(r.offset) + width > target.size)
                return format("relocation at offset 0x%x lies outside section '%s'", r.offset, target.name.c_str());
            const ElfSymbol& s = obj.symbols[r.symbol];
            uint64_t value = NOWHERE;
            if (r.symbol == 0) {
                value = static_cast<uint64_t>(int64_t{r.addend});
            } else if (s.shndx != SHN_UNDEF && s.shndx < obj.sections.size() &&
                       !(obj.sections[s.shndx].flags & SHF_ALLOC)) {
                value = s.value + static_cast<uint64_t>(int64_t{r.addend});  // an offset in a debug section
            } else if (auto place = layout.locate(r.symbol, r.addend)) {
                value = window_address(*place);
            }
            const size_t at = size_t{target.offset} + r.offset;  // inside the image: the reader checked the section
            for (unsigned k = 0; k < width; ++k) image[at + k] = static_cast<uint8_t>(value >> (8 * k));
        }
    }
    return std::nullopt;
}

// ---- names and paths ----

// A name that a d line can carry as one word.
bool is_word(const char* s) {
    if (!s || !*s) return false;
    for (const char* p = s; *p; ++p)
        if (static_cast<unsigned char>(*p) <= ' ' || static_cast<unsigned char>(*p) >= 0x7F) return false;
    return true;
}

// A tag of the type grammar also ends at "]".
bool is_tag(const char* s) { return is_word(s) && !std::strchr(s, ']') && !std::strchr(s, '['); }

std::string absolute_path(const char* path, const char* comp_dir) {
    std::string out = path ? path : "";
    if (!out.empty() && out[0] != '/' && comp_dir && *comp_dir) out = std::string(comp_dir) + "/" + out;
    // A path is the rest of its line: no control character may end it early.
    for (char& c : out)
        if (static_cast<unsigned char>(c) < ' ' || c == 0x7F) c = '?';
    return out;
}

const char* string_attribute(Dwarf_Die* die, unsigned name) {
    Dwarf_Attribute attr;
    return dwarf_attr_integrate(die, name, &attr) ? dwarf_formstring(&attr) : nullptr;
}

bool flag_attribute(Dwarf_Die* die, unsigned name) {
    Dwarf_Attribute attr;
    bool value = false;
    return dwarf_attr_integrate(die, name, &attr) && dwarf_formflag(&attr, &value) == 0 && value;
}

// The type a DIE refers to; false for none (void) or an unreadable reference.
bool referenced_type(Dwarf_Die* die, Dwarf_Die& out) {
    Dwarf_Attribute attr;
    Dwarf_Die result;
    if (!dwarf_attr_integrate(die, DW_AT_type, &attr) || !dwarf_formref_die(&attr, &result)) return false;
    out = result;
    return true;
}

std::optional<uint64_t> unsigned_attribute(Dwarf_Die* die, unsigned name) {
    Dwarf_Attribute attr;
    Dwarf_Word value = 0;
    if (!dwarf_attr(die, name, &attr) || dwarf_formudata(&attr, &value) != 0) return std::nullopt;
    return value;
}

// A bound is signed only in the signed form: GCC writes "char a[200]" with an
// upper bound of 199 in one unsigned byte.
bool read_bound(Dwarf_Attribute* attr, Dwarf_Sword& value) {
    if (dwarf_whatform(attr) == DW_FORM_sdata) return dwarf_formsdata(attr, &value) == 0;
    Dwarf_Word u = 0;
    if (dwarf_formudata(attr, &u) != 0 || u > INT32_MAX) return false;
    value = static_cast<Dwarf_Sword>(u);
    return true;
}

// ---- what is collected ----

struct StructDef {
    std::string tag;
    bool is_struct = true;
    uint64_t size = 0;
    bool defined = false;  // a DIE with members was seen, not only a declaration
    Dwarf_Die die{};       // that DIE, while its fields are pending
    bool fields_done = false;
    std::vector<std::string> fields;  // "offset name type"
    std::vector<size_t> uses;         // structures the fields refer to
};

struct Function {
    int area = 0;
    uint32_t low = 0, high = 0;
    std::string name;
    char cls = 'e';
    std::string type;
    std::string decl_file;  // as the line table names it
    int decl_line = 0;
    std::string path;  // for the "file" line
    std::vector<std::pair<uint32_t, int>> lines;
    std::vector<size_t> uses;
};

struct Variable {
    int area = 0;
    uint32_t offset = 0;
    std::string name;
    char cls = 'e';
    std::string type;
    std::string path;  // the source of its compilation unit
    std::vector<size_t> uses;
};

// A function symbol of the object, by the window address of its start.
struct FunctionSymbol {
    std::string name;
    uint32_t size = 0;
    bool global = false;
};
using FunctionSymbols = std::map<uint32_t, FunctionSymbol>;

struct Row {
    int area;
    uint32_t offset;
    int line;
    std::string file;
};

struct Step {
    char kind;  // 'p', 'f', 'A'
    std::string dimensions;
    bool const_operand = false;
};

constexpr size_t MAX_TYPE = 132;          // what the linker keeps of a type string
constexpr size_t MAX_DERIVATIONS = 6;     // what a 16-bit COFF type word holds
constexpr int MAX_DEPTH = 64;             // nesting of entries the walk follows
constexpr size_t MAX_ENTRIES = 1u << 20;  // entries the walk visits in one object

class Translator {
public:
    Translator(Dwarf* dwarf, const ModuleLayout& layout, FunctionSymbols function_symbols)
        : dwarf_(dwarf), layout_(layout), function_symbols_(std::move(function_symbols)) {}
    // Reads every unit; returns what stopped it, or nothing.
    std::optional<std::string> read();
    DebugLines write();

private:
    std::optional<std::string> read_unit(Dwarf_Die* unit);
    std::optional<std::string> walk(Dwarf_Die* die, int depth, const std::string& home);
    void add_function(Dwarf_Die* die);
    void add_functions_without_entries();
    void add_variable(Dwarf_Die* die, const std::string& home);
    std::optional<std::string> type_string(Dwarf_Die* type, bool function, bool flash, std::vector<size_t>& uses);
    std::optional<std::string> base_type(Dwarf_Die* die);
    std::optional<std::string> array_dimensions(Dwarf_Die* die);
    size_t structure(Dwarf_Die* die);
    void complete_structures();
    std::optional<std::string> field(Dwarf_Die* member, bool in_struct, std::vector<size_t>& uses);
    void emit_structures(std::string& out, std::set<size_t>& written, const std::vector<size_t>& uses);

    Dwarf* dwarf_;
    const ModuleLayout& layout_;
    FunctionSymbols function_symbols_;
    std::vector<Function> functions_;
    std::vector<Variable> variables_;
    std::vector<StructDef> structs_;
    std::map<Dwarf_Off, size_t> struct_by_die_;
    std::map<std::string, size_t> struct_by_tag_;
    std::set<std::string> homes_;  // the main source of every unit
    int anonymous_ = 0;
    size_t entries_ = 0;
    std::vector<Row> rows_;  // of the unit being read
};

std::optional<std::string> Translator::read() {
    Dwarf_Off offset = 0, next = 0;
    size_t header_size = 0;
    for (;;) {
        int status = dwarf_nextcu(dwarf_, offset, &next, &header_size, nullptr, nullptr, nullptr);
        if (status > 0) break;
        if (status < 0)
            return format(".debug_info unit at 0x%llx: %s", static_cast<unsigned long long>(offset), dwarf_errmsg(-1));
        Dwarf_Die unit;
        if (!dwarf_offdie(dwarf_, offset + header_size, &unit))
            return format(".debug_info unit at 0x%llx: %s", static_cast<unsigned long long>(offset), dwarf_errmsg(-1));
        if (auto stop = read_unit(&unit)) return stop;
        if (next <= offset) return std::string("units out of order");
        offset = next;
    }
    complete_structures();
    return std::nullopt;
}

std::optional<std::string> Translator::read_unit(Dwarf_Die* unit) {
    Dwarf_Die cu;
    uint8_t address_size = 0;
    if (!dwarf_diecu(unit, &cu, &address_size, nullptr) || address_size != 4)
        return format("unit with %u-byte addresses", address_size);
    const char* comp_dir = string_attribute(unit, DW_AT_comp_dir);
    const std::string home = absolute_path(dwarf_diename(unit), comp_dir);
    if (!home.empty()) homes_.insert(home);

    rows_.clear();
    Dwarf_Lines* lines = nullptr;
    size_t count = 0;
    if (dwarf_getsrclines(unit, &lines, &count) == 0) {
        for (size_t i = 0; i < count; ++i) {
            Dwarf_Line* line = dwarf_onesrcline(lines, i);
            Dwarf_Addr address = 0;
            int number = 0;
            bool end = false;
            if (!line || dwarf_lineaddr(line, &address) != 0 || dwarf_lineno(line, &number) != 0 ||
                dwarf_lineendsequence(line, &end) != 0)
                continue;
            const char* file = dwarf_linesrc(line, nullptr, nullptr);
            auto place = place_of(address, layout_.areas.size());
            // Line 0 means no source line; it would end a function in a d line.
            if (end || !place || number <= 0 || !file) continue;
            rows_.push_back({place->area, place->offset, number, file});
        }
    }

    // In address order; of several rows at one address the last one counts,
    // as for addr2line.
    std::stable_sort(rows_.begin(), rows_.end(), [](const Row& a, const Row& b) {
        return a.area != b.area ? a.area < b.area : a.offset < b.offset;
    });
    std::vector<Row> kept;
    for (Row& r : rows_) {
        if (!kept.empty() && kept.back().area == r.area && kept.back().offset == r.offset) kept.back() = std::move(r);
        else kept.push_back(std::move(r));
    }
    rows_ = std::move(kept);

    const size_t first_function = functions_.size();
    if (auto stop = walk(unit, 0, home)) return stop;
    add_functions_without_entries();

    for (size_t f = first_function; f < functions_.size(); ++f) {
        Function& fn = functions_[f];
        auto first = std::lower_bound(rows_.begin(), rows_.end(), fn, [](const Row& r, const Function& x) {
            return r.area != x.area ? r.area < x.area : r.offset < x.low;
        });
        auto last = first;
        while (last != rows_.end() && last->area == fn.area && last->offset < fn.high) ++last;
        // The function's own file; code taken in from another file (an
        // inline function of a header) keeps the line before it.
        std::string file = fn.decl_file;
        if (first != last && std::none_of(first, last, [&](const Row& r) { return r.file == file; }))
            file = first->file;
        for (auto r = first; r != last; ++r)
            if (r->file == file) fn.lines.emplace_back(r->offset, r->line);
        if (fn.lines.empty() && fn.decl_line > 0) fn.lines.emplace_back(fn.low, fn.decl_line);
        fn.path = absolute_path(file.empty() ? home.c_str() : file.c_str(), comp_dir);
    }
    // A function without any line cannot be written.
    functions_.erase(std::remove_if(functions_.begin() + static_cast<std::ptrdiff_t>(first_function), functions_.end(),
                                    [](const Function& fn) { return fn.lines.empty(); }),
                     functions_.end());
    return std::nullopt;
}

std::optional<std::string> Translator::walk(Dwarf_Die* die, int depth, const std::string& home) {
    if (depth > MAX_DEPTH) return std::string("entries nested too deeply");
    Dwarf_Die child;
    int status = dwarf_child(die, &child);
    if (status < 0)
        return format(".debug_info entry at 0x%llx: %s", static_cast<unsigned long long>(dwarf_dieoffset(die)),
                      dwarf_errmsg(-1));
    while (status == 0) {
        if (++entries_ > MAX_ENTRIES) return std::string("too many entries");
        switch (dwarf_tag(&child)) {
            case DW_TAG_subprogram: add_function(&child); [[fallthrough]];
            case DW_TAG_lexical_block:
            case DW_TAG_namespace:
                // Static variables of functions and blocks are the module's too.
                if (auto stop = walk(&child, depth + 1, home)) return stop;
                break;
            case DW_TAG_variable: add_variable(&child, home); break;
            default: break;
        }
        Dwarf_Die sibling;
        const Dwarf_Off at = dwarf_dieoffset(&child);
        status = dwarf_siblingof(&child, &sibling);
        if (status < 0)
            return format(".debug_info entry at 0x%llx: %s", static_cast<unsigned long long>(at), dwarf_errmsg(-1));
        // A sibling reference that points back would make the walk endless.
        if (status == 0 && dwarf_dieoffset(&sibling) <= at)
            return format(".debug_info entry at 0x%llx: its sibling lies before it",
                          static_cast<unsigned long long>(at));
        child = sibling;
    }
    return std::nullopt;
}

// Code whose rows the line table has but no debugging entry describes (the
// assembler's, or a function the compiler gave no entry) becomes a function
// by its ELF symbol, of unknown type.
void Translator::add_functions_without_entries() {
    for (const auto& [address, symbol] : function_symbols_) {
        auto start = place_of(address, layout_.areas.size());
        if (!start || symbol.size == 0 || uint64_t{start->offset} + symbol.size > WINDOW_MASK) continue;
        const uint32_t end = start->offset + symbol.size;
        if (std::any_of(functions_.begin(), functions_.end(), [&](const Function& fn) {
                return fn.area == start->area && fn.low < end && start->offset < fn.high;
            }))
            continue;
        auto row = std::find_if(rows_.begin(), rows_.end(), [&](const Row& r) {
            return r.area == start->area && r.offset >= start->offset && r.offset < end;
        });
        if (row == rows_.end()) continue;
        Function fn;
        fn.area = start->area;
        fn.low = start->offset;
        fn.high = end;
        fn.name = symbol.name;
        fn.cls = symbol.global ? 'e' : 's';
        fn.type = "f-";
        fn.decl_file = row->file;
        functions_.push_back(std::move(fn));
    }
}

void Translator::add_function(Dwarf_Die* die) {
    Dwarf_Addr low = 0, high = 0;
    if (dwarf_lowpc(die, &low) != 0 || dwarf_highpc(die, &high) != 0) return;  // no code of its own
    auto start = place_of(low, layout_.areas.size());
    auto end = place_of(high, layout_.areas.size());
    if (!start || !end || start->area != end->area || start->offset >= end->offset) return;
    // One function under two entries (a later unit's, say) is written once.
    if (std::any_of(functions_.begin(), functions_.end(),
                    [&](const Function& fn) { return fn.area == start->area && fn.low == start->offset; }))
        return;
    // A function goes by the name of the symbol at its start, as in the map
    // file: for C++ that is the mangled name, which tells overloads and the
    // members of different classes apart.
    const char* name = nullptr;
    if (auto symbol = function_symbols_.find(window_address(*start)); symbol != function_symbols_.end())
        name = symbol->second.name.c_str();
    if (!name) name = string_attribute(die, DW_AT_linkage_name);
    if (!name) name = string_attribute(die, DW_AT_name);
    if (!is_word(name) || std::strcmp(name, "?") == 0) return;
    Function fn;
    fn.area = start->area;
    fn.low = start->offset;
    fn.high = end->offset;
    fn.name = name;
    fn.cls = flag_attribute(die, DW_AT_external) ? 'e' : 's';
    Dwarf_Die result;
    const bool has_result = referenced_type(die, result);
    fn.type = type_string(has_result ? &result : nullptr, true, false, fn.uses).value_or("f-");
    const char* decl = dwarf_decl_file(die);
    fn.decl_file = decl ? decl : "";
    if (dwarf_decl_line(die, &fn.decl_line) != 0) fn.decl_line = 0;
    functions_.push_back(std::move(fn));
}

void Translator::add_variable(Dwarf_Die* die, const std::string& home) {
    Dwarf_Attribute attr;
    Dwarf_Op* ops = nullptr;
    size_t count = 0;
    if (!dwarf_attr(die, DW_AT_location, &attr) || dwarf_getlocation(&attr, &ops, &count) != 0 || count != 1 ||
        ops[0].atom != DW_OP_addr)
        return;  // on the stack, in registers, or optimised away
    auto place = place_of(ops[0].number, layout_.areas.size());
    if (!place) return;
    const ModuleLayout::Area& area = layout_.areas[place->area];
    // EEPROM addresses are no data addresses.
    if (area.name == "eeprom") return;
    const char* name = string_attribute(die, DW_AT_name);
    if (!is_word(name)) return;
    Variable v;
    v.area = place->area;
    v.offset = place->offset;
    v.name = name;
    v.cls = flag_attribute(die, DW_AT_external) ? 'e' : 's';
    v.path = home;
    Dwarf_Die type;
    if (!referenced_type(die, type)) return;
    // A leading "k" puts the symbol into flash, where everything that is not
    // in a RAM area lives.
    auto text = type_string(&type, false, !area.ram, v.uses);
    if (!text) return;
    v.type = *text;
    variables_.push_back(std::move(v));
}

bool is_transparent(int tag) {
    return tag == DW_TAG_typedef || tag == DW_TAG_const_type || tag == DW_TAG_volatile_type ||
           tag == DW_TAG_restrict_type || tag == DW_TAG_atomic_type;
}

std::optional<std::string> Translator::type_string(Dwarf_Die* type, bool function, bool flash,
                                                   std::vector<size_t>& uses) {
    std::vector<Step> steps;  // the outermost first
    if (function) steps.push_back({'f', "", false});
    Dwarf_Die current;
    bool present = type != nullptr;
    if (present) current = *type;
    std::string base;
    for (int guard = 0;; ++guard) {
        if (guard > MAX_DEPTH) return std::nullopt;  // a cycle of references
        bool is_const = false;
        while (present && is_transparent(dwarf_tag(&current))) {
            if (++guard > MAX_DEPTH) return std::nullopt;
            if (dwarf_tag(&current) == DW_TAG_const_type) is_const = true;
            present = referenced_type(&current, current);
        }
        if (!steps.empty()) steps.back().const_operand = is_const;
        if (!present) {
            base = "V";
            break;
        }
        const int tag = dwarf_tag(&current);
        if (tag == DW_TAG_pointer_type || tag == DW_TAG_reference_type || tag == DW_TAG_rvalue_reference_type) {
            steps.push_back({'p', "", false});
        } else if (tag == DW_TAG_subroutine_type) {
            steps.push_back({'f', "", false});
        } else if (tag == DW_TAG_array_type) {
            auto dimensions = array_dimensions(&current);
            if (!dimensions) return std::nullopt;
            steps.push_back({'A', *dimensions, false});
        } else if (tag == DW_TAG_base_type || tag == DW_TAG_enumeration_type) {
            auto letter = base_type(&current);
            if (!letter) return std::nullopt;
            base = *letter;
            break;
        } else if (tag == DW_TAG_structure_type || tag == DW_TAG_class_type || tag == DW_TAG_union_type) {
            const size_t id = structure(&current);
            uses.push_back(id);
            base = "S[" + structs_[id].tag + "]";
            break;
        } else {
            return std::nullopt;
        }
        present = referenced_type(&current, current);
    }
    if (steps.size() > MAX_DERIVATIONS) return std::nullopt;
    std::string out = flash ? "k" : "";
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
        out += step->kind;
        out += step->dimensions;
        // A function's result is never const in the grammar.
        if (step->const_operand && step->kind != 'f') out += 'k';
    }
    out += base;
    if (out.size() > MAX_TYPE) return std::nullopt;
    return out;
}

std::optional<std::string> Translator::base_type(Dwarf_Die* die) {
    const int size = dwarf_bytesize(die);
    if (dwarf_tag(die) == DW_TAG_enumeration_type) {
        // An enumeration is written as the integer that holds it.
        Dwarf_Die underlying;
        if (referenced_type(die, underlying) && dwarf_tag(&underlying) == DW_TAG_base_type)
            return base_type(&underlying);
        if (size == 1) return "C";
        if (size == 2) return "I";
        if (size == 4) return "L";
        return std::nullopt;
    }
    const uint64_t encoding = unsigned_attribute(die, DW_AT_encoding).value_or(0);
    const char* name = dwarf_diename(die);
    const bool is_short = name && std::strstr(name, "short");
    switch (encoding) {
        case DW_ATE_boolean:
            if (size == 1) return "c";
            break;
        case DW_ATE_signed_char:
        case DW_ATE_signed:
            if (size == 1) return "C";
            if (size == 2) return is_short ? "S" : "I";
            if (size == 4) return "L";
            break;
        case DW_ATE_unsigned_char:
        case DW_ATE_unsigned:
            if (size == 1) return "c";
            if (size == 2) return is_short ? "s" : "i";
            if (size == 4) return "l";
            break;
        case DW_ATE_float:
            if (size == 4) return "D";
            break;
        default: break;
    }
    return std::nullopt;
}

// "[size:dim:dim...]" of an array type with known bounds.
std::optional<std::string> Translator::array_dimensions(Dwarf_Die* die) {
    Dwarf_Word size = 0;
    if (dwarf_aggregate_size(die, &size) != 0 || size > 0xFFFF) return std::nullopt;
    std::string out = format("[%u", static_cast<unsigned>(size));
    int count = 0;
    Dwarf_Die child;
    int status = dwarf_child(die, &child);
    while (status == 0) {
        if (dwarf_tag(&child) == DW_TAG_subrange_type) {
            uint64_t length = 0;
            Dwarf_Attribute attr;
            Dwarf_Sword upper = 0;
            if (auto n = unsigned_attribute(&child, DW_AT_count)) {
                length = *n;
            } else if (dwarf_attr(&child, DW_AT_upper_bound, &attr) && read_bound(&attr, upper)) {
                const int64_t lower = static_cast<int64_t>(unsigned_attribute(&child, DW_AT_lower_bound).value_or(0));
                if (upper + 1 < lower) return std::nullopt;
                length = static_cast<uint64_t>(upper + 1 - lower);
            } else {
                return std::nullopt;  // no bound: an array of unknown size
            }
            if (length > 0xFFFF || ++count > 4) return std::nullopt;
            out += format(":%u", static_cast<unsigned>(length));
        }
        if (++entries_ > MAX_ENTRIES) return std::nullopt;
        Dwarf_Die next;
        status = dwarf_siblingof(&child, &next);
        child = next;
    }
    if (count == 0) return std::nullopt;
    return out + "]";
}

// The record of a structure or union, made the first time it is named. A
// declaration and the definition of the same tag share one record.
size_t Translator::structure(Dwarf_Die* die) {
    const Dwarf_Off key = dwarf_dieoffset(die);
    if (auto known = struct_by_die_.find(key); known != struct_by_die_.end()) return known->second;
    const bool declaration = flag_attribute(die, DW_AT_declaration);
    const char* name = dwarf_diename(die);
    size_t id = structs_.size();
    if (is_tag(name)) {
        auto same = struct_by_tag_.find(name);
        if (same != struct_by_tag_.end() && (declaration || !structs_[same->second].defined)) id = same->second;
    }
    if (id == structs_.size()) {
        StructDef s;
        s.is_struct = dwarf_tag(die) != DW_TAG_union_type;
        if (is_tag(name) && !struct_by_tag_.contains(name)) {
            s.tag = name;
            struct_by_tag_[name] = id;
        } else {
            s.tag = "." + std::to_string(++anonymous_);  // an unnamed structure
        }
        structs_.push_back(std::move(s));
    }
    struct_by_die_[key] = id;
    StructDef& s = structs_[id];
    if (!declaration && !s.defined) {
        s.defined = true;
        s.size = static_cast<uint64_t>(std::max(0, dwarf_bytesize(die)));
        s.die = *die;
    }
    return id;
}

// Fields are read after the walk, one structure after the other, so that a
// chain of nested structures never deepens the recursion.
void Translator::complete_structures() {
    for (size_t id = 0; id < structs_.size(); ++id) {
        if (!structs_[id].defined || structs_[id].fields_done) continue;
        structs_[id].fields_done = true;
        Dwarf_Die die = structs_[id].die;
        const bool in_struct = structs_[id].is_struct;
        Dwarf_Die member;
        int status = dwarf_child(&die, &member);
        while (status == 0) {
            if (++entries_ > MAX_ENTRIES) break;
            if (dwarf_tag(&member) == DW_TAG_member) {
                std::vector<size_t> uses;
                if (auto text = field(&member, in_struct, uses)) {
                    structs_[id].fields.push_back(*text);
                    structs_[id].uses.insert(structs_[id].uses.end(), uses.begin(), uses.end());
                }
            }
            Dwarf_Die next;
            status = dwarf_siblingof(&member, &next);
            member = next;
        }
    }
}

// "offset name type" of a member, or nothing when the grammar has no type for it.
std::optional<std::string> Translator::field(Dwarf_Die* member, bool in_struct, std::vector<size_t>& uses) {
    const char* name = dwarf_diename(member);
    // A static member of a C++ class lies elsewhere.
    if (!is_word(name) || flag_attribute(member, DW_AT_declaration)) return std::nullopt;
    uint64_t offset = 0;
    Dwarf_Attribute attr;
    if (in_struct && dwarf_attr(member, DW_AT_data_member_location, &attr)) {
        Dwarf_Word value = 0;
        Dwarf_Op* ops = nullptr;
        size_t count = 0;
        if (dwarf_formudata(&attr, &value) == 0) offset = value;
        else if (dwarf_getlocation(&attr, &ops, &count) == 0 && count == 1 && ops[0].atom == DW_OP_plus_uconst)
            offset = ops[0].number;
        else return std::nullopt;
    }
    const int bits = dwarf_bitsize(member);
    Dwarf_Die type;
    const bool has_type = referenced_type(member, type);
    std::string text;
    if (bits > 0) {
        // A bit field: COFF counts its bits from the low end of the unit at
        // the member's offset.
        int unit = dwarf_bytesize(member);
        if (unit <= 0 && has_type) unit = dwarf_bytesize(&type);
        if (unit <= 0 || unit > 4) return std::nullopt;
        int64_t low_bit = 0;
        const int from_top = dwarf_bitoffset(member);
        if (from_top >= 0) {
            low_bit = int64_t{unit} * 8 - from_top - bits;
        } else if (auto data_bit = unsigned_attribute(member, DW_AT_data_bit_offset)) {
            offset = *data_bit / (uint64_t(unit) * 8) * uint64_t(unit);
            low_bit = static_cast<int64_t>(*data_bit - offset * 8);
        }
        if (low_bit < 0 || low_bit + bits > 32) return std::nullopt;
        text = format("F[%d:%d]", static_cast<int>(low_bit), bits);
    } else {
        if (!has_type) return std::nullopt;
        auto t = type_string(&type, false, false, uses);
        if (!t) return std::nullopt;
        text = *t;
    }
    if (offset > 0xFFFF) return std::nullopt;
    return format("%u %s ", static_cast<unsigned>(offset), name) + text;
}

// Writes, as file-level records of the current file, the structures that
// `uses` names and those their fields name, unless written there already.
void Translator::emit_structures(std::string& out, std::set<size_t>& written, const std::vector<size_t>& uses) {
    std::vector<size_t> pending(uses.rbegin(), uses.rend());
    while (!pending.empty()) {
        const size_t id = pending.back();
        pending.pop_back();
        if (!written.insert(id).second) continue;
        const StructDef& s = structs_[id];
        out += format("d:%s %u ", s.is_struct ? "struct" : "union", static_cast<unsigned>(s.size)) + s.tag + "\n";
        for (const std::string& f : s.fields) out += "d:field " + f + "\n";
        pending.insert(pending.end(), s.uses.rbegin(), s.uses.rend());
    }
}

DebugLines Translator::write() {
    DebugLines out;
    out.after_area.assign(layout_.areas.size(), "");
    std::string current;       // the path of the last "file" line
    std::set<size_t> written;  // structures of the current file
    auto open_file = [&](std::string& text, const std::string& path) {
        text += "d:file " + path + "\n";
        current = path;
        written.clear();
    };
    for (size_t a = 0; a < layout_.areas.size(); ++a) {
        std::string& text = out.after_area[a];
        // Functions by source file; the main sources last, so that the
        // variables that follow find theirs current.
        std::vector<const Function*> fns;
        for (const Function& fn : functions_)
            if (fn.area == static_cast<int>(a)) fns.push_back(&fn);
        std::stable_sort(fns.begin(), fns.end(), [&](const Function* x, const Function* y) {
            const bool hx = homes_.contains(x->path), hy = homes_.contains(y->path);
            if (hx != hy) return hy;
            return x->path < y->path;
        });
        for (size_t i = 0; i < fns.size(); ++i) {
            const Function& fn = *fns[i];
            if (i == 0 || fn.path != fns[i - 1]->path) open_file(text, fn.path);
            emit_structures(text, written, fn.uses);
            text += "d:func " + std::string(1, fn.cls) + " " + fn.name + format(" %X ", fn.low) + fn.type + "\n";
            text += format("d:line FFFFFFFF %X\n", fn.low);
            for (const auto& [offset, line] : fn.lines) text += format("d:line %X %X\n", line, offset);
            text += format("d:line 0 %X\n", fn.high);
        }
        for (const Variable& v : variables_) {
            if (v.area != static_cast<int>(a)) continue;
            if (v.path != current) open_file(text, v.path);
            emit_structures(text, written, v.uses);
            text += "d:sym " + std::string(1, v.cls) + " " + v.name + format(" %X ", v.offset) + v.type + "\n";
        }
        // Every piece opens its own file: the records of a piece go with it
        // when the linker leaves it out (another module's copy of a group,
        // or a piece that dead-code removal drops).
        current.clear();
    }
    return out;
}

// The function symbols of the object by their place; a global one before a
// local one at the same place (of aliases, the first).
FunctionSymbols function_symbols(const ElfObject& obj, const ModuleLayout& layout) {
    FunctionSymbols by_place;
    for (size_t i = 1; i < obj.symbols.size(); ++i) {
        const ElfSymbol& s = obj.symbols[i];
        if (s.type != STT_FUNC || !is_word(s.name.c_str())) continue;
        auto place = layout.locate(static_cast<uint32_t>(i), 0);
        if (!place) continue;
        const uint32_t address = window_address(*place);
        const bool global = s.bind != STB_LOCAL;
        auto known = by_place.find(address);
        if (address == NOWHERE || (known != by_place.end() && (known->second.global || !global))) continue;
        by_place[address] = {s.name, s.size, global};
    }
    return by_place;
}

struct DwarfEnd {
    void operator()(Dwarf* d) const { dwarf_end(d); }
};

}  // namespace

DebugLines translate_debug_info(std::span<const uint8_t> bytes, const ElfObject& obj, const ModuleLayout& layout) {
    DebugLines none;
    none.after_area.assign(layout.areas.size(), "");
    const bool has_dwarf = std::any_of(obj.sections.begin(), obj.sections.end(),
                                       [](const ElfSection& s) { return s.name == ".debug_info"; });
    if (!has_dwarf) {
        if (std::any_of(obj.sections.begin(), obj.sections.end(),
                        [](const ElfSection& s) { return s.name == ".stab"; }))
            none.warnings.push_back("stabs debug information is not read: compile with -gdwarf-4");
        return none;
    }
    auto left_out = [&](const std::string& why) {
        none.warnings.push_back("debug information left out: " + why);
        return none;
    };
    std::vector<uint8_t> image(bytes.begin(), bytes.end());
    if (auto stop = relocate_debug_sections(image, obj, layout)) return left_out(*stop);
    ElfImage elf(std::move(image));
    if (!elf.elf()) return left_out(libelf_error());
    std::unique_ptr<Dwarf, DwarfEnd> dwarf(dwarf_begin_elf(elf.elf(), DWARF_C_READ, nullptr));
    if (!dwarf) return left_out(dwarf_errmsg(-1));
    Translator translator(dwarf.get(), layout, function_symbols(obj, layout));
    if (auto stop = translator.read()) return left_out(*stop);
    return translator.write();
}

}  // namespace qimport
