// Relocation and pass two: T, R and P lines.
//
// Each R line item is first decoded into a RelocItem (what to patch, where, and
// with which base), then applied by one patch function per kind. Two helpers read
// and write a 16-bit value in the module's byte order; AVR instruction words are
// always little-endian, whatever the module says, and have their own two helpers.
//
// RJMP/RCALL hold a signed 12-bit displacement in words from the address behind
// the instruction, so they reach 4 KiB either way; on an 8 KiB device (-W) a jump
// may wrap around the end of the code space instead. A value that a byte
// relocation drops occupies no byte of the image, so positions later in the same
// line sit one byte lower than their index suggests.

#include "link/relocate.h"

#include "avr/encodings.h"

#include <algorithm>
#include <cstring>

#include "link/areas.h"
#include "link/code_address_table.h"
#include "link/diagnostics.h"
#include "link/intel_hex.h"
#include "link/jump_stubs.h"
#include "link/lexer.h"
#include "link/load_image.h"
#include "link/settings.h"
#include "link/symbols.h"
#include "util/failures.h"

Relocation relocation;

namespace {

constexpr uint32_t IMM_MODES = R_IMM_LO | R_IMM_HI;
constexpr uint32_t IMM_EXTENSIONS = R_IMM_NEG | R_IMM_WORD | R_IMM_HH;
constexpr uint32_t WRAP_LIMIT = avr::WRAP_FLASH_BYTES;

// What an item patches, decided from its mode alone.
enum class PatchKind { Word, Byte, Immediate, Jump, LongCall, TinyData };

struct RelocItem {
    PatchKind kind = PatchKind::Word;
    uint32_t mode = 0;
    uint32_t position = 0;
    uint32_t index = 0;
    uint32_t base = 0;
    uint32_t addend = 0;
    const char* name = "";
};

// The line being relocated: what the R or P line works with.
struct LineContext {
    char kind;  // 'R' or 'P', for the messages
    Header* header;
    uint32_t address;            // L, the relocated address of the line's first value
    int dropped;                 // values dropped so far by byte relocations
    const Area* area = nullptr;  // the line's area (R lines)
};

int32_t& value_at(uint32_t i) { return relocation.rtdata[i]; }

uint32_t make_word(uint32_t first, uint32_t second) {
    return reader.high_byte_first ? (first << 8) + second : first + (second << 8);
}

uint32_t read16(uint32_t p) {
    return make_word(static_cast<uint32_t>(value_at(p)), static_cast<uint32_t>(value_at(p + 1)));
}

void write16(uint32_t p, uint32_t w) {
    if (reader.high_byte_first) {
        value_at(p) = static_cast<int32_t>((w >> 8) & 0xFF);
        value_at(p + 1) = static_cast<int32_t>(w & 0xFF);
    } else {
        value_at(p) = static_cast<int32_t>(w & 0xFF);
        value_at(p + 1) = static_cast<int32_t>((w >> 8) & 0xFF);
    }
}

uint32_t read_insn(uint32_t p) {
    return (static_cast<uint32_t>(value_at(p)) & 0xFF) | ((static_cast<uint32_t>(value_at(p + 1)) & 0xFF) << 8);
}

void write_insn(uint32_t p, uint32_t w) {
    value_at(p) = static_cast<int32_t>(w & 0xFF);
    value_at(p + 1) = static_cast<int32_t>((w >> 8) & 0xFF);
}

bool read_field(const LineContext& ctx, uint32_t& out) {
    if (!expect_number(ctx.kind, "number")) return false;
    out = parse_radix_number();
    return true;
}

// A 16-bit value written as two byte values in module byte order.
bool read_word_field(const LineContext& ctx, uint32_t& out) {
    uint32_t first, second;
    if (!read_field(ctx, first) || !read_field(ctx, second)) return false;
    if (first > 0xFF || second > 0xFF) {
        emit_error("%c line value %#x is not a byte", ctx.kind, first > 0xFF ? first : second);
        return false;
    }
    out = make_word(first, second);
    return true;
}

// The segment with that index in the module, or nullptr.
AreaSegment* module_segment(const Header* header, uint32_t index) {
    if (!header || index >= static_cast<uint32_t>(std::max(header->area_count, 0))) return nullptr;
    if (index >= header->areas.size()) return nullptr;
    return header->areas[index];
}

Symbol* module_symbol(const Header* header, uint32_t index) {
    if (!header || index >= static_cast<uint32_t>(std::max(header->symbol_count, 0))) return nullptr;
    if (index >= header->symbols.size()) return nullptr;
    return header->symbols[index];
}

// Sets item.base and item.name from the item's index; false after a counted error.
bool resolve_base(const LineContext& ctx, RelocItem& item) {
    if (item.mode & R_SYMBOL) {
        Symbol* s = module_symbol(ctx.header, item.index);
        if (!s) {
            emit_error("%c symbol error", ctx.kind);
            return false;
        }
        // Pass one's note of the items kept every piece an item names.
        QLINK_CHECK(!s->removed);
        item.base = symbol_value(s);
        item.name = s->name.c_str();
    } else {
        AreaSegment* seg = module_segment(ctx.header, item.index);
        if (!seg) {
            emit_error("%c area error", ctx.kind);
            return false;
        }
        if (seg->discarded) {
            emit_error("%c item refers to a group segment that another module links", ctx.kind);
            return false;
        }
        QLINK_CHECK(!seg->removed);
        item.base = seg->addr;
        item.name = seg->area->name.c_str();
    }
    return true;
}

// Room for the values an item patches: two, or four for a whole JMP/CALL, all
// behind the address field (which the line's own area index relocates; an
// EEPROM record would lose its address or a byte if an item patched it).
bool check_position(const LineContext& ctx, const RelocItem& item) {
    const uint32_t width = (item.mode & R_CALL22) ? 4 : 2;
    if (item.position < 2) {
        emit_error("%c item position %u is in the address field", ctx.kind, item.position);
        return false;
    }
    if (uint64_t{item.position} + width > static_cast<uint64_t>(relocation.rtcnt)) {
        emit_error("%c item position %u outside the line", ctx.kind, item.position);
        return false;
    }
    return true;
}

bool check_mode(const LineContext& ctx, uint32_t mode) {
    const bool imm_ext_alone = (mode & IMM_EXTENSIONS) && !(mode & IMM_MODES);
    const uint32_t others = IMM_MODES | IMM_EXTENSIONS | R_RJMP12 | R_ONEBYTE;
    const bool call22_mixed = (mode & R_CALL22) && (mode & (others | R_TINY_LDS));
    const bool tiny_mixed = (mode & R_TINY_LDS) && (mode & others);
    // A gs() item is a word address: an R_WORDADR word or an R_IMM_WORD immediate.
    const bool stub_word = (mode & R_WORDADR) && !(mode & (others | R_CALL22 | R_TINY_LDS));
    const bool stub_immediate = (mode & IMM_MODES) && (mode & R_IMM_WORD) && !(mode & (R_CALL22 | R_TINY_LDS));
    const bool stub_misplaced = (mode & R_GS_STUB) && !stub_word && !stub_immediate;
    if (imm_ext_alone || call22_mixed || tiny_mixed || stub_misplaced) {
        emit_error("%c item mode %#x invalid", ctx.kind, mode);
        return false;
    }
    return true;
}

// The byte address just behind the instruction at position p.
uint32_t address_behind(const LineContext& ctx, uint32_t p) { return ctx.address + (p - 2 - ctx.dropped) + 2; }

void patch_word(uint32_t p, uint32_t addend) { write16(p, read16(p) + addend); }

void patch_byte(uint32_t p, uint32_t mode, uint32_t base) {
    if ((mode & R_BYT2) == 0) internal_check_failed("(mode & R_BYT2) != 0", __FILE__, __LINE__);
    const uint32_t w = read16(p) + base;
    if (reader.high_byte_first) {
        value_at(p + 1) = static_cast<int32_t>(w);
        relocation.rtkeep[p] = 0;
    } else {
        value_at(p) = static_cast<int32_t>(w);
        relocation.rtkeep[p + 1] = 0;
    }
}

// The 8-bit immediate of LDI/SUBI/ANDI/...: bits 7..4 of K go to bits 11..8.
void patch_immediate(uint32_t p, uint32_t mode, uint32_t base, uint32_t addend) {
    uint32_t v = base + addend;
    if (mode & R_IMM_WORD) v >>= 1;
    if (mode & R_IMM_NEG) v = 0u - v;
    if (mode & R_IMM_HH) v >>= 16;
    else if (mode & R_IMM_HI) v >>= 8;
    v &= 0xFF;
    write_insn(p, avr::with_immediate(static_cast<uint16_t>(read_insn(p)), static_cast<uint8_t>(v)));
}

// Provisional long form of a jump the compressor will shorten again.
void patch_long_form(const LineContext& ctx, uint32_t p, uint32_t target) {
    const uint32_t cleared = read_insn(p);
    write_insn(p, (cleared & avr::RELATIVE_OPCODE_MASK) == avr::RJMP ? avr::JMP : avr::CALL);
    record_branch_target(static_cast<int32_t>(p - 2 - ctx.dropped), static_cast<int32_t>(target / 2));
}

// RJMP/RCALL. The 12-bit field holds an addend in words. Returns true when the
// jump is deferred to the long form.
bool patch_jump(const LineContext& ctx, const RelocItem& item, uint32_t& target) {
    const uint32_t p = item.position;
    const uint32_t insn = read_insn(p);
    const uint32_t here = address_behind(ctx, p);
    target = item.base + 2 * (insn & avr::RELATIVE_FIELD_MASK);
    write_insn(p, insn & avr::RELATIVE_OPCODE_MASK);
    const int64_t disp = (static_cast<int64_t>(static_cast<int32_t>(target - here))) / 2;
    const auto in_reach = avr::relative_in_reach;
    const uint32_t wrap = settings.wrap_size;
    int64_t field;
    if (settings.compress_requested) {
        if (wrap != 0 || !in_reach(disp)) return true;
        field = disp;
    } else if (wrap != 0 && (here >= WRAP_LIMIT || target >= WRAP_LIMIT)) {
        emit_error("%s PC too large for rcall or rjmp to '%s'", here >= WRAP_LIMIT ? "current" : "target", item.name);
        return false;
    } else if (in_reach(disp)) {
        field = disp;
    } else if (wrap != 0) {
        int64_t d2 = here < target ? int64_t{target} - here - wrap : int64_t{target} - here + wrap;
        d2 /= 2;
        if (!in_reach(d2)) {
            emit_error("offset too large for rcall or rjmp to '%s'", item.name);
            return false;
        }
        field = d2;
    } else {
        emit_error("offset too large for rcall or rjmp to '%s'", item.name);
        return false;
    }
    // The field goes under the kept opcode nibble. It is added to the
    // instruction word, which is little-endian whatever the module's order:
    // added to a high-byte-first word it would land in the opcode byte.
    write_insn(p, (read_insn(p) + (static_cast<uint32_t>(field) & avr::RELATIVE_FIELD_MASK)) & 0xFFFF);
    return false;
}

// JMP/CALL with its whole 22-bit word address; the instruction's own field is an
// addend in words.
void patch_call22(uint32_t p, uint32_t base) {
    const uint16_t first = static_cast<uint16_t>(read_insn(p));
    const uint32_t addend = avr::long_address(first, static_cast<uint16_t>(read_insn(p + 2)));
    const uint32_t k = ((base >> 1) + addend) & avr::LONG_ADDRESS_MASK;
    write_insn(p, avr::long_first_word(first, k));
    write_insn(p + 2, avr::long_second_word(k));
}

// The reduced core's one-word LDS/STS; an address it cannot hold is a counted
// error, never a silently different address.
void patch_tiny_lds(uint32_t p, const RelocItem& item) {
    const uint32_t address = item.base + item.addend;
    if (address < avr::TINY_LDS_FIRST || address > avr::TINY_LDS_LAST) {
        emit_error("data address %#x of '%s' out of reach of the reduced core's LDS/STS (0x40 to 0xbf)", address,
                   item.name);
        return;
    }
    write_insn(p, avr::with_tiny_lds_address(static_cast<uint16_t>(read_insn(p)), address));
}

PatchKind classify(uint32_t mode) {
    if (mode & R_CALL22) return PatchKind::LongCall;
    if (mode & R_TINY_LDS) return PatchKind::TinyData;
    if (mode & IMM_MODES) return PatchKind::Immediate;
    if (mode & R_RJMP12) return PatchKind::Jump;
    if (mode & R_ONEBYTE) return PatchKind::Byte;
    return PatchKind::Word;
}

// Reads one R-line item and settles its base; false (after a counted error)
// when the line is to be abandoned.
bool decode_item(const LineContext& ctx, RelocItem& item) {
    if (!read_field(ctx, item.mode) || !read_field(ctx, item.position) || !read_word_field(ctx, item.index))
        return false;
    if (!check_mode(ctx, item.mode) || !check_position(ctx, item) || !resolve_base(ctx, item)) return false;
    item.kind = classify(item.mode);
    if (item.mode & R_GS_STUB) {
        // The target, or its jump stub when a word address cannot reach it;
        // then a word or an immediate of that address.
        if (!read_word_field(ctx, item.addend)) return false;
        item.base = stub_item_address(item.base + item.addend, item.name);
        item.addend = 0;
        if (item.kind == PatchKind::Word) item.base /= 2;
        return true;
    }
    if (item_has_addend_word(item.mode)) return read_word_field(ctx, item.addend);
    if ((item.kind == PatchKind::Word || item.kind == PatchKind::Byte) && (item.mode & R_WORDADR)) item.base /= 2;
    return true;
}

// The areas whose code addresses the Code Compressor rewrites itself.
bool compressor_rewrites_area(const Area* area) {
    return area && (area->name == "text" || area->name == "vector" || area->name == "func_lit");
}

// With the compressor requested, notes what it must know about this item
// before the item is applied: a JMP/CALL that gets its whole address, and a
// code address stored where the compressor does not look (a gs() word in data
// or a jump table, an RJMP/RCALL or JMP/CALL of a jump table outside the
// text, a gs() immediate anywhere).
void note_code_address(const LineContext& ctx, const RelocItem& item) {
    if (!settings.compress_requested || ctx.kind != 'R') return;
    const uint32_t site = ctx.address + (item.position - 2 - static_cast<uint32_t>(ctx.dropped));
    CodeAddressSite record;
    switch (item.kind) {
        case PatchKind::LongCall: {
            record_exact_long_transfer(site);
            if (compressor_rewrites_area(ctx.area)) return;
            // A JMP/CALL in a jump table: its 22-bit field holds an addend in words.
            const uint32_t addend = avr::long_address(static_cast<uint16_t>(read_insn(item.position)),
                                                      static_cast<uint16_t>(read_insn(item.position + 2)));
            record.target = 2 * (((item.base >> 1) + addend) & avr::LONG_ADDRESS_MASK);
            break;
        }
        case PatchKind::Immediate:
            if (!(item.mode & R_IMM_WORD)) return;
            record.target = item.base + item.addend;
            break;
        case PatchKind::Word:
        case PatchKind::Byte:
            if (!(item.mode & R_WORDADR) || compressor_rewrites_area(ctx.area)) return;
            // The base is halved already; the two values hold an addend in words.
            record.target = 2 * (read16(item.position) + item.base);
            break;
        case PatchKind::TinyData: return;  // a data address
        case PatchKind::Jump:
            // An RJMP/RCALL in a jump table; its 12-bit field holds an addend in words.
            if (compressor_rewrites_area(ctx.area)) return;
            record.target = item.base + 2 * (read_insn(item.position) & avr::RELATIVE_FIELD_MASK);
            break;
    }
    record.site = site;
    record.mode = item.mode;
    record.high_byte_first = reader.high_byte_first;
    record.in_eeprom = ctx.area && ctx.area->name == "eeprom";
    record_code_address_site(record);
}

void apply_item(const LineContext& ctx, const RelocItem& item) {
    note_code_address(ctx, item);
    switch (item.kind) {
        case PatchKind::Word: patch_word(item.position, item.base); break;
        case PatchKind::Byte: patch_byte(item.position, item.mode, item.base); break;
        case PatchKind::Immediate: patch_immediate(item.position, item.mode, item.base, item.addend); break;
        case PatchKind::LongCall: patch_call22(item.position, item.base); break;
        case PatchKind::TinyData: patch_tiny_lds(item.position, item); break;
        case PatchKind::Jump: {
            uint32_t target = 0;
            if (patch_jump(ctx, item, target)) patch_long_form(ctx, item.position, target);
            break;
        }
    }
}

// Reads the two leading numbers and the line's area index; sets ctx.address.
// Returns the line's segment, or nullptr when the line is abandoned.
AreaSegment* read_line_start(LineContext& ctx) {
    uint32_t n1 = 0, n2 = 0;
    if (!read_field(ctx, n1) || !read_field(ctx, n2)) return nullptr;
    if (n1 != 0 || n2 != 0) emit_error("%c input error", ctx.kind);
    uint32_t index;
    if (!read_word_field(ctx, index)) return nullptr;
    AreaSegment* seg = module_segment(ctx.header, index);
    if (!seg) emit_error("%c area error", ctx.kind);
    return seg;
}

// A T line waiting for this R or P line; reports an R or P line without one.
bool take_text_line(char kind) {
    if (relocation.text_pending) {
        relocation.text_pending = false;
        return true;
    }
    if (!relocation.text_rejected) emit_error("%c line without a T line before it", kind);
    relocation.text_rejected = false;
    return false;
}

}  // namespace

