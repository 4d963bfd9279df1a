// Conversion of one ELF relocatable object into qlink's text object format.
//
// Steps: read the COMDAT groups; classify every section by name into an area
// (a group's sections into contributions of their own) or drop it; make every
// kept section a piece, a segment of its own, so that dead-code removal can
// keep or drop it alone, with the pieces of one contribution marked as
// following one another (an unchanged link lays them end to end, honouring
// their alignment, as one block); list the global symbols as S lines
// (definitions under their piece's A line, then absolute values, then
// references); translate every relocation into either a patch the importer
// makes itself (only inside one piece) or an item of an R line; cut each
// piece's bytes into T lines of at most 14 values so that no item is split.

#include "converter.h"

#include "avr/encodings.h"
#include "avr/object_lines.h"
#include "debug_lines.h"
#include "text_format.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace qimport {
namespace {

enum RelocType : uint32_t {
    R_AVR_NONE = 0,
    R_AVR_32 = 1,
    R_AVR_7_PCREL = 2,
    R_AVR_13_PCREL = 3,
    R_AVR_16 = 4,
    R_AVR_16_PM = 5,
    R_AVR_LO8_LDI = 6,
    R_AVR_HI8_LDI = 7,
    R_AVR_HH8_LDI = 8,
    R_AVR_LO8_LDI_NEG = 9,
    R_AVR_HI8_LDI_NEG = 10,
    R_AVR_HH8_LDI_NEG = 11,
    R_AVR_LO8_LDI_PM = 12,
    R_AVR_HI8_LDI_PM = 13,
    R_AVR_HH8_LDI_PM = 14,
    R_AVR_LO8_LDI_PM_NEG = 15,
    R_AVR_HI8_LDI_PM_NEG = 16,
    R_AVR_HH8_LDI_PM_NEG = 17,
    R_AVR_CALL = 18,
    R_AVR_LDI = 19,
    R_AVR_6 = 20,
    R_AVR_6_ADIW = 21,
    R_AVR_MS8_LDI = 22,
    R_AVR_MS8_LDI_NEG = 23,
    R_AVR_LO8_LDI_GS = 24,
    R_AVR_HI8_LDI_GS = 25,
    R_AVR_8 = 26,
    R_AVR_8_LO8 = 27,
    R_AVR_8_HI8 = 28,
    R_AVR_8_HLO8 = 29,
    R_AVR_DIFF8 = 30,
    R_AVR_DIFF16 = 31,
    R_AVR_DIFF32 = 32,
    R_AVR_LDS_STS_16 = 33,
    R_AVR_PORT6 = 34,
    R_AVR_PORT5 = 35,
    R_AVR_32_PCREL = 36,
};

const char* const relocation_names[] = {
    "R_AVR_NONE",
    "R_AVR_32",
    "R_AVR_7_PCREL",
    "R_AVR_13_PCREL",
    "R_AVR_16",
    "R_AVR_16_PM",
    "R_AVR_LO8_LDI",
    "R_AVR_HI8_LDI",
    "R_AVR_HH8_LDI",
    "R_AVR_LO8_LDI_NEG",
    "R_AVR_HI8_LDI_NEG",
    "R_AVR_HH8_LDI_NEG",
    "R_AVR_LO8_LDI_PM",
    "R_AVR_HI8_LDI_PM",
    "R_AVR_HH8_LDI_PM",
    "R_AVR_LO8_LDI_PM_NEG",
    "R_AVR_HI8_LDI_PM_NEG",
    "R_AVR_HH8_LDI_PM_NEG",
    "R_AVR_CALL",
    "R_AVR_LDI",
    "R_AVR_6",
    "R_AVR_6_ADIW",
    "R_AVR_MS8_LDI",
    "R_AVR_MS8_LDI_NEG",
    "R_AVR_LO8_LDI_GS",
    "R_AVR_HI8_LDI_GS",
    "R_AVR_8",
    "R_AVR_8_LO8",
    "R_AVR_8_HI8",
    "R_AVR_8_HLO8",
    "R_AVR_DIFF8",
    "R_AVR_DIFF16",
    "R_AVR_DIFF32",
    "R_AVR_LDS_STS_16",
    "R_AVR_PORT6",
    "R_AVR_PORT5",
    "R_AVR_32_PCREL",
};

// The mode bits of an LDI-class relocation, or nothing for other types.
std::optional<unsigned> immediate_mode(uint32_t type) {
    switch (type) {
        case R_AVR_LDI:
        case R_AVR_LO8_LDI: return R_IMM_LO;
        case R_AVR_HI8_LDI: return R_IMM_HI;
        case R_AVR_HH8_LDI: return R_IMM_LO | R_IMM_HH;
        case R_AVR_LO8_LDI_NEG: return R_IMM_LO | R_IMM_NEG;
        case R_AVR_HI8_LDI_NEG: return R_IMM_HI | R_IMM_NEG;
        case R_AVR_HH8_LDI_NEG: return R_IMM_LO | R_IMM_HH | R_IMM_NEG;
        case R_AVR_LO8_LDI_GS:  // and R_GS_STUB on devices above 128 KiB
        case R_AVR_LO8_LDI_PM: return R_IMM_LO | R_IMM_WORD;
        case R_AVR_HI8_LDI_GS:
        case R_AVR_HI8_LDI_PM: return R_IMM_HI | R_IMM_WORD;
        case R_AVR_HH8_LDI_PM: return R_IMM_LO | R_IMM_HH | R_IMM_WORD;
        case R_AVR_LO8_LDI_PM_NEG: return R_IMM_LO | R_IMM_WORD | R_IMM_NEG;
        case R_AVR_HI8_LDI_PM_NEG: return R_IMM_HI | R_IMM_WORD | R_IMM_NEG;
        case R_AVR_HH8_LDI_PM_NEG: return R_IMM_LO | R_IMM_HH | R_IMM_WORD | R_IMM_NEG;
        default: return std::nullopt;
    }
}

// The byte the linker selects for an immediate, in the same order it applies
// the bits: value = base + addend; halve; negate; select the byte.
uint8_t immediate_byte(int64_t value, unsigned mode) {
    if (mode & R_IMM_WORD) value /= 2;
    if (mode & R_IMM_NEG) value = -value;
    uint64_t v = static_cast<uint64_t>(value);
    if (mode & R_IMM_HH) return static_cast<uint8_t>(v >> 16);
    if (mode & R_IMM_HI) return static_cast<uint8_t>(v >> 8);
    return static_cast<uint8_t>(v);
}

// Text of one T or R line piece, formed in place: the T and R lines are most
// of a module's text, so they are written without a formatted print or a
// string append per value.
class HexLine {
public:
    // " " and v as "%02X" would print it: upper-case hex digits, at least two.
    void field(unsigned v) {
        static constexpr char digits[] = "0123456789ABCDEF";
        if (v < 0x100) {  // nearly every field: a byte
            text_[used_++] = ' ';
            text_[used_++] = digits[v >> 4];
            text_[used_++] = digits[v & 0xF];
            return;
        }
        char buf[12];
        int n = 0;
        do {
            buf[n++] = digits[v & 0xF];
            v >>= 4;
        } while (v != 0);
        if (n < 2) buf[n++] = '0';
        text_[used_++] = ' ';
        while (n > 0) text_[used_++] = buf[--n];
    }
    void put(const char* t) {
        while (*t) text_[used_++] = *t++;
    }
    void append_to(std::string& out) {
        out.append(text_, used_);
        used_ = 0;
    }

private:
    // A T line: its letter, 16 fields, the newline and "R 00 00" with two
    // fields; an R item: at most 6 fields. A field is at most 9 characters.
    char text_[1 + 18 * 9 + 16];
    size_t used_ = 0;
};

// v as "%0<min_digits>X" would print it.
void append_hex(std::string& out, unsigned v, int min_digits) {
    static constexpr char digits[] = "0123456789ABCDEF";
    char buf[12];
    char* end = buf + sizeof buf;
    char* p = end;
    do {
        *--p = digits[v & 0xF];
        v >>= 4;
    } while (v != 0);
    while (end - p < min_digits) *--p = '0';
    out.append(p, static_cast<size_t>(end - p));
}

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '$';
}

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

