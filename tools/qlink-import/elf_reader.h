#pragma once
// Reading GNU AVR relocatable objects and ar archives.
//
// The GNU AVR assembler writes 32-bit little-endian ELF relocatable files
// (ET_REL, EM_AVR); the archiver collects them in the common "!<arch>" format
// with a GNU long-name table. This reader is deliberately small and checks
// every offset, size and index against the bytes it was given, because the
// importer must reject a truncated or corrupt file with a message instead of
// reading past its end. Nothing here knows about qlink's object format.

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace qimport {

// A refusal: the text names what is wrong (section, offset, type); the caller
// adds the file name.
struct ImportError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum : uint32_t {
    SHT_NULL = 0,
    SHT_PROGBITS = 1,
    SHT_SYMTAB = 2,
    SHT_STRTAB = 3,
    SHT_RELA = 4,
    SHT_NOBITS = 8,
    SHT_REL = 9,
    SHT_GROUP = 17,
};
constexpr uint32_t GRP_COMDAT = 0x1;
enum : uint32_t { SHF_ALLOC = 0x2, SHF_EXECINSTR = 0x4 };
enum : uint16_t { SHN_UNDEF = 0, SHN_LORESERVE = 0xFF00, SHN_ABS = 0xFFF1, SHN_COMMON = 0xFFF2 };
enum : uint8_t { STB_LOCAL = 0, STB_GLOBAL = 1, STB_WEAK = 2 };
enum : uint8_t { STT_NOTYPE = 0, STT_OBJECT = 1, STT_FUNC = 2, STT_SECTION = 3, STT_FILE = 4 };
constexpr uint16_t EM_AVR = 83;
constexpr uint32_t EF_AVR_ARCH_MASK = 0x7F;

struct ElfSection {
    std::string name;
    uint32_t type = 0;
    uint32_t flags = 0;
    uint32_t offset = 0;
    uint32_t size = 0;
    uint32_t link = 0;
    uint32_t info = 0;
    uint32_t addralign = 0;
    uint32_t entsize = 0;
    std::span<const uint8_t> bytes;  // empty for SHT_NOBITS
};

struct ElfSymbol {
    std::string name;
    uint32_t value = 0;
    uint32_t size = 0;
    uint8_t bind = 0;
    uint8_t type = 0;
    uint16_t shndx = 0;
};

struct ElfRelocation {
    uint32_t offset = 0;
    uint32_t symbol = 0;
    uint32_t type = 0;
    int32_t addend = 0;
};

struct ElfRelocationSection {
    uint32_t section_index = 0;  // the section whose bytes are patched
    std::string name;            // name of the relocation section itself
    std::vector<ElfRelocation> entries;
};

struct ElfObject {
    uint32_t flags = 0;  // e_flags: the AVR architecture number in the low bits
    std::vector<ElfSection> sections;
    std::vector<ElfSymbol> symbols;  // index 0 is the null symbol
    std::vector<ElfRelocationSection> relocations;
};

// Parses and checks a whole relocatable AVR object; throws ImportError.
ElfObject read_elf_object(std::span<const uint8_t> bytes);

struct ArchiveMember {
    std::string name;
    std::span<const uint8_t> bytes;
};

bool is_archive(std::span<const uint8_t> bytes);

// Lists the object members of an ar archive (the symbol index and the
// long-name table are skipped); throws ImportError on a malformed archive.
std::vector<ArchiveMember> read_archive(std::span<const uint8_t> bytes);

}  // namespace qimport