void relocate_line(int kind) {
    switch (kind) {
        case 'T': read_text_line(); break;
        case 'R': apply_relocations(); break;
        case 'P': check_page_line(); break;
        default: break;
    }
}

void read_text_line() {
    relocation.rtcnt = 0;
    relocation.text_pending = false;
    relocation.text_rejected = false;
    bool bad = false;
    while (line_has_more()) {
        if (relocation.rtcnt == RT_MAX) {
            emit_error("T line has more than %d values", RT_MAX);
            bad = true;
            break;
        }
        if (!expect_number('T', "value")) {
            bad = true;
            break;
        }
        const uint32_t v = parse_radix_number();
        if (v > 0xFF) {
            emit_error("T line value %#x is not a byte", v);
            bad = true;
            break;
        }
        relocation.rtdata[relocation.rtcnt] = static_cast<int32_t>(v);
        relocation.rtkeep[relocation.rtcnt] = 1;
        ++relocation.rtcnt;
    }
    if (!bad && relocation.rtcnt < 2) {
        emit_error("T line without address");
        bad = true;
    }
    if (bad) {
        relocation.rtcnt = 0;
        relocation.text_rejected = true;
        return;
    }
    relocation.text_pending = true;
}

void apply_relocations() {
    if (!take_text_line('R')) return;
    LineContext ctx{'R', reader.current_header, 0, 0};
    AreaSegment* line_seg = read_line_start(ctx);
    if (!line_seg || !segment_is_linked(line_seg)) return;
    ctx.area = line_seg->area;
    ctx.address = read16(0) + line_seg->addr;
    write16(0, ctx.address & 0xFFFF);
    relocation.rthigh[0] = static_cast<uint8_t>(ctx.address >> 16);
    relocation.rthigh[1] = static_cast<uint8_t>(ctx.address >> 24);
    relocation.line_address = ctx.address;

    while (line_has_more()) {
        RelocItem item;
        if (!decode_item(ctx, item)) return;
        apply_item(ctx, item);
        if ((item.mode & R_ONEBYTE) && (item.mode & R_BYT2)) ++ctx.dropped;
    }

    if (line_seg->area->name == "eeprom") {
        write_line_hex(false, &relocation, reader.high_byte_first);
    } else {
        store_text_line(0, ctx.address, &relocation.rtdata[2], &relocation.rtkeep[2], relocation.rtcnt - 2);
    }
}