bool has_prefix_family(const std::string& s, const char* base) {
    // ".text" and ".text.<anything>", not ".textual"
    size_t n = std::char_traits<char>::length(base);
    return s.compare(0, n, base) == 0 && (s.size() == n || s[n] == '.');
}

bool valid_name(const std::string& name) {
    return !name.empty() && name.size() <= 128 && std::all_of(name.begin(), name.end(), is_name_char);
}

enum class Kind { Ignore, Drop, Text, Startup, Lit, Ctors, Dtors, Data, Bss, Noinit, Eeprom, Named, Refuse };

// Code of a start-up piece of the default library: it goes to "text" and runs
// on into the next piece, so it is laid last in the module's text.
constexpr const char* STARTUP_SECTION = ".qlink.startup";

Kind classify(const ElfSection& s) {
    if (s.type == SHT_NULL || s.type == SHT_SYMTAB || s.type == SHT_STRTAB || s.type == SHT_RELA || s.type == SHT_REL)
        return Kind::Ignore;
    if (s.name == STARTUP_SECTION) return Kind::Startup;
    if (starts_with(s.name, ".qlink.")) return Kind::Named;
    if (!(s.flags & SHF_ALLOC)) return Kind::Ignore;  // debug information, comments, notes
    if (has_prefix_family(s.name, ".text")) return Kind::Text;
    if (starts_with(s.name, ".progmem") || starts_with(s.name, ".jumptables")) return Kind::Lit;
    // Tables of constructors and destructors (word addresses), which the
    // start-up code runs.
    if (has_prefix_family(s.name, ".ctors")) return Kind::Ctors;
    if (has_prefix_family(s.name, ".dtors")) return Kind::Dtors;
    if (has_prefix_family(s.name, ".data") || has_prefix_family(s.name, ".rodata")) return Kind::Data;
    if (has_prefix_family(s.name, ".bss")) return Kind::Bss;
    if (has_prefix_family(s.name, ".noinit")) return Kind::Noinit;
    if (has_prefix_family(s.name, ".eeprom")) return Kind::Eeprom;
    // The start-up module does the work of these; fuse and signature bytes
    // are not part of the program image.
    if (starts_with(s.name, ".init") || starts_with(s.name, ".fini") || s.name == ".vectors" || s.name == ".fuse" ||
        s.name == ".lock" || s.name == ".signature" || s.name == ".user_signatures")
        return Kind::Drop;
    return Kind::Refuse;
}

struct Fixup {
    uint32_t offset = 0;   // first patched byte in the area
    uint32_t length = 0;   // bytes it covers
    uint32_t item_at = 0;  // the item's position relative to offset
    unsigned mode = 0;     // without R_SYMBOL
    bool symbol = false;
    uint32_t base = 0;        // symbol or area index within the module
    bool has_addend = false;  // immediates carry an addend word
    uint16_t addend = 0;
    bool extra = false;  // byte items carry the addend's high byte as a dropped value
    uint8_t extra_value = 0;
};

// One piece: the segment of one input section (or of one COMMON symbol).
struct OutArea {
    std::string name;   // the area
    std::string group;  // signature of the COMDAT group its sections belong to, or empty
    std::string piece;  // the section's name, when it is a qlink name
    unsigned flags = 0;
    bool continues = false;   // its code runs on into the next module's segment
    bool joins_next = false;  // the module's next piece of the same contribution follows it
    bool has_bytes = false;
    uint32_t align = 1;  // written for flash data, which dead-code removal may move
    uint32_t size = 0;
    std::vector<uint8_t> bytes;
    std::vector<Fixup> fixups;
};

