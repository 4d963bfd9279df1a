#pragma once
#ifndef QLINK_LAYER_LINK
#error "a header of the link core, included from a layer below it"
#endif
// The COFF file for the debugger: the linked code as one ".text" section,
// line numbers, and a symbol table built from the debug information.
//
// The file is a 20-byte file header, a 28-byte optional header, the section
// headers of ".text" and ".bss", the code bytes, the line-number entries, the
// symbol table and the string table, all little-endian and packed. Three
// dialects (coff_version 0, 1, 2) differ in the version bits, the file names,
// the storage class of globals and the auxiliary entries of pointers and bit
// fields. coff_begin fixes the code range; the debug-file walk adds symbols
// and lines in its own order; coff_finish writes the whole file.

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

struct DbStruct;

constexpr std::size_t COFF_SYMBOL_SIZE = 18;
constexpr uint32_t COFF_RAW_DATA_OFFSET = 0x80;

// Section numbers of symbol entries.
enum : int16_t { COFF_SECTION_TEXT = 1, COFF_SECTION_BSS = 2, COFF_SECTION_ABSOLUTE = -1, COFF_SECTION_DEBUG = -2 };

// Storage classes.
enum : uint8_t {
    C_AUTO = 1,
    C_EXT = 2,
    C_STAT = 3,
    C_EXTDEF = 5,
    C_MOS = 8,
    C_STRTAG = 10,
    C_MOU = 11,
    C_UNTAG = 12,
    C_REGPARM = 17,
    C_FIELD = 18,
    C_BLOCK = 100,
    C_FCN = 101,
    C_EOS = 102,
    C_FILE = 103,
};

struct CoffLineEntry {
    uint32_t address = 0;  // or, with line 0, the function's symbol number
    uint16_t line = 0;
};

using CoffEntry = std::array<uint8_t, COFF_SYMBOL_SIZE>;

struct CoffState {
    uint32_t text_start = 0;
    uint32_t text_size = 0;
    std::vector<CoffEntry> symbols;  // auxiliary entries included
    std::vector<CoffLineEntry> lines;
    std::string strings;  // names longer than 8 characters, each with its NUL
    int32_t last_file_symbol = -1;
    int32_t last_function_aux = -1;
    bool struct_written = false;
    bool const_warned = false;
    // Structure-tag references not answered yet: auxiliary entry, tag.
    std::vector<std::pair<uint32_t, std::string>> pending_tags;
};

extern CoffState coff_state;

// The code range of the image (and, without -g, the file symbol of the COFF
// file itself).
void coff_begin();
void coff_file_symbol(const std::string& name);
void coff_data_symbol(const std::string& name, char class_char, uint32_t value, const std::string& type, int section);
void coff_function(const std::string& name, int32_t line, uint32_t address, const std::string& type, uint32_t size);
// kind '{' opens a block, '}' closes it.
void coff_block(char kind, int32_t line, uint32_t address);
void coff_function_end(int32_t last_line);
void coff_line(int32_t relative_line, uint32_t address);
void coff_struct(DbStruct* s);
void coff_resolve_tags(bool final);
// Sets the type of the symbol at index from a type string and adds its
// auxiliary entries.
void map_coff_type(uint32_t index, const std::string& type);
// Adds the section symbols and writes the file to out.
void coff_finish(FILE* out);
