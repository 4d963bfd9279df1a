#pragma once
// A tiny writer of DWARF 2 debug sections for the importer's tests: a test
// states the debugging entries and line rows it needs and gets .debug_abbrev,
// .debug_info and .debug_line added to an ElfBuilder object, with R_AVR_32
// relocations for every address, as the GNU assembler writes them.

#include <cstdint>
#include <string>
#include <vector>

#include "elf_builder.h"

struct DwarfBuilder {
    struct Attribute {
        uint16_t name = 0;
        uint8_t form = 0;
        uint64_t value = 0;
        std::string text;       // DW_FORM_string
        int target = -1;        // DW_FORM_ref4: an entry
        int64_t symbol = -1;    // DW_FORM_addr and locations: relocated against this ELF symbol
        bool location = false;  // a DW_OP_addr expression in a block1
    };
    struct Entry {
        uint16_t tag;
        int parent;
        std::vector<Attribute> attributes;
    };
    struct Row {
        int32_t addend;  // offset in the sequence's section
        int line;
        unsigned file = 1;
    };
    struct Sequence {
        uint32_t symbol;  // the section symbol the addresses are relative to
        std::vector<Row> rows;
        int32_t end;
    };

    static Attribute attribute(uint16_t name, uint8_t form, uint64_t value) {
        Attribute a;
        a.name = name;
        a.form = form;
        a.value = value;
        return a;
    }

    std::vector<Entry> entries;  // entry 0 is the compilation unit
    std::vector<std::string> files;
    std::vector<Sequence> sequences;

    DwarfBuilder(const std::string& unit_name, const std::string& comp_dir);

    int entry(int parent, uint16_t tag) {
        entries.push_back({tag, parent, {}});
        return static_cast<int>(entries.size() - 1);
    }
    void string(int e, uint16_t name, const std::string& text) {
        Attribute a = attribute(name, 0x08, 0);
        a.text = text;
        entries[e].attributes.push_back(a);
    }
    void data(int e, uint16_t name, uint64_t value) { entries[e].attributes.push_back(attribute(name, 0x06, value)); }
    void data1(int e, uint16_t name, uint8_t value) { entries[e].attributes.push_back(attribute(name, 0x0b, value)); }
    void flag(int e, uint16_t name) { entries[e].attributes.push_back(attribute(name, 0x0c, 1)); }
    void ref(int e, uint16_t name, int target) {
        Attribute a = attribute(name, 0x13, 0);
        a.target = target;
        entries[e].attributes.push_back(a);
    }
    void address(int e, uint16_t name, uint32_t symbol, int32_t addend) {
        Attribute a = attribute(name, 0x01, static_cast<uint64_t>(int64_t{addend}));
        a.symbol = symbol;
        entries[e].attributes.push_back(a);
    }
    void location(int e, uint32_t symbol, int32_t addend) {
        Attribute a = attribute(0x02, 0x0a, static_cast<uint64_t>(int64_t{addend}));  // DW_AT_location
        a.symbol = symbol;
        a.location = true;
        entries[e].attributes.push_back(a);
    }

    // Common shapes: a base type, a function with code from start to end of
    // a section, a variable at an offset of a section.
    int base_type(const std::string& name, unsigned encoding, unsigned size);
    int function(const std::string& name, bool external, uint32_t symbol, int32_t start, int32_t end, int type = -1,
                 unsigned decl_line = 0, unsigned decl_file = 1);
    int variable(const std::string& name, bool external, int type, uint32_t symbol, int32_t offset);

    // Adds the three sections and their relocations.
    void add_to(ElfBuilder& b) const;
};