// A module's contribution to one area (of one group, or of none): its pieces,
// laid end to end as one block when nothing is removed.
struct Contribution {
    std::string name;
    std::string group;
    unsigned flags = 0;
    bool has_bytes = false;
    std::vector<size_t> members;  // ELF sections, or ELF symbols for COMMON space
    bool common = false;          // the members from `first_common` on are COMMON symbols
    size_t first_common = 0;
};

struct Placement {
    bool kept = false;
    int byte_area = -1;  // the piece of the section's bytes
    int sym_area = -1;   // the piece its symbols are defined in (data for .data, else byte_area)
    uint32_t offset = 0;
};

constexpr unsigned AREA_RAM = 0x20;
constexpr uint32_t MAX_AREA_SIZE = 0xFFFF;

struct Target {
    enum { Symbol, Area, Absolute } kind = Absolute;
    uint32_t index = 0;  // symbol index (Symbol) or area (Area)
    int64_t offset = 0;  // offset in the area (Area) or the value (Absolute)
    int def_area = -1;   // for a symbol this module defines: its area and offset
    int64_t def_offset = 0;
};

class Converter {
public:
    Converter(const ElfObject& obj, std::string module) : obj_(obj), module_(std::move(module)) {}
    ConvertResult run(std::span<const uint8_t> bytes, const ConvertOptions& options);

private:
    int add_piece(const Contribution& c, uint32_t align, uint32_t size, uint32_t& laid, const char* what);
    void read_groups();
    void place_sections();
    void collect_symbols();
    void apply_relocations();
    void apply(const ElfSection& sec, const Placement& where, const ElfRelocation& r);
    Target resolve(const ElfSection& sec, const ElfRelocation& r);
    void add_fixup(int area, Fixup f, const ElfSection& sec, const ElfRelocation& r);
    [[noreturn]] static void refuse(const ElfSection& sec, const ElfRelocation& r, const std::string& why);
    std::string write_module();
    void write_lines(std::string& out, size_t area_index);
    ModuleLayout layout() const;

    const ElfObject& obj_;
    std::string module_;
    std::vector<OutArea> areas_;
    std::vector<Placement> placement_;
    std::vector<std::string> group_of_;  // per ELF section: its COMDAT group's signature, or empty
    size_t rel_section_ = 0;             // the section whose relocations are being applied
    std::vector<int> common_piece_;      // per ELF symbol: the piece of a COMMON symbol's space
    std::vector<std::string> warnings_;
    std::vector<std::string> debug_lines_;  // per area, written after its A and S lines
    bool call22_ = false;

    struct SLine {
        std::string name;
        char type;  // objfmt::SYMBOL_DEFINITION, SYMBOL_ABSOLUTE or SYMBOL_REFERENCE
        int area;   // for a definition
        uint32_t value;
        bool weak;  // written with the lower-case letter
    };
    std::vector<SLine> slines_;
    std::vector<int> symbol_index_;  // ELF symbol -> S line index, -1 when none
};

// The contribution of that area and group in the list, added when new.
size_t contribution_for(std::vector<Contribution>& list, const std::string& name, unsigned flags, bool has_bytes,
                        const std::string& group) {
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].name == name && list[i].group == group) return i;
    Contribution c;
    c.name = name;
    c.group = group;
    c.flags = flags;
    c.has_bytes = has_bytes;
    list.push_back(std::move(c));
    return list.size() - 1;
}

// Appends a piece of `size` bytes to the contribution laid so far (`laid`
// bytes): its start is aligned, and the padding goes to the end of the piece
// before it, so that every section starts its own piece.
int Converter::add_piece(const Contribution& c, uint32_t align, uint32_t size, uint32_t& laid, const char* what) {
    const uint64_t start = (uint64_t(laid) + align - 1) / align * align;
    if (start > laid && !areas_.empty() && areas_.back().name == c.name && areas_.back().group == c.group) {
        OutArea& before = areas_.back();
        before.size += static_cast<uint32_t>(start - laid);
        if (before.has_bytes) before.bytes.resize(before.size, 0);  // padding is 0: a NOP in code
        if (before.size > MAX_AREA_SIZE)
            throw ImportError(
                format("%s makes a piece of area '%s' larger than %u bytes", what, c.name.c_str(), MAX_AREA_SIZE));
    }
    if (size > MAX_AREA_SIZE)
        throw ImportError(
            format("%s is larger than the %u bytes a piece of area '%s' holds", what, MAX_AREA_SIZE, c.name.c_str()));
    OutArea a;
    a.name = c.name;
    a.group = c.group;
    a.flags = c.flags;
    a.has_bytes = c.has_bytes;
    a.size = size;
    if (a.has_bytes) a.bytes.assign(size, 0);
    laid = static_cast<uint32_t>(start + size);
    areas_.push_back(std::move(a));
    return static_cast<int>(areas_.size() - 1);
}

// A COMDAT group (an inline function, a template instance, a virtual table)
// is defined by every module that uses it, and the linker keeps only the
// first module's copy. Its sections therefore become segments of their own,
// marked with the group's signature.
void Converter::read_groups() {
    const auto& secs = obj_.sections;
    group_of_.assign(secs.size(), std::string());
    for (const ElfSection& g : secs) {
        if (g.type != SHT_GROUP) continue;
        if (g.bytes.size() % 4 != 0 || g.bytes.empty())
            throw ImportError(format("group section '%s' is not a list of section indexes", g.name.c_str()));
        auto word = [&](size_t k) {
            const uint8_t* b = g.bytes.data() + 4 * k;
            return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
        };
        if (!(word(0) & GRP_COMDAT)) continue;  // a plain group links like separate sections
        if (g.info == 0 || g.info >= obj_.symbols.size())
            throw ImportError(format("group section '%s' names no signature symbol", g.name.c_str()));
        // An assembler names a group without a symbol of its own by a section symbol.
        const ElfSymbol& key = obj_.symbols[g.info];
        const std::string& signature =
            key.type == STT_SECTION && key.shndx < secs.size() ? secs[key.shndx].name : key.name;
        if (signature.empty() || signature.size() > 128 ||
            !std::all_of(signature.begin(), signature.end(), is_name_char))
            throw ImportError(format("group signature '%s' is not a valid qlink name", signature.c_str()));
        for (size_t k = 1; k < g.bytes.size() / 4; ++k) {
            const uint32_t member = word(k);
            if (member == 0 || member >= secs.size())
                throw ImportError(
                    format("group section '%s' names section %u, which does not exist", g.name.c_str(), member));
            group_of_[member] = signature;
        }
    }
}