void check_page_line() {
    if (!take_text_line('P')) return;
    LineContext ctx{'P', reader.current_header, 0, 0};
    AreaSegment* line_seg = read_line_start(ctx);
    if (!line_seg || !segment_is_linked(line_seg)) return;
    while (line_has_more()) {
        RelocItem item;
        if (!read_field(ctx, item.mode) || !read_field(ctx, item.position) || !read_word_field(ctx, item.index)) return;
        item.mode &= R_SYMBOL;  // no other bit has an effect here
        if (!check_position(ctx, item) || !resolve_base(ctx, item)) return;
        patch_word(item.position, item.base);
    }
    if (relocation.rtcnt < 6) {
        emit_error("P line without page definition");
        return;
    }
    AreaSegment* paging = module_segment(ctx.header, read16(2));
    if (!paging) {
        emit_error("P area error");
        return;
    }
    const uint32_t page = read16(4);
    if ((paging->area->addr & 0xFF) != 0 || (page & 0xFF) != 0)
        emit_error("%s in '%s' area '%s'", "Page Definition Boundary Error",
                   paging->header ? paging->header->module_name.c_str() : "", paging->area->name.c_str());
}

namespace {
// A number of the R line, read without a message: the extra read of the stub
// items leaves every report to pass two.
bool quiet_number(uint32_t& out) {
    const int c = next_nonblank();
    unread_char(c);
    if (digit_value(c, reader.radix) < 0) return false;
    out = parse_radix_number();
    return true;
}

bool quiet_word(uint32_t& out) {
    uint32_t first = 0, second = 0;
    if (!quiet_number(first) || !quiet_number(second) || first > 0xFF || second > 0xFF) return false;
    out = make_word(first, second);
    return true;
}
}  // namespace

