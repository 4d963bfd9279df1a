// Layout of what DwarfBuilder writes: one compilation unit of version 2 with
// an abbreviation per entry, entries in depth-first order; one line program
// with the files and one sequence per section.

#include "dwarf_builder.h"

namespace {

// The relocation type used for each address in the debug sections. The four bytes at the address
// stay 0, and symbol and addend are kept in the relocation itself.
constexpr uint32_t R_AVR_32 = 1;

void put8(std::vector<uint8_t>& b, uint64_t v) { b.push_back(static_cast<uint8_t>(v)); }
// Low byte first: 0x1234 becomes 34 12. put32 builds on this, so all fixed-size numbers are
// little-endian.
void put16(std::vector<uint8_t>& b, uint64_t v) {
    put8(b, v);
    put8(b, v >> 8);
}
void put32(std::vector<uint8_t>& b, uint64_t v) {
    put16(b, v);
    put16(b, v >> 16);
}
// Overwrites four bytes that must already be there; used for lengths that are known only once the
// rest has been written.
void patch32(std::vector<uint8_t>& b, size_t at, uint64_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// Seven bits per byte, lowest first, with the top bit set while more follow: 300 becomes AC 02.
// The loop tests at its end so that 0 still gives one byte.
void uleb(std::vector<uint8_t>& b, uint64_t v) {
    do {
        uint8_t byte = v & 0x7F;
        v >>= 7;
        put8(b, byte | (v ? 0x80 : 0));
    } while (v);
}
// Stops only when bit 6 of the last byte agrees with the sign, as the reader extends that bit. So
// 64 needs two bytes, C0 00, while -5 fits into one, 7B.
void sleb(std::vector<uint8_t>& b, int64_t v) {
    for (;;) {
        uint8_t byte = v & 0x7F;
        v >>= 7;
        bool done = (v == 0 && !(byte & 0x40)) || (v == -1 && (byte & 0x40));
        put8(b, byte | (done ? 0 : 0x80));
        if (done) return;
    }
}
void put_string(std::vector<uint8_t>& b, const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    put8(b, 0);
}

// Must agree byte for byte with what add_to writes for each form. The offsets of all later entries
// are summed from these sizes, so a difference would make references point into the middle of an
// entry.
size_t attribute_size(const DwarfBuilder::Attribute& a) {
    switch (a.form) {
        case 0x08: return a.text.size() + 1;
        case 0x0c:
        case 0x0b: return 1;
        case 0x0a: return 1 + 5;
        default: return 4;  // addr, data4, ref4
    }
}

// A place to be patched, counted from the start of its section. These are collected while the
// bytes are written, because the section they belong to does not exist until later.
struct Relocation {
    size_t offset;
    uint32_t symbol;
    int32_t addend;
};

}  // namespace

DwarfBuilder::DwarfBuilder(const std::string& unit_name, const std::string& comp_dir) {
    // Has to be the first entry: the other methods use index 0 as the parent of what they add.
    int unit = entry(-1, 0x11);  // DW_TAG_compile_unit
    string(unit, 0x03, unit_name);
    string(unit, 0x1b, comp_dir);
    data(unit, 0x10, 0);     // DW_AT_stmt_list: the only line program
    data1(unit, 0x13, 0x1);  // DW_AT_language: C89
    files.push_back(unit_name);
}

int DwarfBuilder::base_type(const std::string& name, unsigned encoding, unsigned size) {
    int e = entry(0, 0x24);
    string(e, 0x03, name);
    data(e, 0x3e, encoding);
    data(e, 0x0b, size);
    return e;
}

// start and end are both offsets from the symbol, and each becomes an address with its own
// relocation; the end is not a length. A negative type or a declaration line of 0 leaves that
// attribute out.
int DwarfBuilder::function(const std::string& name, bool external, uint32_t symbol, int32_t start, int32_t end,
                           int type, unsigned decl_line, unsigned decl_file) {
    int e = entry(0, 0x2e);
    string(e, 0x03, name);
    if (external) flag(e, 0x3f);
    data1(e, 0x3a, static_cast<uint8_t>(decl_file));
    if (decl_line) data(e, 0x3b, decl_line);  // DW_AT_decl_line
    if (type >= 0) ref(e, 0x49, type);
    address(e, 0x11, symbol, start);
    address(e, 0x12, symbol, end);
    return e;
}

int DwarfBuilder::variable(const std::string& name, bool external, int type, uint32_t symbol, int32_t offset) {
    int e = entry(0, 0x34);
    string(e, 0x03, name);
    if (external) flag(e, 0x3f);
    ref(e, 0x49, type);
    location(e, symbol, offset);
    return e;
}

// Works in passes: the entries get their offsets first, since a reference may point forward to one
// not yet written, then the abbreviations, entries and line program are produced, and the sections
// and relocations are added at the end.
void DwarfBuilder::add_to(ElfBuilder& b) const {
    const size_t n = entries.size();
    std::vector<std::vector<int>> children(n);
    // Skips the unit, whose parent is -1. Siblings keep the order in which they were created.
    for (size_t i = 1; i < n; ++i) children[entries[i].parent].push_back(static_cast<int>(i));

    // Offsets from the start of the unit, in depth-first order.
    std::vector<size_t> offset(n);
    // The size of the unit's header: 4 for the length, 2 for the version, 4 for the abbreviation
    // offset and 1 for the address size.
    size_t at = 11;
    auto lay = [&](auto&& self, int e) -> void {
        offset[e] = at;
        at += 1;  // abbreviation code, below 128
        for (const Attribute& a : entries[e].attributes) at += attribute_size(a);
        for (int c : children[e]) self(self, c);
        if (!children[e].empty()) at += 1;
    };
    lay(lay, 0);

    std::vector<uint8_t> abbrev;
    for (size_t e = 0; e < n; ++e) {
        // Codes start at 1 because 0 marks an end. Each code is written as a single byte in the
        // entries, which limits a unit to 127 of them.
        uleb(abbrev, e + 1);
        uleb(abbrev, entries[e].tag);
        put8(abbrev, children[e].empty() ? 0 : 1);
        for (const Attribute& a : entries[e].attributes) {
            uleb(abbrev, a.name);
            uleb(abbrev, a.form);
        }
        put16(abbrev, 0);
    }
    put8(abbrev, 0);

    std::vector<uint8_t> info;
    std::vector<Relocation> info_relocs;
    put32(info, 0);  // length, patched below
    put16(info, 2);
    put32(info, 0);  // abbreviations at offset 0
    put8(info, 4);
    // Has to visit the entries in the same order as lay, including the zero byte after the last
    // child, or the offsets computed there would be wrong.
    auto write = [&](auto&& self, int e) -> void {
        put8(info, static_cast<uint64_t>(e) + 1);
        for (const Attribute& a : entries[e].attributes) {
            switch (a.form) {
                case 0x08: put_string(info, a.text); break;
                case 0x0c:
                case 0x0b: put8(info, a.value); break;
                // The target is counted from the start of the unit, which is also how the offsets
                // were laid out.
                case 0x13: put32(info, offset[a.target]); break;
                case 0x0a:
                    put8(info, 5);
                    put8(info, 0x03);  // DW_OP_addr
                    // The position is taken before the four zero bytes are added, so that it is
                    // that of the address itself.
                    info_relocs.push_back(
                        {info.size(), static_cast<uint32_t>(a.symbol), static_cast<int32_t>(a.value)});
                    put32(info, 0);
                    break;
                case 0x01:
                    info_relocs.push_back(
                        {info.size(), static_cast<uint32_t>(a.symbol), static_cast<int32_t>(a.value)});
                    put32(info, 0);
                    break;
                default: put32(info, a.value); break;
            }
        }
        for (int c : children[e]) self(self, c);
        if (!children[e].empty()) put8(info, 0);
    };
    write(write, 0);
    // The length does not count its own four bytes.
    patch32(info, 0, info.size() - 4);

    std::vector<uint8_t> line;
    std::vector<Relocation> line_relocs;
    put32(line, 0);  // length
    put16(line, 2);
    put32(line, 0);  // header length
    const size_t header_start = line.size();
    // The last value, 13, is the first special opcode, so the next line has to give the operand
    // counts of the twelve opcodes before it.
    for (uint64_t v : {1, 1, 0xFB /* line_base -5 */, 14, 13}) put8(line, v);
    for (uint64_t v : {0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1}) put8(line, v);
    put8(line, 0);  // no include directories
    for (const std::string& f : files) {
        put_string(line, f);
        put8(line, 0);
        put8(line, 0);
        put8(line, 0);
    }
    put8(line, 0);
    patch32(line, 6, line.size() - header_start);
    // For rows (2,3) (6,4) (6,5) (8,0) and end 10 the line steps are 2, 1, 1, -5 and the address
    // steps 0, 4, 0, 2, with a last step of 2 to the end.
    for (const Sequence& s : sequences) {
        int32_t address = s.rows.empty() ? 0 : s.rows[0].addend;
        int current_line = 1;
        unsigned current_file = 1;
        put8(line, 0);
        put8(line, 5);
        put8(line, 2);  // DW_LNE_set_address
        line_relocs.push_back({line.size(), s.symbol, address});
        put32(line, 0);
        for (const Row& r : s.rows) {
            if (r.file != current_file) {
                put8(line, 4);
                uleb(line, r.file);
                current_file = r.file;
            }
            put8(line, 3);
            sleb(line, r.line - current_line);
            current_line = r.line;
            put8(line, 2);
            // The step is unsigned, so the rows of a sequence must be in ascending order of
            // address; equal addresses are fine.
            uleb(line, static_cast<uint64_t>(r.addend - address));
            address = r.addend;
            put8(line, 1);  // DW_LNS_copy
        }
        put8(line, 2);
        uleb(line, static_cast<uint64_t>(s.end - address));
        put8(line, 0);
        put8(line, 1);
        put8(line, 1);  // DW_LNE_end_sequence
    }
    patch32(line, 0, line.size() - 4);

    // Flags of 0 keep these sections out of the program's memory, and are also how the random
    // damage test finds them.
    b.section(".debug_abbrev", abbrev, 0);
    int info_section = b.section(".debug_info", info, 0);
    int line_section = b.section(".debug_line", line, 0);
    for (const Relocation& r : info_relocs)
        b.rela(info_section, static_cast<uint32_t>(r.offset), r.symbol, R_AVR_32, r.addend);
    for (const Relocation& r : line_relocs)
        b.rela(line_section, static_cast<uint32_t>(r.offset), r.symbol, R_AVR_32, r.addend);
}