void Converter::place_sections() {
    const auto& secs = obj_.sections;
    placement_.assign(secs.size(), Placement{});

    // A section takes part when it has bytes, defines a symbol or is the
    // target of a relocation; the empty .text/.data/.bss every object has
    // would otherwise add empty areas to every module.
    std::vector<bool> used(secs.size(), false);
    std::vector<Kind> kinds(secs.size());
    for (size_t i = 0; i < secs.size(); ++i) kinds[i] = classify(secs[i]);
    for (const ElfSymbol& s : obj_.symbols)
        if (s.shndx != SHN_UNDEF && s.shndx < secs.size() && s.type != STT_SECTION && s.type != STT_FILE)
            used[s.shndx] = true;
    for (const auto& rs : obj_.relocations) {
        if (rs.section_index >= secs.size()) continue;
        Kind k = kinds[rs.section_index];
        if (k == Kind::Ignore || k == Kind::Drop) continue;
        for (const ElfRelocation& r : rs.entries) {
            const ElfSymbol& s = obj_.symbols[r.symbol];
            if (s.shndx != SHN_UNDEF && s.shndx < secs.size()) used[s.shndx] = true;
        }
    }

    // Start-up code runs on into the next module, so it comes last in "text".
    std::vector<size_t> order;
    for (size_t i = 0; i < secs.size(); ++i)
        if (kinds[i] != Kind::Startup) order.push_back(i);
    for (size_t i = 0; i < secs.size(); ++i)
        if (kinds[i] == Kind::Startup) order.push_back(i);

    // Which contribution each kept section joins, contributions in the order
    // of their first section (the order of the A lines before sections were
    // pieces, so that an unchanged link places every byte where it was).
    std::vector<Contribution> contributions;
    for (size_t i : order) {
        const ElfSection& s = secs[i];
        Kind k = kinds[i];
        if (k == Kind::Ignore) continue;
        if (k == Kind::Drop) {
            if (s.size > 0)
                warnings_.push_back(
                    format("section '%s' (%u bytes) dropped: the start-up code does its work", s.name.c_str(), s.size));
            continue;
        }
        if (k == Kind::Refuse)
            throw ImportError(format("section '%s' cannot be placed in any qlink area", s.name.c_str()));
        if (k != Kind::Named && s.size == 0 && !used[i]) continue;

        placement_[i].kept = true;
        const std::string& group = group_of_[i];
        auto join = [&](const std::string& name, unsigned flags, bool has_bytes) {
            contributions[contribution_for(contributions, name, flags, has_bytes, group)].members.push_back(i);
        };
        switch (k) {
            case Kind::Text:
            case Kind::Startup: join("text", 0, true); break;
            case Kind::Lit: join("lit", 0, true); break;
            case Kind::Ctors: join("ctors", 0, true); break;
            case Kind::Dtors: join("dtors", 0, true); break;
            case Kind::Data:
                join("idata", 0, true);
                join("data", AREA_RAM, false);
                break;
            case Kind::Bss: join("bss", AREA_RAM, false); break;
            case Kind::Noinit: join("noinit", AREA_RAM, false); break;
            case Kind::Eeprom: join("eeprom", 0, true); break;
            case Kind::Named: {
                std::string name = s.name.substr(7);
                if (name.empty() || name.size() > 128 || !std::all_of(name.begin(), name.end(), is_name_char))
                    throw ImportError(format("section '%s' names no valid area", s.name.c_str()));
                // The standard areas keep the attributes every converted module
                // gives them, or the linker would see conflicting flags.
                bool ram = s.type == SHT_NOBITS;
                for (const char* r : {"data", "bss", "noinit", "tail"})
                    if (name == r) ram = true;
                for (const char* f : {"text", "lit", "idata", "vector", "func_lit", "ctors", "dtors", "eeprom"})
                    if (name == f) ram = false;
                join(name, ram ? AREA_RAM : 0, !ram);
                break;
            }
            default: break;
        }
    }
    // COMMON symbols get their space at the end of this module's bss, a piece each.
    common_piece_.assign(obj_.symbols.size(), -1);
    for (size_t i = 1; i < obj_.symbols.size(); ++i) {
        if (obj_.symbols[i].shndx != SHN_COMMON) continue;
        Contribution& c = contributions[contribution_for(contributions, "bss", AREA_RAM, false, "")];
        if (!c.common) c.first_common = c.members.size();
        c.common = true;
        c.members.push_back(i);
    }

    // The pieces, contribution by contribution: one per section, aligned as
    // the section asks within its contribution.
    for (const Contribution& c : contributions) {
        uint32_t laid = 0;
        const size_t first_piece = areas_.size();
        for (size_t m = 0; m < c.members.size(); ++m) {
            const size_t i = c.members[m];
            if (c.common && m >= c.first_common) {
                const ElfSymbol& sym = obj_.symbols[i];
                const std::string what = format("common symbol '%s'", sym.name.c_str());
                common_piece_[i] = add_piece(c, std::clamp<uint32_t>(sym.value, 1, 256), sym.size, laid, what.c_str());
                areas_[common_piece_[i]].piece = valid_name(sym.name) ? sym.name : std::string();
                continue;
            }
            const ElfSection& s = secs[i];
            uint32_t align = std::max<uint32_t>(1, s.addralign);
            if ((align & (align - 1)) != 0 || align > 256)
                throw ImportError(
                    format("section '%s' has alignment %u, which qlink cannot keep", s.name.c_str(), s.addralign));
            const std::string what = format("section '%s'", s.name.c_str());
            const int piece = add_piece(c, align, s.size, laid, what.c_str());
            OutArea& a = areas_[piece];
            a.piece = valid_name(s.name) ? s.name : std::string();
            a.continues = classify(s) == Kind::Startup;
            // Flash data may need its alignment where pieces move (a switch
            // table of RJMPs in "lit"); code is even in every piece, and RAM
            // data (with its initial values) needs none on the AVR.
            if (a.has_bytes && c.name != "text" && c.name != "idata" && c.name != "eeprom") a.align = align;
            Placement& p = placement_[i];
            if (classify(s) == Kind::Data && c.name == "data") {
                p.sym_area = piece;  // the RAM side; the bytes went to idata
                continue;
            }
            p.byte_area = piece;
            if (a.has_bytes) {
                if (s.type != SHT_NOBITS) std::copy(s.bytes.begin(), s.bytes.end(), a.bytes.begin());
            } else if (s.type != SHT_NOBITS &&
                       std::any_of(s.bytes.begin(), s.bytes.end(), [](uint8_t b) { return b != 0; })) {
                throw ImportError(format("section '%s' holds initial values but goes to area '%s', which has none",
                                         s.name.c_str(), a.name.c_str()));
            }
        }
        if (areas_.size() == first_piece) continue;
        for (size_t k = first_piece; k + 1 < areas_.size(); ++k) areas_[k].joins_next = true;
        // Flash areas keep even sizes so that every module's contribution
        // starts on a word boundary (code and word tables need it).
        OutArea& last = areas_.back();
        if ((c.name == "text" || c.name == "lit" || c.name == "idata") && (laid & 1)) {
            last.size += 1;
            last.bytes.resize(last.size, 0);
        }
    }
    for (Placement& p : placement_)
        if (p.kept && p.sym_area < 0) p.sym_area = p.byte_area;
    // The RAM image of the initial values follows the size of its flash copy.
    for (const Placement& p : placement_)
        if (p.kept && p.sym_area != p.byte_area) areas_[p.sym_area].size = areas_[p.byte_area].size;
}

