// Layout of the objects ElfBuilder writes: header, section data, symbol and
// string tables, one .rela section per patched section, the section-name
// table, then the section headers.

#include "elf_builder.h"

#include <map>

namespace {

// Overwrites two bytes already in the buffer, low byte first, and never grows it. The caller must
// have made the room: build() uses it on the 52 bytes it reserves first, where machine 83 becomes
// 0x53, 0x00 at offset 18.
void put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void append32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Returns the offset at which the string starts, which is what name fields hold. Each table begins
// with one zero byte, so offset 0 stays the empty name. Equal strings are stored again, not
// shared.
uint32_t add_string(std::vector<uint8_t>& table, const std::string& s) {
    uint32_t at = static_cast<uint32_t>(table.size());
    table.insert(table.end(), s.begin(), s.end());
    table.push_back(0);
    return at;
}

struct Header {
    uint32_t name, type, flags, offset, size, link, info, align, entsize;
};

}  // namespace

std::vector<uint8_t> ElfBuilder::build() const {
    // The file header is reserved as zeros and filled in last, because the offset and number of
    // the section headers are known only at the end.
    std::vector<uint8_t> out(52, 0);
    std::vector<Header> headers(1, Header{});
    std::vector<uint8_t> shstr(1, 0);

    // The symbol table follows the sections; a group section links to it.
    const uint32_t symtab_at = static_cast<uint32_t>(sections.size() + 1);
    // Entry 0 of headers is the null section, so the order of this loop gives each section the
    // index that section(), nobits() or group() returned for it.
    for (const Section& s : sections) {
        // The offset is taken before the data is appended. Type 8 occupies no file bytes, so its
        // size comes from nobits_size. Type 17 links to the symbol table and has entries of 4
        // bytes.
        Header h{add_string(shstr, s.name),
                 s.type,
                 s.flags,
                 static_cast<uint32_t>(out.size()),
                 s.type == 8 ? s.nobits_size : static_cast<uint32_t>(s.data.size()),
                 s.type == 17 ? symtab_at : 0,
                 s.info,
                 s.align,
                 s.type == 17 ? 4u : 0u};
        out.insert(out.end(), s.data.begin(), s.data.end());
        headers.push_back(h);
    }
    const uint32_t symtab_index = static_cast<uint32_t>(headers.size());
    std::vector<uint8_t> strtab(1, 0), symtab;
    for (const Symbol& s : symbols) {
        append32(symtab, s.name.empty() ? 0 : add_string(strtab, s.name));
        append32(symtab, s.value);
        append32(symtab, s.size);
        // Binding goes in the high four bits and type in the low four: bind 1 with type 3 gives
        // 0x13.
        symtab.push_back(static_cast<uint8_t>((s.bind << 4) | s.type));
        symtab.push_back(0);
        symtab.push_back(static_cast<uint8_t>(s.shndx));
        symtab.push_back(static_cast<uint8_t>(s.shndx >> 8));
    }
    // The link is symtab_index + 1 because the string table's header is pushed directly after this
    // one; a header put between them would break it.
    headers.push_back({add_string(shstr, ".symtab"), 2, 0, static_cast<uint32_t>(out.size()),
                       static_cast<uint32_t>(symtab.size()), symtab_index + 1, 1, 4, 16});
    out.insert(out.end(), symtab.begin(), symtab.end());
    headers.push_back({add_string(shstr, ".strtab"), 3, 0, static_cast<uint32_t>(out.size()),
                       static_cast<uint32_t>(strtab.size()), 0, 0, 1, 0});
    out.insert(out.end(), strtab.begin(), strtab.end());

    // Collects the entries by patched section, so each such section gets one table. The map yields
    // them in section order, and entries within a table keep the order they were added in.
    std::map<int, std::vector<uint8_t>> rela;
    for (const Relocation& r : relocations) {
        auto& b = rela[r.section];
        append32(b, r.offset);
        // The symbol index sits above an 8-bit type: symbol 3 with type 4 is 0x304.
        append32(b, (r.symbol << 8) | r.type);
        append32(b, static_cast<uint32_t>(r.addend));
    }
    for (const auto& [section, bytes] : rela) {
        // Section numbers start at 1 and the vector at 0, hence the subtraction; a relocation must
        // name a section that exists.
        headers.push_back({add_string(shstr, ".rela" + sections[section - 1].name), 4, 0,
                           static_cast<uint32_t>(out.size()), static_cast<uint32_t>(bytes.size()), symtab_index,
                           static_cast<uint32_t>(section), 4, 12});
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    const uint32_t shstr_index = static_cast<uint32_t>(headers.size());
    // The table holds its own name, so this string must go in before the size is taken and the
    // bytes are copied out.
    const uint32_t shstr_name = add_string(shstr, ".shstrtab");
    headers.push_back(
        {shstr_name, 3, 0, static_cast<uint32_t>(out.size()), static_cast<uint32_t>(shstr.size()), 0, 0, 1, 0});
    out.insert(out.end(), shstr.begin(), shstr.end());
    while (out.size() % 4) out.push_back(0);

    const uint32_t shoff = static_cast<uint32_t>(out.size());
    for (const Header& h : headers) {
        // Ten words make the 40-byte entry size stated at offset 46. The fourth, the address, is
        // zero for every section.
        for (uint32_t v : {h.name, h.type, h.flags, 0u, h.offset, h.size, h.link, h.info, h.align, h.entsize})
            append32(out, v);
    }
    const uint8_t ident[16] = {0x7f, 'E', 'L', 'F', 1, 1, 1};
    std::copy(ident, ident + 16, out.begin());
    put16(out, 16, 1);  // ET_REL
    put16(out, 18, machine);
    put32(out, 20, 1);
    put32(out, 32, shoff);
    put32(out, 36, flags);
    put16(out, 40, 52);
    put16(out, 46, 40);
    put16(out, 48, static_cast<uint32_t>(headers.size()));
    put16(out, 50, shstr_index);
    return out;
}
