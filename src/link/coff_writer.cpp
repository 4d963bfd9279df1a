// The COFF writer: symbol, line and structure entries, the type mapping, and
// the file itself.
//
// Entries are kept as their 18 bytes from the start and patched in place
// (end indexes, tag indexes, file-symbol chains), so writing the file is one
// pass over the tables. Structure tags that are not known when a symbol
// refers to them wait in an unbounded list until their source is done.

#include "link/coff_writer.h"

#include <algorithm>
#include <cctype>
#include <ctime>

#include "link/coff_types.h"
#include "link/debug_file.h"
#include "link/debug_info.h"
#include "link/load_image.h"
#include "link/output_files.h"
#include "link/settings.h"

// Collects the symbol entries, line entries and long names until coff_finish() writes them.
// coff_begin() has to run first, because the file offsets that coff_function() stores depend on
// text_size. After that, the order of calls is the order of the tables: indexes come from the
// current table length, so an entry cannot be inserted later without breaking the links already
// stored.
CoffState coff_state;

namespace {

constexpr uint16_t COFF_MAGIC = 0x0A12;
constexpr uint16_t OPTIONAL_MAGIC = 0xC0DE;
constexpr uint16_t OPTIONAL_HEADER_SIZE = 28;
constexpr uint16_t FILE_FLAGS = 0x00FF;
constexpr uint32_t BSS_ADDRESS = 0x60;
constexpr uint32_t TEXT_FLAGS = 0x20;
constexpr uint32_t BSS_FLAGS = 0x40;
constexpr std::size_t FILE_NAME_PER_AUX = 14;
// The auxiliary count of an entry is one byte.
constexpr std::size_t MAX_AUX = 255;

// Entry fields.
constexpr std::size_t SYM_VALUE = 8, SYM_SECTION = 12, SYM_TYPE = 14, SYM_CLASS = 16, SYM_AUX_COUNT = 17;

// Stores the low byte first and keeps only the low 16 bits, so larger sizes, dimensions and counts
// are cut: 0x0A12 becomes the bytes 12 0A, and 0x10005 is stored as 5.
void put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}
uint32_t get16(const uint8_t* p) { return p[0] | static_cast<uint32_t>(p[1]) << 8; }
uint32_t get32(const uint8_t* p) {
    return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Hold on to indexes rather than this pointer across add_symbol() or add_aux(), since growing the
// table may move its entries. That is why the code here calls entry() again after appending.
uint8_t* entry(uint32_t index) { return coff_state.symbols[index].data(); }
uint32_t next_index() { return static_cast<uint32_t>(coff_state.symbols.size()); }

// A name of up to 8 bytes sits in the entry itself, zero-padded and without a terminator when it
// is exactly 8 long. For a longer one, the first four bytes stay 0 and the next four give its
// offset in the string table.
uint32_t add_symbol(const std::string& name, uint32_t value, int16_t section, uint8_t storage_class) {
    CoffEntry e{};
    if (name.size() <= 8) {
        std::copy(name.begin(), name.end(), e.begin());
    } else {
        // Offsets count from the table's own 4-byte length field, which coff_finish() writes in
        // front of the strings, so the first long name is at offset 4. After a 9-character name
        // and its terminator, the next one is at 14.
        put32(e.data() + 4, static_cast<uint32_t>(4 + coff_state.strings.size()));
        coff_state.strings += name;
        coff_state.strings += '\0';
    }
    put32(e.data() + SYM_VALUE, value);
    put16(e.data() + SYM_SECTION, static_cast<uint16_t>(section));
    e[SYM_CLASS] = storage_class;
    coff_state.symbols.push_back(e);
    return next_index() - 1;
}

// Auxiliary entries take up symbol indexes too, and a reader finds them only by the owner's count.
// They must therefore directly follow the owner: add all of them before the next add_symbol().
uint32_t add_aux(uint32_t owner) {
    coff_state.symbols.push_back(CoffEntry{});
    ++entry(owner)[SYM_AUX_COUNT];
    return next_index() - 1;
}

// Makes the latest ".file" symbol point at the next entry to be appended. It has to run before
// that entry is added, while next_index() is still its index; a negative last_file_symbol means
// there is nothing to patch.
void set_file_symbol_chain() {
    if (coff_state.last_file_symbol >= 0)
        put32(entry(static_cast<uint32_t>(coff_state.last_file_symbol)) + SYM_VALUE, next_index());
}

void add_line_aux(uint32_t owner, int32_t line) { put32(entry(add_aux(owner)) + 4, static_cast<uint32_t>(line)); }

// The line entries directly follow the padded code bytes, so this is valid only once coff_begin()
// has fixed text_size, which must not change afterwards.
uint32_t line_table_offset() { return COFF_RAW_DATA_OFFSET + coff_state.text_size; }

void add_section_symbol(const char* name, uint32_t value, int16_t section, uint32_t length, uint32_t line_count) {
    set_file_symbol_chain();
    uint32_t index = add_symbol(name, value, section, C_STAT);
    uint8_t* aux = entry(add_aux(index));
    put32(aux, length);
    put16(aux + 4, 0);
    put16(aux + 6, line_count);
}

void answer_tag(uint32_t aux, int32_t tag_index) { put32(entry(aux), static_cast<uint32_t>(tag_index)); }

// A register variable's value lists the registers it occupies, low byte
// first; bytes it does not occupy are 0xFF.
uint32_t register_list(uint32_t value, const std::string& type) {
    // With value 16, an "I" gives the bytes 16, 17, FF, FF, stored as 0xFFFF1110; an "l" gives
    // 0x13121110 and a "c" 0xFFFFFF10. Only the first character of the type counts, and whatever
    // is not a char or long letter, an empty type included, takes a register pair.
    const uint32_t r = value & 0xFF;
    const char kind = type.empty() ? '\0' : type[0];
    uint32_t bytes[4] = {r, (r + 1) & 0xFF, 0xFF, 0xFF};
    if (kind == 'l' || kind == 'L') {
        bytes[2] = (r + 2) & 0xFF;
        bytes[3] = (r + 3) & 0xFF;
    } else if (kind == 'c' || kind == 'C') {
        bytes[1] = 0xFF;
    }
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | bytes[3] << 24;
}

class ByteWriter {
public:
    void u8(uint32_t v) { bytes_.push_back(static_cast<uint8_t>(v)); }
    void u16(uint32_t v) {
        u8(v);
        u8(v >> 8);
    }
    void u32(uint32_t v) {
        u16(v);
        u16(v >> 16);
    }
    // Pads with zeros to 8 bytes and cuts a longer name there.
    void name8(const char* name) {
        std::size_t n = std::char_traits<char>::length(name);
        for (std::size_t i = 0; i < 8; ++i) u8(i < n ? static_cast<uint8_t>(name[i]) : 0);
    }
    void append(const uint8_t* p, std::size_t n) { bytes_.insert(bytes_.end(), p, p + n); }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// Produces 40 bytes. The address goes in twice, as physical and as virtual address, and the
// relocation offset and count are 0 because the file carries no relocations.
void write_section_header(ByteWriter& w, const char* name, uint32_t address, uint32_t size, uint32_t raw,
                          uint32_t lines, uint32_t line_count, uint32_t flags) {
    w.name8(name);
    w.u32(address);
    w.u32(address);
    w.u32(size);
    w.u32(raw);
    w.u32(0);
    w.u32(lines);
    w.u16(0);
    w.u16(line_count);
    w.u32(flags);
}

}  // namespace

void coff_begin() {
    coff_state.text_start = 0;
    coff_state.text_size = 0;
    // The code bytes between the lowest and the highest written byte of the
    // code space; an image with none of them written has an empty ".text".
    if (const LoadImage* image = image_list.images; image && image->size > 0) {
        // flash_end is inclusive, hence size - 1, which the check for a non-empty image keeps from
        // wrapping.
        const uint32_t limit = std::min(settings.flash_end, image->size - 1);
        uint32_t first = 0;
        while (first <= limit && !image->used[first]) ++first;
        if (first <= limit) {
            // The downward scan needs no lower bound, since it stops at the used byte at first at
            // the latest.
            uint32_t last = limit;
            while (!image->used[last]) --last;
            coff_state.text_start = first;
            // Rounds the size up to a multiple of 4: bytes 0 to 0x65 are 0x66 bytes and give 0x68.
            // The padding can reach past the end of the image, which coff_finish() allows for.
            coff_state.text_size = (last - first + 1 + 3) & ~3u;
        }
    }
    if (settings.debug_level == 0) coff_file_symbol(outputs.coff_file_name);
}

void coff_file_symbol(const std::string& name) {
    set_file_symbol_chain();
    const uint32_t index = add_symbol(".file", 0, COFF_SECTION_DEBUG, C_FILE);
    // The name is spread over auxiliary entries of 14 characters each, so 20 characters take two
    // entries, with 14 and 6. An empty name gets none, and what exceeds 255 entries is dropped.
    const std::size_t count = std::min((name.size() + FILE_NAME_PER_AUX - 1) / FILE_NAME_PER_AUX, MAX_AUX);
    for (std::size_t k = 0; k < count; ++k) {
        uint8_t* aux = entry(add_aux(index));
        const std::size_t from = k * FILE_NAME_PER_AUX;
        const std::size_t n = std::min(FILE_NAME_PER_AUX, name.size() - from);
        std::copy_n(name.data() + from, n, aux);
    }
    coff_state.last_file_symbol = static_cast<int32_t>(index);
}

void coff_data_symbol(const std::string& name, char class_char, uint32_t value, const std::string& type, int section) {
    // Class letters other than "e", "l" and "r" stay static, and so does "e" when coff_version is
    // below 2.
    uint8_t storage_class = C_STAT;
    if (class_char == 'e') storage_class = settings.coff_version >= 2 ? C_EXTDEF : C_STAT;
    else if (class_char == 'l') storage_class = C_AUTO;
    else if (class_char == 'r') storage_class = C_REGPARM;
    if (class_char == 'r') value = register_list(value, type);
    const uint32_t index = add_symbol(name, value, static_cast<int16_t>(section), storage_class);
    map_coff_type(index, type);
}

void coff_function(const std::string& name, int32_t line, uint32_t address, const std::string& type, uint32_t size) {
    // Links the previous function's auxiliary entry to this function's symbol, which is the next
    // one appended. The last function keeps 0 there, as no later call patches it.
    if (coff_state.last_function_aux >= 0)
        put32(entry(static_cast<uint32_t>(coff_state.last_function_aux)) + 12, next_index());
    const uint32_t index = add_symbol(name, address, COFF_SECTION_TEXT, C_EXT);
    // The entries of its type follow the symbol directly; the function's own
    // entry comes after them.
    map_coff_type(index, type);
    const uint32_t aux = add_aux(index);
    const auto line_entry = static_cast<uint32_t>(coff_state.lines.size());
    // Line number 0 marks the start of a function's lines, and the address field then holds the
    // symbol index instead of an address. The entries that coff_line() appends after it belong to
    // this function, so they must come before the next coff_function().
    coff_state.lines.push_back(CoffLineEntry{index, 0});
    put32(entry(aux) + 4, size);
    // A line entry takes 6 bytes in the file, so the function whose first entry is number 2 starts
    // 12 bytes into the line table.
    put32(entry(aux) + 8, line_table_offset() + 6 * line_entry);
    coff_state.last_function_aux = static_cast<int32_t>(aux);
    add_line_aux(add_symbol(".bf", address, COFF_SECTION_TEXT, C_FCN), line);
}

void coff_block(char kind, int32_t line, uint32_t address) {
    add_line_aux(add_symbol(kind == '{' ? ".bb" : ".eb", address, COFF_SECTION_TEXT, C_BLOCK), line);
}

void coff_function_end(int32_t last_line) { add_line_aux(add_symbol(".ef", 0, COFF_SECTION_TEXT, C_FCN), last_line); }

void coff_line(int32_t relative_line, uint32_t address) {
    coff_state.lines.push_back(CoffLineEntry{address, static_cast<uint16_t>(relative_line)});
}

void coff_struct(DbStruct* s) {
    coff_state.struct_written = true;
    int32_t size = 0;
    std::string name;
    if (!parse_struct_text(s->text, size, name)) name = s->tag;  // refused when read with COFF output
    // A name that starts with a dot and a digit gets a suffix, so ".5" becomes ".5fake".
    if (name.size() >= 2 && name[0] == '.' && std::isdigit(static_cast<unsigned char>(name[1]))) name += "fake";
    const uint32_t tag = add_symbol(name, 0, 0, s->is_struct ? C_STRTAG : C_UNTAG);
    const uint32_t tag_aux = add_aux(tag);
    put16(entry(tag_aux) + 6, static_cast<uint32_t>(size));
    // Set before the members are mapped, so that the index is already recorded when a member's
    // type names this same structure.
    s->coff_index = static_cast<int32_t>(tag);
    for (DbField* f = s->fields.head; f; f = f->next) {
        int32_t offset = 0;
        std::string member, type;
        // A member whose text does not parse gets no symbol; the others are still written.
        if (!parse_field_text(f->text, offset, member, type)) continue;
        const uint32_t index = add_symbol(member, static_cast<uint32_t>(offset), 0, s->is_struct ? C_MOS : C_MOU);
        map_coff_type(index, type);
    }
    const uint32_t end = add_symbol("", static_cast<uint32_t>(size), 0, C_EOS);
    uint8_t* end_aux = entry(add_aux(end));
    put32(end_aux, tag);
    put16(end_aux + 6, static_cast<uint32_t>(size));
    // The end entry and its auxiliary entry are in the table by now, so this is the index of the
    // first entry behind the whole structure, which lets a reader skip the members.
    put32(entry(tag_aux) + 12, next_index());
}

// Adds one auxiliary entry per array, per structure base and, from coff_version 2 on, per pointer
// and bit field, in the order of the type string. Function prefixes add none, as coff_function()
// appends that entry itself. The symbol must still be the last one in the table. A malformed
// string leaves type word 0 and no entries.
void map_coff_type(uint32_t index, const std::string& type) {
    CoffType parsed;
    if (!parse_coff_type(type.c_str(), parsed)) return;  // refused when read with COFF output
    // Only a leading "k" counts: "kC" moves the symbol to ".text", while "pkC", a variable pointer
    // to constant data, stays in ".bss".
    if (parsed.is_const && get16(entry(index) + SYM_SECTION) == COFF_SECTION_BSS)
        put16(entry(index) + SYM_SECTION, COFF_SECTION_TEXT);  // constant data lives in flash
    for (const CoffDerivation& d : parsed.derivations) {
        if (d.kind == CoffDerivation::POINTER) {
            if (settings.coff_version >= 2) {
                uint8_t* aux = entry(add_aux(index));
                put16(aux + 6, 2);
                put16(aux + 8, d.const_target ? 1 : 2);
            } else if (!coff_state.const_warned) {
                coff_state.const_warned = true;
                std::fputs("warning: Studio version below 4.06 does not support 'const' data type\n", stderr);
            }
        } else if (d.kind == CoffDerivation::ARRAY) {
            if (d.extra_dimensions)
                std::fputs("warning: COFF debug format does not support more than 4 dimensions in array type\n",
                           stderr);
            uint8_t* aux = entry(add_aux(index));
            put16(aux + 6, d.array_size);
            for (std::size_t k = 0; k < 4; ++k) put16(aux + 8 + 2 * k, d.dimensions[k]);
            put16(aux + 16, d.const_target ? 1 : 2);
        }
    }
    if (parsed.base_kind == CoffType::STRUCT) {
        const uint32_t aux = add_aux(index);
        const int32_t tag = find_struct_tag(parsed.tag.c_str(), false);
        if (tag >= 0) answer_tag(aux, tag);
        else coff_state.pending_tags.emplace_back(aux, parsed.tag);
    } else if (parsed.base_kind == CoffType::BIT_FIELD) {
        uint8_t* e = entry(index);
        e[SYM_CLASS] = C_FIELD;
        // The member's byte offset becomes a bit offset: a field "F[3:4]" at byte 2 gets the value
        // 2 * 8 + 3 = 19.
        put32(e + SYM_VALUE, get32(e + SYM_VALUE) * 8 + parsed.bit_offset);
        if (settings.coff_version >= 2) put16(entry(add_aux(index)) + 6, parsed.bit_width);
    }
    // For "A[12:2:3]pI" the codes 3 (array) and 1 (pointer) combine to 3 * 4 + 1 = 13, and with
    // base 4 for "I" the word is 13 * 16 + 4 = 0xD4.
    put16(entry(index) + SYM_TYPE, parsed.type_word());
}

// Without final, tags still unknown go back on the list for a later call. With final, each gets a
// warning and is dropped, and its auxiliary entry keeps tag index 0. The final call has to precede
// coff_finish(), which writes the entries as they stand.
void coff_resolve_tags(bool final) {
    std::vector<std::pair<uint32_t, std::string>> unresolved;
    for (auto& [aux, tag] : coff_state.pending_tags) {
        const int32_t index = find_struct_tag(tag.c_str(), final);
        if (index >= 0) {
            answer_tag(aux, index);
        } else if (final) {
            std::printf("warning: COFF no struct tag '%s' found for symbol index %d\n", tag.c_str(),
                        static_cast<int>(aux));
        } else {
            unresolved.emplace_back(aux, std::move(tag));
        }
    }
    coff_state.pending_tags = std::move(unresolved);
}

void coff_finish(FILE* out) {
    const auto line_count = static_cast<uint32_t>(coff_state.lines.size());
    // Both section symbols must be in the table before the header is built, because the header
    // stores the entry count, auxiliary entries included.
    add_section_symbol(".text", coff_state.text_start, COFF_SECTION_TEXT, coff_state.text_size, line_count);
    add_section_symbol(".bss", BSS_ADDRESS, COFF_SECTION_BSS, 0, 0);
    const uint32_t symbol_offset = line_table_offset() + 6 * line_count;

    ByteWriter w;
    w.u16(COFF_MAGIC);
    w.u16(2);
    w.u32(static_cast<uint32_t>(std::time(nullptr)));
    w.u32(symbol_offset);
    w.u32(next_index());
    w.u16(OPTIONAL_HEADER_SIZE);
    w.u16(FILE_FLAGS);

    // The bits add up: coff_version 2 with at least one structure written gives 7, and
    // coff_version 1 without structures gives 1.
    uint32_t version = 0;
    if (settings.coff_version >= 1) version |= 1;
    if (coff_state.struct_written) version |= 2;
    if (settings.coff_version >= 2) version |= 4;
    w.u16(OPTIONAL_MAGIC);
    w.u16(version);
    for (int i = 4; i < OPTIONAL_HEADER_SIZE; ++i) w.u8(0);

    write_section_header(w, ".text", coff_state.text_start, coff_state.text_size, COFF_RAW_DATA_OFFSET,
                         line_table_offset(), line_count, TEXT_FLAGS);
    // The headers end here after 20 + 28 + 2 * 40 = 128 bytes. COFF_RAW_DATA_OFFSET has to equal
    // that sum, or the stored offsets of the code, lines and symbols miss their data.
    write_section_header(w, ".bss", BSS_ADDRESS, 0, 0, 0, 0, BSS_FLAGS);

    const LoadImage* image = image_list.images;
    for (uint32_t i = 0; i < coff_state.text_size; ++i) {
        const uint32_t a = coff_state.text_start + i;
        // Padding behind the end of the image takes the fill byte; unwritten gaps inside it are
        // copied as the image holds them.
        w.u8(image && a < image->size ? image->data[a] : settings.fill_byte);
    }
    for (const CoffLineEntry& l : coff_state.lines) {
        w.u32(l.address);
        w.u16(l.line);
    }
    for (const CoffEntry& e : coff_state.symbols) w.append(e.data(), e.size());
    // The length counts its own four bytes, in step with the offsets from add_symbol(). With no
    // long names the table is left out altogether.
    if (!coff_state.strings.empty()) {
        w.u32(static_cast<uint32_t>(4 + coff_state.strings.size()));
        w.append(reinterpret_cast<const uint8_t*>(coff_state.strings.data()), coff_state.strings.size());
    }
    std::fwrite(w.bytes().data(), 1, w.bytes().size(), out);
}
