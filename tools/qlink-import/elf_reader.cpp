// ELF objects and ar archives through libelf, with the checks libelf does not
// make. The header fields are checked on the raw bytes before libelf sees
// them, so each bad field keeps its own message; after that every section
// header, name, symbol, relocation and archive member comes from libelf, and
// each index or size it hands back is checked before the converter may follow
// it. 64-bit arithmetic keeps offset + size from wrapping.

#include "elf_reader.h"

#include <ar.h>
#include <gelf.h>
#include <libelf.h>

#include <cstring>
#include <memory>
#include <string_view>

namespace qimport {
namespace {

// Assembles the value byte by byte, so neither the host's byte order nor the alignment of the
// input matters. The caller must have checked that at + 1 lies inside b, since the span index is
// not checked.
uint16_t read16le(std::span<const uint8_t> b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

uint32_t read32le(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
           (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// The buffer has room to spare: a 64-bit value needs at most 2 + 16 characters and the terminator.
std::string hex(uint64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

// The first test must come first, because it keeps total - offset from wrapping below zero. With
// total 64, offset 60 and size 10 fail as 10 > 4, while offset 64 with size 0 passes, so an empty
// range at the very end is accepted.
bool fits(uint64_t offset, uint64_t size, uint64_t total) { return offset <= total && size <= total - offset; }

constexpr size_t EHDR_SIZE = 52;
constexpr size_t SHDR_SIZE = 40;
constexpr size_t SYM_SIZE = 16;
constexpr size_t RELA_SIZE = 12;

// The fields of the ELF header that must hold before any section is read.
void check_elf_header(std::span<const uint8_t> b) {
    // The size test comes first so that memcmp never reads past a shorter input.
    if (b.size() < 4 || std::memcmp(b.data(), ELFMAG, SELFMAG) != 0) throw ImportError("not an ELF file");
    // The later reads go up to byte 51, so this length check has to stand before them.
    if (b.size() < EHDR_SIZE) throw ImportError("truncated ELF header");
    if (b[EI_CLASS] != ELFCLASS32) throw ImportError("not a 32-bit ELF file");
    if (b[EI_DATA] != ELFDATA2LSB) throw ImportError("not a little-endian ELF file");
    if (b[EI_VERSION] != EV_CURRENT) throw ImportError("ELF version " + std::to_string(b[EI_VERSION]) + " is not 1");
    if (read16le(b, 16) != ET_REL)
        throw ImportError("not a relocatable object (ELF type " + std::to_string(read16le(b, 16)) + ")");
    if (read16le(b, 18) != EM_AVR)
        throw ImportError("not an AVR object (ELF machine " + std::to_string(read16le(b, 18)) + ")");
    uint32_t shoff = read32le(b, 32);
    uint16_t shentsize = read16le(b, 46);
    uint16_t shnum = read16le(b, 48);
    uint16_t shstrndx = read16le(b, 50);
    // ELF also stores 0 here when the real count is too large for the field and sits in section
    // header 0, so such objects are refused as well.
    if (shnum == 0) throw ImportError("no section headers");
    if (shentsize != SHDR_SIZE) throw ImportError("section header size " + std::to_string(shentsize) + " is not 40");
    // The count is widened before the multiplication, and fits works in 64 bits. In a 1000-byte
    // file with 3 sections the table takes 120 bytes, so it may start at 880 at the latest.
    if (!fits(shoff, uint64_t(shnum) * SHDR_SIZE, b.size()))
        throw ImportError("section header table at " + hex(shoff) + " lies outside the file");
    // Index 0 passes here when there is at least one section; read_elf_object later tests that the
    // section it names is a string table.
    if (shstrndx >= shnum) throw ImportError("section name table index " + std::to_string(shstrndx) + " out of range");
}

// The view of the input that a pointer into the image's copy stands for.
std::span<const uint8_t> view_of(std::span<const uint8_t> input, const ElfImage& image, const void* p, size_t size) {
    // Only the distance from the start of the copy is used. A pointer 100 bytes into the image
    // becomes the subspan of input at 100, which works because the image was made as an exact copy
    // of the same bytes.
    const auto* base = image.image().data();
    const auto* at = static_cast<const uint8_t*>(p);
    // Returns before the pointer is looked at, so a null pointer with size 0 gives an empty view
    // and not an error.
    if (size == 0) return {};
    // at < base must be ruled out before the subtraction, whose negative result would turn into a
    // huge unsigned offset.
    if (!p || at < base || !fits(static_cast<uint64_t>(at - base), size, image.image().size()))
        throw ImportError("libelf returned data outside the file");
    return input.subspan(static_cast<size_t>(at - base), size);
}

// A NUL-terminated name inside a string table section, found by libelf.
std::string name_at(Elf* elf, const ElfSection& table, size_t table_index, uint32_t offset, const char* what) {
    // An empty table refuses even offset 0, so each name that is looked up needs at least one byte
    // in its table.
    if (offset >= table.size)
        throw ImportError(std::string(what) + " name offset " + hex(offset) + " outside its string table");
    if (table.flags & SHF_COMPRESSED) throw ImportError(std::string(what) + " names lie in a compressed section");
    const char* name = elf_strptr(elf, table_index, offset);
    // elf_strptr gives null when no NUL follows inside the section, which keeps the string built
    // below from running on into other data.
    if (!name) throw ImportError(std::string(what) + " name at " + hex(offset) + " is not terminated");
    return name;
}

// The entries of a section that libelf converts (symbols, relocations).
Elf_Data* section_data(Elf_Scn* scn, const ElfSection& s) {
    if (s.flags & SHF_COMPRESSED) throw ImportError("section '" + s.name + "' is a table but marked compressed");
    // libelf returns the entries in the host's layout, so the buffer need not lie in the image and
    // view_of must not be used on it. The 32-bit symbol and RELA entries are as large in memory as
    // in the file, which makes the size comparison below valid.
    Elf_Data* data = elf_getdata(scn, nullptr);
    if (!data || data->d_size < s.size) throw ImportError("section '" + s.name + "' cannot be read: " + libelf_error());
    return data;
}

// Closes a member's handle at the end of each pass of the loop in read_archive, also when a check
// throws.
struct ElfEnd {
    void operator()(Elf* e) const { elf_end(e); }
};
using ElfPtr = std::unique_ptr<Elf, ElfEnd>;

}  // namespace

std::string libelf_error() {
    // -1 asks for the most recent error instead of a given error number. The null test matters
    // because a std::string cannot be built from a null pointer.
    const char* text = elf_errmsg(-1);
    return text ? text : "unknown libelf error";
}

// libelf requires elf_version before any other call, and the static makes that happen once per
// process. On failure or an empty image elf_ is not set here, and the readers below test elf() for
// null. elf_memory works on the buffer in place, so image_ must not be resized or freed while elf_
// is open.
ElfImage::ElfImage(std::vector<uint8_t> image) : image_(std::move(image)) {
    static const bool initialised = elf_version(EV_CURRENT) != EV_NONE;
    if (!initialised || image_.empty()) return;
    elf_ = elf_memory(reinterpret_cast<char*>(image_.data()), image_.size());
}

ElfImage::~ElfImage() {
    // Runs before the members are destroyed, so libelf lets go of the buffer while image_ still
    // exists.
    if (elf_) elf_end(elf_);
}

// The byte views in the result point into b, not into the local copy, so the caller must keep b's
// memory alive as long as the ElfObject is used. Any failed check throws, so a partly filled
// object is never returned.
ElfObject read_elf_object(std::span<const uint8_t> b) {
    check_elf_header(b);
    ElfImage image(std::vector<uint8_t>(b.begin(), b.end()));
    Elf* elf = image.elf();
    if (!elf || elf_kind(elf) != ELF_K_ELF) throw ImportError("not a readable ELF file: " + libelf_error());
    GElf_Ehdr ehdr;
    if (!gelf_getehdr(elf, &ehdr)) throw ImportError("unreadable ELF header: " + libelf_error());
    size_t shnum = 0;
    if (elf_getshdrnum(elf, &shnum) != 0 || shnum != read16le(b, 48))
        throw ImportError("section header count unreadable: " + libelf_error());
    const size_t shstrndx = read16le(b, 50);

    ElfObject obj;
    obj.flags = static_cast<uint32_t>(ehdr.e_flags);
    // Sections keep their ELF index, the null section 0 included, so link, info and a symbol's
    // section index can be used directly as positions in this vector.
    obj.sections.resize(shnum);
    // Names wait for a second pass, because the name table may come later in the file than the
    // sections it names. Until then messages can only give the section's number.
    std::vector<uint32_t> name_offsets(shnum);
    std::vector<Elf_Scn*> scns(shnum);
    for (size_t i = 0; i < shnum; ++i) {
        Elf_Scn* scn = elf_getscn(elf, i);
        GElf_Shdr shdr;
        if (!scn || !gelf_getshdr(scn, &shdr))
            throw ImportError("section header " + std::to_string(i) + " unreadable: " + libelf_error());
        scns[i] = scn;
        ElfSection& s = obj.sections[i];
        name_offsets[i] = shdr.sh_name;
        s.type = shdr.sh_type;
        // gelf widens the fields to 64 bits for both classes; narrowing them loses nothing, as
        // check_elf_header has let only 32-bit files through.
        s.flags = static_cast<uint32_t>(shdr.sh_flags);
        s.offset = static_cast<uint32_t>(shdr.sh_offset);
        s.size = static_cast<uint32_t>(shdr.sh_size);
        s.link = shdr.sh_link;
        s.info = shdr.sh_info;
        s.addralign = static_cast<uint32_t>(shdr.sh_addralign);
        s.entsize = static_cast<uint32_t>(shdr.sh_entsize);
        // A NOBITS section takes up no room in the file, so its size may exceed the file's and is
        // not held against it.
        if (s.type != SHT_NOBITS && s.type != SHT_NULL && !fits(s.offset, s.size, b.size()))
            throw ImportError("section " + std::to_string(i) + " data at offset " + hex(s.offset) + " size " +
                              hex(s.size) + " lies outside the file");
    }
    const ElfSection& names = obj.sections[shstrndx];
    if (names.type != SHT_STRTAB) throw ImportError("section name table is not a string table");
    for (size_t i = 0; i < shnum; ++i) obj.sections[i].name = name_at(elf, names, shstrndx, name_offsets[i], "section");
    for (size_t i = 0; i < shnum; ++i) {
        ElfSection& s = obj.sections[i];
        // For these sections bytes stays empty even when size is not 0, so size must not be taken
        // as the length of bytes.
        if (s.type == SHT_NOBITS || s.type == SHT_NULL) continue;
        // Tables of entries are read entry by entry below, after their entry
        // sizes have been checked.
        bool table = s.type == SHT_SYMTAB || s.type == SHT_RELA || s.type == SHT_REL;
        if (s.size == 0 || table) continue;
        // Raw data is the file's own bytes without conversion, which is what lets view_of map the
        // pointer back to the input.
        Elf_Data* raw = elf_rawdata(scns[i], nullptr);
        if (!raw || raw->d_size != s.size)
            throw ImportError("section '" + s.name + "' data unreadable: " + libelf_error());
        s.bytes = view_of(b, image, raw->d_buf, raw->d_size);
    }

    // The symbol table: at most one in a relocatable object.
    int symtab = -1;
    // The whole list is searched before any relocation is read, since a relocation section may
    // stand ahead of the symbol table. symtab stays -1 when there is none, which is an error only
    // if a RELA section turns up.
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
        size_t count = st.size / SYM_SIZE;
        // An empty table is not asked for its data; data is then null, but the loop below makes no
        // pass that would use it.
        Elf_Data* data = count ? section_data(scns[symtab], st) : nullptr;
        obj.symbols.resize(count);
        for (size_t i = 0; i < count; ++i) {
            GElf_Sym raw;
            if (!gelf_getsym(data, static_cast<int>(i), &raw))
                throw ImportError("symbol " + std::to_string(i) + " unreadable: " + libelf_error());
            ElfSymbol& sym = obj.symbols[i];
            sym.name = name_at(elf, obj.sections[st.link], st.link, raw.st_name, "symbol");
            sym.value = static_cast<uint32_t>(raw.st_value);
            sym.size = static_cast<uint32_t>(raw.st_size);
            sym.bind = static_cast<uint8_t>(GELF_ST_BIND(raw.st_info));
            sym.type = static_cast<uint8_t>(GELF_ST_TYPE(raw.st_info));
            sym.shndx = raw.st_shndx;
            // Reserved indices such as SHN_ABS (0xfff1) and SHN_COMMON (0xfff2) name no section
            // and are kept as they are. With 10 sections, index 9 passes and 10 is refused.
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
        if (rs.entsize != RELA_SIZE || rs.size % RELA_SIZE != 0)
            throw ImportError("relocation section '" + rs.name + "' has a bad entry size");
        // Section 0 is the null section, so there is nothing in it to patch.
        if (rs.info == 0 || rs.info >= shnum)
            throw ImportError("relocation section '" + rs.name + "' patches section " + std::to_string(rs.info) +
                              ", out of range");
        // The link must be the one table that filled obj.symbols; otherwise the symbol numbers in
        // the entries would point to unrelated symbols.
        if (symtab < 0 || rs.link != static_cast<uint32_t>(symtab))
            throw ImportError("relocation section '" + rs.name + "' names no symbol table");
        ElfRelocationSection out;
        out.section_index = rs.info;
        out.name = rs.name;
        size_t count = rs.size / RELA_SIZE;
        Elf_Data* data = count ? section_data(scns[i], rs) : nullptr;
        out.entries.reserve(count);
        for (size_t k = 0; k < count; ++k) {
            GElf_Rela raw;
            if (!gelf_getrela(data, static_cast<int>(k), &raw))
                throw ImportError("relocation " + std::to_string(k) + " of '" + rs.name +
                                  "' unreadable: " + libelf_error());
            ElfRelocation r;
            r.offset = static_cast<uint32_t>(raw.r_offset);
            r.symbol = static_cast<uint32_t>(GELF_R_SYM(raw.r_info));
            r.type = static_cast<uint32_t>(GELF_R_TYPE(raw.r_info));
            // The addend is signed: a reference to 2 bytes before a symbol has to stay -2.
            r.addend = static_cast<int32_t>(raw.r_addend);
            // Without a symbol table entry to match, no index passes, so whoever receives the
            // entries can index obj.symbols with r.symbol directly.
            if (r.symbol >= obj.symbols.size())
                throw ImportError("section '" + obj.sections[rs.info].name + "' offset " + hex(r.offset) +
                                  ": relocation symbol index " + std::to_string(r.symbol) + " out of range");
            out.entries.push_back(r);
        }
        obj.relocations.push_back(std::move(out));
    }
    return obj;
}

bool is_archive(std::span<const uint8_t> b) { return b.size() >= SARMAG && std::memcmp(b.data(), ARMAG, SARMAG) == 0; }

namespace {

// The fixed text header of an ar member: the name in bytes 0 to 15, the size in 48 to 57 and the
// two-byte end mark in 58 and 59.
constexpr size_t AR_HEADER_SIZE = 60;

// The checks of one member header that libelf does not make (it reads a
// size of "12x" as 12, for one), in the order the messages were always
// given. Returns the member's data size.
uint64_t check_member_header(std::span<const uint8_t> b, size_t at, std::span<const uint8_t> long_names) {
    // at must not exceed b.size(), or the unsigned subtraction would wrap; the loop condition in
    // read_archive ensures it.
    if (b.size() - at < AR_HEADER_SIZE) throw ImportError("truncated archive member header at " + hex(at));
    std::string_view header(reinterpret_cast<const char*>(b.data() + at), AR_HEADER_SIZE);
    if (header.substr(58, 2) != "`\n") throw ImportError("bad archive member header at " + hex(at));
    uint64_t size = 0;
    bool digits = false;
    // The field is decimal and padded with spaces: "12        " gives 12, and a field that starts
    // with a space gives no digits and is refused. Ten digits cannot overflow 64 bits.
    for (char c : header.substr(48, 10)) {
        if (c == ' ') break;
        if (c < '0' || c > '9') throw ImportError("bad archive member size at " + hex(at));
        size = size * 10 + static_cast<uint64_t>(c - '0');
        digits = true;
    }
    if (!digits) throw ImportError("bad archive member size at " + hex(at));
    if (!fits(at + AR_HEADER_SIZE, size, b.size()))
        throw ImportError("archive member at " + hex(at) + " runs past the end of the file");
    std::string_view raw = header.substr(0, 16);
    while (!raw.empty() && raw.back() == ' ') raw.remove_suffix(1);
    // A name such as "/123" means that the real name starts at offset 123 of the "//" member.
    if (raw.size() > 1 && raw[0] == '/' && raw[1] >= '0' && raw[1] <= '9') {
        uint64_t offset = 0;
        for (char c : raw.substr(1)) {
            if (c < '0' || c > '9') throw ImportError("bad long member name at " + hex(at));
            offset = offset * 10 + static_cast<uint64_t>(c - '0');
            // The name table lies inside the file, so an offset beyond the file's size is already
            // out of range and the test below refuses it. In a 5000-byte file "/99999" stops at
            // 9999.
            if (offset > b.size()) break;
        }
        // long_names is empty until the "//" member has been read, so a long name that comes
        // before its table is refused too.
        if (offset >= long_names.size())
            throw ImportError("long member name at " + hex(at) + " outside the name table");
    } else if (!raw.empty() && raw[0] == '/' && raw != "/" && raw != "//" && raw != "/SYM64/") {
        // libelf reads any other name that begins with "/" as damage.
        throw ImportError("bad archive member name at " + hex(at));
    }
    return size;
}

bool is_symbol_index(std::string_view name) {
    return name == "/" || name == "/SYM64/" || name.substr(0, 9) == "__.SYMDEF";
}

}  // namespace

// Walks the members twice in step: libelf moves from one to the next, while at is worked out from
// the sizes in the headers. Each pass requires both to agree. The members returned are views into
// b, which must outlive them; their names are copies.
std::vector<ArchiveMember> read_archive(std::span<const uint8_t> b) {
    if (!is_archive(b)) throw ImportError("not an ar archive");
    ElfImage image(std::vector<uint8_t>(b.begin(), b.end()));
    Elf* ar = image.elf();
    if (!ar || elf_kind(ar) != ELF_K_AR) throw ImportError("not a readable ar archive: " + libelf_error());
    std::vector<ArchiveMember> members;
    std::span<const uint8_t> long_names;
    Elf_Cmd cmd = ELF_C_READ_MMAP;
    size_t at = SARMAG;
    while (at < b.size()) {
        uint64_t size = check_member_header(b, at, long_names);
        // The archive is in memory, so there is no file descriptor to pass. check_member_header
        // has to run first, so that a damaged header gets its own message.
        ElfPtr member(elf_begin(-1, cmd, ar));
        if (!member) throw ImportError("archive member at " + hex(at) + " unreadable: " + libelf_error());
        Elf_Arhdr* header = elf_getarhdr(member.get());
        size_t length = 0;
        const char* data = elf_rawfile(member.get(), &length);
        // elf_getaroff gives the offset of the member's header, not of its data, so it is compared
        // with at itself.
        if (!header || !header->ar_name || elf_getaroff(member.get()) != static_cast<int64_t>(at) || length != size)
            throw ImportError("archive member at " + hex(at) + " unreadable: " + libelf_error());
        std::span<const uint8_t> bytes = view_of(b, image, data, length);
        std::string_view name = header->ar_name;
        // The table is kept for checking the members after it, and neither it nor a symbol index
        // is returned as a member.
        if (name == "//") long_names = bytes;
        else if (!is_symbol_index(name)) members.push_back({std::string(name), bytes});
        // Moves the archive handle on to the next member; without it the next elf_begin would open
        // the same one again.
        cmd = elf_next(member.get());
        // Members start at even offsets, so an odd size is followed by one padding byte: a member
        // at 8 with 5 bytes of data leads to 8 + 60 + 5 + 1 = 74. If the last padding byte is
        // absent, at ends up one past the file's size and the loop still stops.
        at += AR_HEADER_SIZE + size + (size & 1);
    }
    return members;
}

}  // namespace qimport
