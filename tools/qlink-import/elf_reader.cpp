// Bounds-checked reading of ELF32 little-endian relocatable objects and ar
// archives. Every field that points into the file is checked before it is
// followed; 64-bit arithmetic keeps offset + size from wrapping.

#include "elf_reader.h"

#include <cstring>
#include <string_view>

namespace qimport {
namespace {

uint16_t read16le(std::span<const uint8_t> b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

uint32_t read32le(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
           (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

std::string hex(uint64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

bool fits(uint64_t offset, uint64_t size, uint64_t total) { return offset <= total && size <= total - offset; }

// A NUL-terminated name inside a string table section.
std::string string_at(std::span<const uint8_t> table, uint32_t offset, const char* what) {
    if (offset >= table.size())
        throw ImportError(std::string(what) + " name offset " + hex(offset) + " outside its string table");
    const uint8_t* start = table.data() + offset;
    const void* end = std::memchr(start, 0, table.size() - offset);
    if (!end) throw ImportError(std::string(what) + " name at " + hex(offset) + " is not terminated");
    return std::string(reinterpret_cast<const char*>(start), static_cast<const uint8_t*>(end) - start);
}

constexpr size_t EHDR_SIZE = 52;
constexpr size_t SHDR_SIZE = 40;
constexpr size_t SYM_SIZE = 16;

}  // namespace

ElfObject read_elf_object(std::span<const uint8_t> b) {
    if (b.size() < 4 || std::memcmp(b.data(),
                                    "\x7f"
                                    "ELF",
                                    4) != 0)
        throw ImportError("not an ELF file");
    if (b.size() < EHDR_SIZE) throw ImportError("truncated ELF header");
    if (b[4] != 1) throw ImportError("not a 32-bit ELF file");
    if (b[5] != 1) throw ImportError("not a little-endian ELF file");
    if (read16le(b, 16) != 1)
        throw ImportError("not a relocatable object (ELF type " + std::to_string(read16le(b, 16)) + ")");
    if (read16le(b, 18) != EM_AVR)
        throw ImportError("not an AVR object (ELF machine " + std::to_string(read16le(b, 18)) + ")");

    ElfObject obj;
    obj.flags = read32le(b, 36);
    uint32_t shoff = read32le(b, 32);
    uint16_t shentsize = read16le(b, 46);
    uint16_t shnum = read16le(b, 48);
    uint16_t shstrndx = read16le(b, 50);
    if (shnum == 0) throw ImportError("no section headers");
    if (shentsize != SHDR_SIZE) throw ImportError("section header size " + std::to_string(shentsize) + " is not 40");
    if (!fits(shoff, uint64_t(shnum) * SHDR_SIZE, b.size()))
        throw ImportError("section header table at " + hex(shoff) + " lies outside the file");
    if (shstrndx >= shnum) throw ImportError("section name table index " + std::to_string(shstrndx) + " out of range");

    obj.sections.resize(shnum);
    for (size_t i = 0; i < shnum; ++i) {
        size_t at = shoff + i * SHDR_SIZE;
        ElfSection& s = obj.sections[i];
        s.type = read32le(b, at + 4);
        s.flags = read32le(b, at + 8);
        s.offset = read32le(b, at + 16);
        s.size = read32le(b, at + 20);
        s.link = read32le(b, at + 24);
        s.info = read32le(b, at + 28);
        s.addralign = read32le(b, at + 32);
        s.entsize = read32le(b, at + 36);
        if (s.type != SHT_NOBITS && s.type != SHT_NULL) {
            if (!fits(s.offset, s.size, b.size()))
                throw ImportError("section " + std::to_string(i) + " data at offset " + hex(s.offset) + " size " +
                                  hex(s.size) + " lies outside the file");
            s.bytes = b.subspan(s.offset, s.size);
        }
    }
    const ElfSection& names = obj.sections[shstrndx];
    if (names.type != SHT_STRTAB) throw ImportError("section name table is not a string table");
    for (size_t i = 0; i < shnum; ++i) {
        uint32_t name_offset = read32le(b, shoff + i * SHDR_SIZE);
        obj.sections[i].name = string_at(names.bytes, name_offset, "section");
    }

    // The symbol table: at most one in a relocatable object.
    int symtab = -1;
    for (size_t i = 0; i < shnum; ++i) {
        if (obj.sections[i].type != SHT_SYMTAB) continue;
        if (symtab >= 0) throw ImportError("more than one symbol table");
        symtab = static_cast<int>(i);
    }
    if (symtab >= 0) {
        const ElfSection& st = obj.sections[symtab];
        if (st.entsize != SYM_SIZE || st.size % SYM_SIZE != 0)
            throw ImportError("symbol table '" + st.name + "' has a bad entry size");
        if (st.link >= shnum || obj.sections[st.link].type != SHT_STRTAB)
            throw ImportError("symbol table '" + st.name + "' names no string table");
        std::span<const uint8_t> strings = obj.sections[st.link].bytes;
        size_t count = st.size / SYM_SIZE;
        obj.symbols.resize(count);
        for (size_t i = 0; i < count; ++i) {
            size_t at = i * SYM_SIZE;
            ElfSymbol& sym = obj.symbols[i];
            sym.name = string_at(strings, read32le(st.bytes, at), "symbol");
            sym.value = read32le(st.bytes, at + 4);
            sym.size = read32le(st.bytes, at + 8);
            sym.bind = st.bytes[at + 12] >> 4;
            sym.type = st.bytes[at + 12] & 0xF;
            sym.shndx = read16le(st.bytes, at + 14);
            if (sym.shndx != SHN_UNDEF && sym.shndx < SHN_LORESERVE && sym.shndx >= shnum)
                throw ImportError("symbol " + std::to_string(i) + " '" + sym.name + "' has section index " +
                                  std::to_string(sym.shndx) + " out of range");
        }
    }

    for (size_t i = 0; i < shnum; ++i) {
        const ElfSection& rs = obj.sections[i];
        if (rs.type == SHT_REL)
            throw ImportError("relocation section '" + rs.name + "' has REL entries; AVR objects use RELA");
        if (rs.type != SHT_RELA) continue;
        size_t entry = 12;
        if (rs.entsize != entry || rs.size % entry != 0)
            throw ImportError("relocation section '" + rs.name + "' has a bad entry size");
        if (rs.info == 0 || rs.info >= shnum)
            throw ImportError("relocation section '" + rs.name + "' patches section " + std::to_string(rs.info) +
                              ", out of range");
        if (symtab < 0 || rs.link != static_cast<uint32_t>(symtab))
            throw ImportError("relocation section '" + rs.name + "' names no symbol table");
        ElfRelocationSection out;
        out.section_index = rs.info;
        out.name = rs.name;
        size_t count = rs.size / entry;
        out.entries.reserve(count);
        for (size_t k = 0; k < count; ++k) {
            size_t at = k * entry;
            ElfRelocation r;
            r.offset = read32le(rs.bytes, at);
            uint32_t info = read32le(rs.bytes, at + 4);
            r.symbol = info >> 8;
            r.type = info & 0xFF;
            r.addend = static_cast<int32_t>(read32le(rs.bytes, at + 8));
            if (r.symbol >= obj.symbols.size())
                throw ImportError("section '" + obj.sections[rs.info].name + "' offset " + hex(r.offset) +
                                  ": relocation symbol index " + std::to_string(r.symbol) + " out of range");
            out.entries.push_back(r);
        }
        obj.relocations.push_back(std::move(out));
    }
    return obj;
}

bool is_archive(std::span<const uint8_t> b) { return b.size() >= 8 && std::memcmp(b.data(), "!<arch>\n", 8) == 0; }

std::vector<ArchiveMember> read_archive(std::span<const uint8_t> b) {
    if (!is_archive(b)) throw ImportError("not an ar archive");
    std::vector<ArchiveMember> members;
    std::span<const uint8_t> long_names;
    size_t at = 8;
    while (at < b.size()) {
        if (b.size() - at < 60) throw ImportError("truncated archive member header at " + hex(at));
        std::string_view header(reinterpret_cast<const char*>(b.data() + at), 60);
        if (header.substr(58, 2) != "`\n") throw ImportError("bad archive member header at " + hex(at));
        std::string_view size_field = header.substr(48, 10);
        uint64_t size = 0;
        bool digits = false;
        for (char c : size_field) {
            if (c == ' ') break;
            if (c < '0' || c > '9') throw ImportError("bad archive member size at " + hex(at));
            size = size * 10 + (c - '0');
            digits = true;
        }
        if (!digits) throw ImportError("bad archive member size at " + hex(at));
        size_t data = at + 60;
        if (!fits(data, size, b.size()))
            throw ImportError("archive member at " + hex(at) + " runs past the end of the file");
        std::span<const uint8_t> bytes = b.subspan(data, size);
        std::string_view raw = header.substr(0, 16);
        while (!raw.empty() && raw.back() == ' ') raw.remove_suffix(1);

        if (raw == "/" || raw == "/SYM64/" || raw == "__.SYMDEF" || raw == "__.SYMDEF SORTED") {
            // symbol index: the importer builds its own
        } else if (raw == "//") {
            long_names = bytes;
        } else {
            std::string name;
            if (raw.size() > 1 && raw[0] == '/' && raw[1] >= '0' && raw[1] <= '9') {
                uint64_t offset = 0;
                for (char c : raw.substr(1)) {
                    if (c < '0' || c > '9') throw ImportError("bad long member name at " + hex(at));
                    offset = offset * 10 + (c - '0');
                    if (offset > b.size()) break;
                }
                if (offset >= long_names.size())
                    throw ImportError("long member name at " + hex(at) + " outside the name table");
                size_t end = offset;
                while (end < long_names.size() && long_names[end] != '/' && long_names[end] != '\n') ++end;
                name.assign(reinterpret_cast<const char*>(long_names.data() + offset), end - offset);
            } else {
                name.assign(raw);
                if (!name.empty() && name.back() == '/') name.pop_back();
            }
            members.push_back({name, bytes});
        }
        at = data + size + (size & 1);
    }
    return members;
}

}  // namespace qimport