void Converter::collect_symbols() {
    const auto& syms = obj_.symbols;
    symbol_index_.assign(syms.size(), -1);
    std::vector<SLine> defs, abs, refs;
    std::vector<size_t> def_elf, abs_elf, ref_elf;
    for (size_t i = 1; i < syms.size(); ++i) {
        const ElfSymbol& s = syms[i];
        if (s.bind == STB_LOCAL || s.type == STT_SECTION || s.type == STT_FILE) continue;
        if (!valid_name(s.name))
            throw ImportError(
                format("symbol '%s' is not a valid qlink name (letters, digits, '_', '.', '$', "
                       "at most 128 characters)",
                       s.name.c_str()));
        const bool weak = s.bind == STB_WEAK;
        if (s.shndx == SHN_UNDEF) {
            refs.push_back({s.name, objfmt::SYMBOL_REFERENCE, -1, 0, weak});
            ref_elf.push_back(i);
        } else if (s.shndx == SHN_ABS) {
            abs.push_back({s.name, objfmt::SYMBOL_ABSOLUTE, -1, s.value, weak});
            abs_elf.push_back(i);
        } else if (s.shndx == SHN_COMMON) {
            defs.push_back({s.name, objfmt::SYMBOL_DEFINITION, common_piece_[i], 0, weak});
            def_elf.push_back(i);
        } else if (s.shndx >= SHN_LORESERVE) {
            throw ImportError(format("symbol '%s' has the special section index 0x%x", s.name.c_str(), s.shndx));
        } else if (placement_[s.shndx].kept) {
            const Placement& p = placement_[s.shndx];
            defs.push_back({s.name, objfmt::SYMBOL_DEFINITION, p.sym_area, p.offset + s.value, weak});
            def_elf.push_back(i);
        }
        // a global of a dropped section is not defined here
    }
    // Definitions follow the A line of their area, so they are grouped by area.
    for (size_t a = 0; a < areas_.size(); ++a)
        for (size_t k = 0; k < defs.size(); ++k)
            if (defs[k].area == static_cast<int>(a)) {
                symbol_index_[def_elf[k]] = static_cast<int>(slines_.size());
                slines_.push_back(defs[k]);
            }
    for (size_t k = 0; k < abs.size(); ++k) {
        symbol_index_[abs_elf[k]] = static_cast<int>(slines_.size());
        slines_.push_back(abs[k]);
    }
    for (size_t k = 0; k < refs.size(); ++k) {
        symbol_index_[ref_elf[k]] = static_cast<int>(slines_.size());
        slines_.push_back(refs[k]);
    }
}

void Converter::refuse(const ElfSection& sec, const ElfRelocation& r, const std::string& why) {
    throw ImportError(format("section '%s' offset 0x%x: relocation type %s (%u) %s", sec.name.c_str(), r.offset,
                             relocation_type_name(r.type).c_str(), r.type, why.c_str()));
}

