#pragma once
// Reading GNU AVR relocatable objects and ar archives through elfutils' libelf.
//
// The GNU AVR assembler writes 32-bit little-endian ELF relocatable files
// (ET_REL, EM_AVR); the archiver collects them in the common "!<arch>" format
// with a GNU long-name table. libelf reads the sections, symbols, relocations
// and archive members; on top of it this reader checks what libelf tolerates
// (header fields, entry sizes, links and indexes, archive member headers), so
// a truncated or corrupt file is refused with a message that says what is
// wrong instead of being read past its end. Nothing here knows about qlink's
// object format.

#include <elf.h>

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

struct Elf;  // libelf's handle, for the users of ElfImage

namespace qimport {

// A refusal: the text names what is wrong (section, offset, type); the caller
// adds the file name.
struct ImportError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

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
    std::span<const uint8_t> bytes;  // a view into the input; empty for SHT_NOBITS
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
    std::span<const uint8_t> bytes;  // a view into the archive's bytes
};

bool is_archive(std::span<const uint8_t> bytes);

// Lists the object members of an ar archive (the symbol index and the
// long-name table are skipped); throws ImportError on a malformed archive.
std::vector<ArchiveMember> read_archive(std::span<const uint8_t> bytes);

// A libelf handle over its own copy of an image: libelf's elf_memory wants
// writable memory, and the copy outlives nothing but the handle. The handle
// is null when libelf refuses the image.
class ElfImage {
public:
    explicit ElfImage(std::vector<uint8_t> image);
    ~ElfImage();
    ElfImage(const ElfImage&) = delete;
    ElfImage& operator=(const ElfImage&) = delete;

    Elf* elf() const { return elf_; }
    const std::vector<uint8_t>& image() const { return image_; }

private:
    std::vector<uint8_t> image_;
    Elf* elf_ = nullptr;
};

// libelf's text for its last error.
std::string libelf_error();

}  // namespace qimport