void scan_stub_items(Header* header) {
    uint32_t n1 = 0, n2 = 0, area = 0;
    if (!quiet_number(n1) || !quiet_number(n2) || !quiet_word(area)) return;
    while (line_has_more()) {
        uint32_t mode = 0, position = 0, index = 0, addend = 0;
        if (!quiet_number(mode) || !quiet_number(position) || !quiet_word(index)) return;
        if ((mode & (IMM_MODES | R_TINY_LDS | R_GS_STUB)) && !quiet_word(addend)) return;
        if (mode & R_GS_STUB) jump_stubs.references.push_back({header, (mode & R_SYMBOL) != 0, index, addend});
    }
}

void record_branch_target(int32_t offset, int32_t target) {
    auto& table = relocation.branch_targets;
    if (table.capacity() == 0) table.reserve(128);
    table.push_back(BranchTarget{static_cast<int32_t>(relocation.line_address) + offset, target});
    relocation.branch_targets_sorted = false;
}

int32_t find_branch_target(uint32_t byte_address) {
    auto& table = relocation.branch_targets;
    if (!relocation.branch_targets_sorted) {
        std::sort(table.begin(), table.end(),
                  [](const BranchTarget& a, const BranchTarget& b) { return a.key < b.key; });
        relocation.branch_targets_sorted = true;
    }
    const int32_t key = static_cast<int32_t>(byte_address);
    auto it =
        std::lower_bound(table.begin(), table.end(), key, [](const BranchTarget& a, int32_t k) { return a.key < k; });
    if (it != table.end() && it->key == key) return it->value;
    return -1;
}