Target Converter::resolve(const ElfSection& sec, const ElfRelocation& r) {
    Target t;
    if (r.symbol == 0) return t;  // no symbol: the addend is the absolute value
    const ElfSymbol& s = obj_.symbols[r.symbol];
    if (s.shndx == SHN_ABS) {
        t.offset = s.value;
        return t;
    }
    if (symbol_index_[r.symbol] >= 0) {
        t.kind = Target::Symbol;
        t.index = static_cast<uint32_t>(symbol_index_[r.symbol]);
        // A weak definition may be replaced by another module's: only a strong
        // one lies at a distance the importer may fix.
        if (s.bind != STB_WEAK && s.shndx != SHN_UNDEF && s.shndx < placement_.size() && placement_[s.shndx].kept) {
            t.def_area = placement_[s.shndx].sym_area;
            t.def_offset = int64_t(placement_[s.shndx].offset) + s.value;
        }
        return t;
    }
    if (s.shndx == SHN_UNDEF) refuse(sec, r, format("refers to the undefined local symbol '%s'", s.name.c_str()));
    if (s.shndx >= SHN_LORESERVE || s.shndx >= placement_.size())
        refuse(sec, r, format("refers to symbol '%s' with section index 0x%x", s.name.c_str(), s.shndx));
    const Placement& p = placement_[s.shndx];
    if (!p.kept)
        refuse(sec, r,
               format("refers to symbol '%s' in the dropped section '%s'", s.name.c_str(),
                      obj_.sections[s.shndx].name.c_str()));
    // Another module's copy of a group may be the one linked: code outside the
    // group can reach it only through its global symbols.
    const std::string& group = group_of_[s.shndx];
    if (!group.empty() && group != group_of_[rel_section_])
        refuse(sec, r, format("refers into the COMDAT group '%s' from outside it", group.c_str()));
    t.kind = Target::Area;
    t.index = static_cast<uint32_t>(p.sym_area);
    t.offset = int64_t(p.offset) + (s.type == STT_SECTION ? 0 : s.value);
    return t;
}

void Converter::add_fixup(int area, Fixup f, const ElfSection& sec, const ElfRelocation& r) {
    auto& list = areas_[area].fixups;
    for (const Fixup& other : list)
        if (f.offset < other.offset + other.length && other.offset < f.offset + f.length)
            refuse(sec, r, "overlaps another relocation");
    list.push_back(f);
}

