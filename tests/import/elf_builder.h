#pragma once
// A tiny writer of AVR ELF relocatable objects for the importer's tests: each
// test states the sections, symbols and relocations it needs, and gets the
// bytes of a well-formed object that it may then damage on purpose.

#include <cstdint>
#include <string>
#include <vector>

struct ElfBuilder {
    struct Section {
        std::string name;
        uint32_t type;
        uint32_t flags;
        uint32_t align;
        std::vector<uint8_t> data;
        uint32_t nobits_size;
        uint32_t info = 0;  // sh_info: a group's signature symbol
    };
    struct Symbol {
        std::string name;
        uint32_t value;
        uint32_t size;
        uint8_t bind;
        uint8_t type;
        uint16_t shndx;
    };
    struct Relocation {
        int section;
        uint32_t offset;
        uint32_t symbol;
        uint32_t type;
        int32_t addend;
    };

    uint16_t machine = 83;
    uint32_t flags = 5;  // avr5
    std::vector<Section> sections;
    std::vector<Symbol> symbols{{"", 0, 0, 0, 0, 0}};
    std::vector<Relocation> relocations;

    // Section indexes start at 1 (0 is the null section).
    int section(const std::string& name, std::vector<uint8_t> data, uint32_t section_flags = 0x6, uint32_t align = 1) {
        sections.push_back({name, 1, section_flags, align, std::move(data), 0});
        return static_cast<int>(sections.size());
    }
    int nobits(const std::string& name, uint32_t size, uint32_t section_flags = 0x3) {
        sections.push_back({name, 8, section_flags, 1, {}, size});
        return static_cast<int>(sections.size());
    }
    uint32_t symbol(const std::string& name, int shndx, uint32_t value = 0, uint8_t bind = 1, uint8_t type = 0,
                    uint32_t size = 0) {
        symbols.push_back({name, value, size, bind, type, static_cast<uint16_t>(shndx)});
        return static_cast<uint32_t>(symbols.size() - 1);
    }
    uint32_t section_symbol(int shndx) { return symbol("", shndx, 0, 0, 3); }
    // A group section (SHT_GROUP): its flag word (1 is GRP_COMDAT), then the
    // member sections; the signature is a symbol index.
    int group(uint32_t signature, const std::vector<int>& members, uint32_t group_flags = 1) {
        std::vector<uint8_t> data;
        auto word = [&data](uint32_t w) {
            for (int i = 0; i < 4; ++i) data.push_back(static_cast<uint8_t>(w >> (8 * i)));
        };
        word(group_flags);
        for (int m : members) word(static_cast<uint32_t>(m));
        sections.push_back({".group", 17, 0, 4, std::move(data), 0, signature});
        return static_cast<int>(sections.size());
    }
    void rela(int section, uint32_t offset, uint32_t symbol, uint32_t type, int32_t addend = 0) {
        relocations.push_back({section, offset, symbol, type, addend});
    }

    std::vector<uint8_t> build() const;
};

// Offsets of fields a test may want to damage.
constexpr size_t ELF_SHOFF = 32;
constexpr size_t ELF_MACHINE = 18;
constexpr size_t ELF_SHNUM = 48;