uint16_t get16(const std::vector<uint8_t>& b, uint32_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
void put16(std::vector<uint8_t>& b, uint32_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// The 22-bit word address of JMP and CALL: bits 16 to 21 in the first word
// (bit 16 at bit 0, bits 17 to 21 at bits 4 to 8), bits 0 to 15 in the second.
void put_call_address(std::vector<uint8_t>& b, uint32_t at, uint32_t k) {
    put16(b, at, avr::long_first_word(static_cast<uint16_t>(get16(b, at)), k));
    put16(b, at + 2, avr::long_second_word(k));
}

void put_immediate(std::vector<uint8_t>& b, uint32_t at, uint8_t v) {
    put16(b, at, avr::with_immediate(static_cast<uint16_t>(get16(b, at)), v));
}

void Converter::apply(const ElfSection& sec, const Placement& where, const ElfRelocation& r) {
    uint32_t width;
    switch (r.type) {
        case R_AVR_NONE: return;
        case R_AVR_CALL: width = 4; break;
        case R_AVR_8:
        case R_AVR_8_LO8: width = 1; break;
        case R_AVR_7_PCREL:
        case R_AVR_13_PCREL:
        case R_AVR_16:
        case R_AVR_16_PM:
        case R_AVR_LDS_STS_16: width = 2; break;
        default:
            if (!immediate_mode(r.type)) refuse(sec, r, "is not supported by qlink's object format");
            width = 2;
            break;
    }
    if (uint64_t(r.offset) + width > sec.size) refuse(sec, r, "patches bytes beyond the end of its section");

    const int area = where.byte_area;
    OutArea& a = areas_[area];
    if (!a.has_bytes) refuse(sec, r, format("patches area '%s', which holds no bytes", a.name.c_str()));
    const uint32_t at = where.offset + r.offset;
    auto& bytes = a.bytes;
    const Target t = resolve(sec, r);
    const int64_t e = int64_t(r.addend) + (t.kind == Target::Symbol ? 0 : t.offset);

    Fixup f;
    f.offset = at;
    f.length = width;
    f.symbol = t.kind == Target::Symbol;
    f.base = t.index;
    auto need = [&](bool ok, const char* why) {
        if (!ok) refuse(sec, r, why);
    };

    switch (r.type) {
        case R_AVR_7_PCREL:
        case R_AVR_13_PCREL: {
            const bool seven = r.type == R_AVR_7_PCREL;
            // A target in this module's own contribution to the same area lies at
            // a fixed distance: the importer encodes the displacement itself.
            std::optional<int64_t> local;
            if (t.kind == Target::Area && static_cast<int>(t.index) == area) local = t.offset + r.addend;
            if (t.kind == Target::Symbol && t.def_area == area) local = t.def_offset + r.addend;
            if (local) {
                int64_t disp = *local - (int64_t(at) + 2);
                need(disp % 2 == 0, "has an odd displacement");
                disp /= 2;
                uint32_t x = get16(bytes, at);
                if (seven) {
                    need(disp >= -64 && disp <= 63, "branch displacement out of range");
                    put16(bytes, at, (x & 0xFC07) | ((static_cast<uint32_t>(disp) << 3) & 0x03F8));
                    return;
                }
                if (avr::relative_in_reach(disp)) {
                    put16(bytes, at, avr::encode_relative(static_cast<uint16_t>(x & avr::RELATIVE_OPCODE_MASK), disp));
                    return;
                }
                // Beyond reach inside the module: the linker decides, since only
                // it knows whether the jump may wrap around an 8 KiB flash.
            }
            need(!seven, "is a PC-relative branch across sections, which qlink's object format cannot express");
            need(t.kind != Target::Absolute, "is a PC-relative reference to an absolute address");
            need(e % 2 == 0 && e >= 0 && e / 2 <= avr::RELATIVE_FIELD_MASK,
                 "has an addend that the 12-bit jump field cannot hold");
            put16(bytes, at,
                  avr::encode_relative(static_cast<uint16_t>(get16(bytes, at) & avr::RELATIVE_OPCODE_MASK), e / 2));
            f.mode = R_RJMP12;
            break;
        }
        case R_AVR_16:
            need(e >= -0x8000 && e <= 0xFFFF, "value does not fit in 16 bits");
            put16(bytes, at, static_cast<uint32_t>(e) & 0xFFFF);
            if (t.kind == Target::Absolute) return;
            f.mode = 0;
            break;
        case R_AVR_16_PM:
            need(e % 2 == 0, "has an odd code address");
            need(e / 2 >= -0x8000 && e / 2 <= 0xFFFF, "word address does not fit in 16 bits");
            if (call22_ && t.kind != Target::Absolute) {
                // Above 128 KiB a word address may need a jump stub (gs()): the
                // linker decides, from the target in the item's addend word.
                need(e >= 0 && e <= 0xFFFF, "has an addend that the jump stub item cannot hold");
                put16(bytes, at, 0);
                f.mode = R_WORDADR | R_GS_STUB;
                f.has_addend = true;
                f.addend = static_cast<uint16_t>(e);
                break;
            }
            put16(bytes, at, static_cast<uint32_t>(e / 2) & 0xFFFF);
            if (t.kind == Target::Absolute) return;
            f.mode = R_WORDADR;
            break;
        case R_AVR_CALL:
            need(e % 2 == 0 && e >= 0, "has an odd or negative code address");
            need(e / 2 <= (call22_ || t.kind == Target::Absolute ? avr::LONG_ADDRESS_MASK : 0xFFFF),
                 "word address does not fit in the call field");
            put_call_address(bytes, at, static_cast<uint32_t>(e / 2));
            if (t.kind == Target::Absolute) return;
            if (call22_) {
                f.mode = R_CALL22;
            } else {
                f.mode = R_WORDADR;
                f.item_at = 2;
            }
            break;
        case R_AVR_LDS_STS_16: {
            // The reduced core's one-word LDS/STS: a 7-bit field for the data
            // addresses 0x40 to 0xBF.
            const uint16_t insn = get16(bytes, at);
            if (t.kind == Target::Absolute) {
                need(e >= avr::TINY_LDS_FIRST && e <= avr::TINY_LDS_LAST,
                     "data address out of reach of the reduced core's LDS/STS");
                put16(bytes, at, avr::with_tiny_lds_address(insn, static_cast<uint32_t>(e)));
                return;
            }
            need(e >= -0x8000 && e <= 0xFFFF, "addend does not fit in 16 bits");
            put16(bytes, at, avr::with_tiny_lds_address(insn, 0));
            f.mode = R_TINY_LDS;
            f.has_addend = true;
            f.addend = static_cast<uint16_t>(e);
            break;
        }
        case R_AVR_8:
        case R_AVR_8_LO8:
            need(e >= -0x8000 && e <= 0xFFFF, "value does not fit in 16 bits");
            bytes[at] = static_cast<uint8_t>(e);
            if (t.kind == Target::Absolute) return;
            f.mode = R_ONEBYTE | R_BYT2;
            f.extra = true;
            f.extra_value = static_cast<uint8_t>(e >> 8);
            break;
        default: {
            const unsigned mode = *immediate_mode(r.type);
            need(!(mode & R_IMM_WORD) || e % 2 == 0, "has an odd code address");
            if (t.kind == Target::Absolute) {
                put_immediate(bytes, at, immediate_byte(e, mode));
                return;
            }
            // The addend word is 16 bits; halving and bits 16 to 23 would see the
            // borrow of a negative addend, so those must be non-negative.
            need(!(mode & (R_IMM_WORD | R_IMM_HH)) || e >= 0, "has a negative addend with a word or hh8 selection");
            need(e >= -0x8000 && e <= 0xFFFF, "addend does not fit in 16 bits");
            put_immediate(bytes, at, 0);
            f.mode = mode;
            // gs() above 128 KiB: the linker may point it at a jump stub.
            if (call22_ && (r.type == R_AVR_LO8_LDI_GS || r.type == R_AVR_HI8_LDI_GS)) f.mode |= R_GS_STUB;
            f.has_addend = true;
            f.addend = static_cast<uint16_t>(e);
            break;
        }
    }
    add_fixup(area, f, sec, r);
}

void Converter::apply_relocations() {
    for (const auto& rs : obj_.relocations) {
        const ElfSection& sec = obj_.sections[rs.section_index];
        const Placement& where = placement_[rs.section_index];
        if (!where.kept) continue;  // relocations of debug and dropped sections
        rel_section_ = rs.section_index;
        for (const ElfRelocation& r : rs.entries) apply(sec, where, r);
    }
}

void Converter::write_lines(std::string& out, size_t area_index) {
    OutArea& a = areas_[area_index];
    if (!a.has_bytes || a.size == 0) return;
    std::sort(a.fixups.begin(), a.fixups.end(), [](const Fixup& x, const Fixup& y) { return x.offset < y.offset; });

    constexpr size_t MAX_VALUES = 14;  // a T line holds 16 values, two of them its address
    std::vector<uint8_t> values;
    std::string items;
    uint32_t line_start = 0;
    auto flush = [&](uint32_t next_start) {
        if (!values.empty()) {
            HexLine line;
            line.put("T");
            line.field(line_start & 0xFF);
            line.field((line_start >> 8) & 0xFF);
            for (uint8_t v : values) line.field(v);
            line.put("\nR 00 00");
            line.field(unsigned(area_index & 0xFF));
            line.field(unsigned(area_index >> 8));
            line.append_to(out);
            out += items;
            out += '\n';
        }
        values.clear();
        items.clear();
        line_start = next_start;
    };

    size_t next = 0;
    uint32_t pos = 0;
    while (pos < a.size) {
        if (next < a.fixups.size() && a.fixups[next].offset == pos) {
            const Fixup& f = a.fixups[next++];
            size_t count = f.length + (f.extra ? 1 : 0);
            if (values.size() + count > MAX_VALUES) flush(pos);
            size_t p = 2 + values.size() + f.item_at;
            unsigned mode = f.mode | (f.symbol ? unsigned{R_SYMBOL} : 0u);
            HexLine item;
            for (unsigned field : {mode, unsigned(p), unsigned(f.base & 0xFF), unsigned((f.base >> 8) & 0xFF)})
                item.field(field);
            if (f.has_addend)
                for (unsigned field : {unsigned(f.addend & 0xFF), unsigned(f.addend >> 8)}) item.field(field);
            item.append_to(items);
            for (uint32_t k = 0; k < f.length; ++k) {
                values.push_back(a.bytes[pos + k]);
                if (k == 0 && f.extra) values.push_back(f.extra_value);
            }
            pos += f.length;
            continue;
        }
        if (values.size() + 1 > MAX_VALUES) flush(pos);
        values.push_back(a.bytes[pos++]);
    }
    flush(pos);
}

std::string Converter::write_module() {
    std::string out;
    // About three characters per byte and a line per symbol: one allocation.
    size_t bytes = 0;
    for (const OutArea& area : areas_) bytes += area.has_bytes ? area.size : 0;
    out.reserve(64 + 4 * bytes + 48 * (areas_.size() + slines_.size()));
    out += "XL\nH ";
    append_hex(out, unsigned(areas_.size()), 1);
    out += " areas ";
    append_hex(out, unsigned(slines_.size()), 1);
    out += " global symbols\nM " + module_ + "\n";
    // "S name Def0012": the type word, then the value in at least four digits.
    auto symbol_line = [&out](const SLine& s, const char* type, unsigned value) {
        out += "S ";
        out += s.name;
        out += ' ';
        out += type;
        append_hex(out, value, 4);
        out += '\n';
    };
    for (size_t a = 0; a < areas_.size(); ++a) {
        const OutArea& area = areas_[a];
        const unsigned flags =
            area.flags | (area.continues ? objfmt::SEGMENT_CONTINUES : 0u) |
            (area.group.empty() ? 0u : objfmt::SEGMENT_GROUP) | (area.joins_next ? objfmt::SEGMENT_JOINS_NEXT : 0u) |
            (area.piece.empty() ? 0u : objfmt::SEGMENT_NAMED) | (area.align > 1 ? objfmt::SEGMENT_ALIGNED : 0u);
        out += "A ";
        out += area.name;
        out += " size ";
        append_hex(out, area.size, 1);
        out += " flags ";
        append_hex(out, flags, 1);
        if (!area.group.empty()) out += " group " + area.group;
        if (!area.piece.empty()) out += " piece " + area.piece;
        if (area.align > 1) out += format(" align %X", area.align);
        out += "\n";
        for (const SLine& s : slines_)
            if (s.type == objfmt::SYMBOL_DEFINITION && s.area == static_cast<int>(a))
                symbol_line(s, s.weak ? "def" : "Def", s.value);
        if (a < debug_lines_.size()) out += debug_lines_[a];
    }
    for (const SLine& s : slines_)
        if (s.type == objfmt::SYMBOL_ABSOLUTE) symbol_line(s, s.weak ? "equ" : "Equ", s.value);
    for (const SLine& s : slines_)
        if (s.type == objfmt::SYMBOL_REFERENCE) symbol_line(s, s.weak ? "ref" : "Ref", 0);
    for (size_t a = 0; a < areas_.size(); ++a) write_lines(out, a);
    return out;
}

// Where the debug information's addresses land: the place of a symbol as
// the relocations see it.
ModuleLayout Converter::layout() const {
    ModuleLayout l;
    for (const OutArea& a : areas_) l.areas.push_back({a.name, (a.flags & AREA_RAM) != 0});
    l.locate = [this](uint32_t symbol, int64_t addend) -> std::optional<ModulePlace> {
        if (symbol == 0 || symbol >= obj_.symbols.size()) return std::nullopt;
        const ElfSymbol& s = obj_.symbols[symbol];
        int64_t offset = 0;
        int area = -1;
        if (s.shndx == SHN_COMMON) {
            // place_sections gave every COMMON symbol a piece of "bss".
            area = common_piece_[symbol];
        } else if (s.shndx != SHN_UNDEF && s.shndx < placement_.size() && placement_[s.shndx].kept) {
            area = placement_[s.shndx].sym_area;
            offset = int64_t{placement_[s.shndx].offset} + (s.type == STT_SECTION ? 0 : s.value);
        }
        offset += addend;
        if (area < 0 || offset < 0 || offset > MAX_AREA_SIZE) return std::nullopt;
        return ModulePlace{area, static_cast<uint32_t>(offset)};
    };
    return l;
}

ConvertResult Converter::run(std::span<const uint8_t> bytes, const ConvertOptions& options) {
    const uint32_t arch = obj_.flags & uint32_t{EF_AVR_ARCH_MASK};
    // Devices above 128 KiB need all 22 bits of a CALL's word address.
    call22_ = arch == 6 || arch == 106 || arch == 107;
    read_groups();
    place_sections();
    collect_symbols();
    apply_relocations();
    if (options.debug_lines) {
        DebugLines d = translate_debug_info(bytes, obj_, layout());
        debug_lines_ = std::move(d.after_area);
        warnings_.insert(warnings_.end(), d.warnings.begin(), d.warnings.end());
    }
    ConvertResult result;
    result.text = write_module();
    result.warnings = std::move(warnings_);
    return result;
}

}  // namespace

std::string relocation_type_name(uint32_t type) {
    if (type < sizeof relocation_names / sizeof relocation_names[0]) return relocation_names[type];
    return "unknown";
}

std::string module_name_for(const std::string& file_name) {
    std::string base =
        file_name.substr(file_name.find_last_of('/') == std::string::npos ? 0 : file_name.find_last_of('/') + 1);
    if (base.size() > 2 && base.compare(base.size() - 2, 2, ".o") == 0) base.resize(base.size() - 2);
    for (char& c : base)
        if (!is_name_char(c)) c = '_';
    if (base.empty()) base = "module";
    if (base.size() > 128) base.resize(128);
    return base;
}

ConvertResult convert_object(std::span<const uint8_t> bytes, const std::string& module_name,
                             const ConvertOptions& options) {
    ElfObject obj = read_elf_object(bytes);
    return Converter(obj, module_name).run(bytes, options);
}

}  // namespace qimport
