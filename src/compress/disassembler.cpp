// The AVR disassembler: one instruction at a time, in the order of the decoding
// table below, where the first matching row decides. Besides the text it records
// what the compressor must know about each word (see disavr.h). Encodings that
// no row names decode to fixed placeholder texts and set no flags, so unknown
// data in the text never stops the analysis.
//
// RJMP/RCALL reach is 12 bits of words; on an 8 KB device (wrap mode) they wrap
// around the 0x1000-word memory, so a raw target has two candidates and the
// wrap rules pick one. Above 128 KB the 22-bit CALL/JMP addresses stored by the
// linker may be 0x10000 words low, and the far rules pick the real target.

#include "compress/disassembler.h"

#include "avr/encodings.h"

#include <cstdarg>
#include <cstdio>

#include "compress/compressor.h"
#include "link/areas.h"
#include "link/code_address_table.h"
#include "link/diagnostics.h"
#include "link/relocate.h"
#include "link/settings.h"
#include "link/symbols.h"
#include "util/failures.h"

DisasmState disasm;

namespace {

constexpr const char* MODULE = "disavr";
constexpr uint16_t RET_WORD = 0x9508;
constexpr uint16_t RETI_WORD = 0x9518;

const char* const BRANCH_NAMES[16] = {
    "BRCS", "BREQ", "BRMI", "BRVS", "BRLT", "BRHS", "BRTS", "BRIE",
    "BRCC", "BRNE", "BRPL", "BRVC", "BRGE", "BRHC", "BRTC", "BRID",
};
// One-operand instructions by their low nibble; only 0-7 and 10 reach this table.
const char* const ONE_OPERAND_NAMES[16] = {
    "COM",   "NEG",   "SWAP", "INC",   "NULL",  "ASR",   "LSR",   "ROR",
    nullptr, nullptr, "DEC",  nullptr, nullptr, nullptr, nullptr, nullptr,
};
const char* const IO_BIT_NAMES[4] = {"CBI", "SBIC", "SBI", "SBIS"};
const char* const REG_BIT_NAMES[4] = {"BLD", "BST", "SBRC", "SBRS"};
const char* const STATUS_FLAG_LETTERS = "CZNVSHTI";

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    char buffer[160];
    va_list args;
    va_start(args, fmt);
    int n = std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    if (n < 0) return std::string();
    if (std::size_t(n) < sizeof buffer) return std::string(buffer, std::size_t(n));
    std::string big(std::size_t(n) + 1, '\0');
    va_start(args, fmt);
    std::vsnprintf(big.data(), big.size(), fmt, args);
    va_end(args);
    big.resize(std::size_t(n));
    return big;
}

std::string reg(unsigned r) { return format("R%u", r); }
unsigned field_rd(unsigned w) { return (w >> 4) & 0x1F; }
unsigned field_rr(unsigned w) { return ((w >> 5) & 0x10) | (w & 0x0F); }
unsigned field_rh(unsigned w) { return 16 + ((w >> 4) & 0x0F); }
unsigned field_rw(unsigned w) { return 24 + 2 * ((w >> 4) & 0x03); }
unsigned field_rp(unsigned w) { return 2 * ((w >> 4) & 0x0F); }
unsigned field_rq(unsigned w) { return 2 * (w & 0x0F); }
unsigned field_k8(unsigned w) { return ((w >> 4) & 0xF0) | (w & 0x0F); }
unsigned field_k6(unsigned w) { return ((w >> 2) & 0x30) | (w & 0x0F); }
unsigned field_q(unsigned w) { return ((w >> 8) & 0x20) | ((w >> 7) & 0x18) | (w & 0x07); }
unsigned field_a6(unsigned w) { return ((w >> 5) & 0x30) | (w & 0x0F); }
unsigned field_a5(unsigned w) { return (w >> 3) & 0x1F; }
unsigned field_b(unsigned w) { return w & 0x07; }
std::string hex2(unsigned v) { return format("0x%02X", v); }

bool text_symbol_at(int64_t word_address, bool* from_library) {
    if (from_library) *from_library = false;
    if (word_address < 0 || word_address > int64_t(UINT32_MAX)) return false;
    return query_text_symbol(uint32_t(word_address), from_library);
}

int32_t branch_target_at(uint32_t byte_address) {
    if (disasm.branch_target_at) return disasm.branch_target_at(byte_address);
    return find_branch_target(byte_address);
}

// Whether the JMP/CALL at word pc holds its real target in all 22 bits: pass
// two gave it the whole address, or the compressor wrote it.
bool long_address_exact(uint32_t pc) {
    if (disasm.exact_addresses) return true;
    if (disasm.exact_long_at) return disasm.exact_long_at(2 * pc);
    return is_exact_long_transfer(2 * pc);
}

// Whether the word just before word address a, inside the segment, is RET or RETI.
bool follows_return(const CodeSegment& segment, int64_t a) {
    if (!segment.contains(a - 1)) return false;
    uint16_t before = segment.code[std::size_t(a - 1 - segment.start_pc)];
    return before == RET_WORD || before == RETI_WORD;
}

void set_flag(CodeSegment& segment, int64_t index, uint32_t flag) {
    if (index >= 0 && index < int64_t(segment.info.size())) segment.info[std::size_t(index)].set(flag);
}

void warn_outside_text(const char* kind, uint32_t pc, uint32_t k, const CodeSegment& reference) {
    std::fprintf(stderr,
                 "warning: %s outside of text area detected. Target is %#x (Byte address %#x).\n"
                 "  If this is intentional, please ignore this message.\n"
                 "  Otherwise, this may indicate an internal error.\n",
                 kind, k, 2 * k);
    print_support_contact();
    std::fprintf(stderr, "  pc %x k is %x start %x size is %x\n", pc, k, reference.start_pc, reference.size);
}

// A relative displacement field of `bits` bits at pc: the raw target and the
// "+0x../-0x.." magnitude that the texts show.
struct Displacement {
    int32_t target;
    unsigned shown;
    char sign;
};
Displacement displacement(uint32_t pc, unsigned k, unsigned bits) {
    const unsigned span = 1u << bits;
    if ((k & (span >> 1)) == 0) return {int32_t(pc) + 1 + int32_t(k), k, '+'};
    const unsigned m = span - k;
    return {int32_t(pc) + 1 - int32_t(m), m, '-'};
}

// RJMP/RCALL: the 12-bit word displacement text; records the resolved target.
std::string relative12(uint32_t pc, unsigned w, CodeSegment& segment, bool is_rjmp) {
    const Displacement d = displacement(pc, w & 0x0FFF, 12);
    const int32_t resolved = resolve_wrap_target(pc, d.target, segment, is_rjmp);
    record_target(segment, pc, resolved);
    return format("%c0x%04X           ; Destination: 0x%06X", d.sign, d.shown, unsigned(resolved));
}

// Conditional branches: the 7-bit displacement text; no wrap resolution.
std::string relative7(uint32_t pc, unsigned w, CodeSegment& segment) {
    const Displacement d = displacement(pc, (w >> 3) & 0x7F, 7);
    record_target(segment, pc, d.target);
    return format("%c0x%02X             ; Destination: 0x%06X", d.sign, d.shown, unsigned(d.target));
}

// CALL and JMP (w matches 1001 010x xxxx 11cx).
int decode_long_transfer(uint32_t pc, std::size_t i, unsigned w, CodeSegment& segment, std::string& text) {
    bool is_call = (w & 0x0002) != 0;
    // Pass two left a deferred RJMP/RCALL as a bare JMP/CALL opcode: fold it back.
    // With two-word calls (never in wrap mode) pass two defers only jumps out of
    // RJMP reach, which the reach check reports; they are folded all the same, so
    // that the word after the placeholder stays an instruction of its own.
    int32_t t = branch_target_at(2 * pc);
    if (t != -1) {
        // Folded even when out of reach: the error keeps the image from being written.
        deferred_jump_reaches(pc, t);
        record_target(segment, pc, t);
        uint16_t d = uint16_t((int64_t(t) - pc - 1) & 0x0FFF);
        if (is_call) {
            text = format("    RCALL   <0x%06X>", unsigned(t));
            segment.info[i].set(WI_CALL | WI_EXCLUDED);
            segment.code.set(i, uint16_t(0xD000 | d));
        } else {
            text = format("    RJMP   <0x%06X>", unsigned(t));
            segment.info[i].set(WI_JUMP | WI_BRANCH);
            segment.code.set(i, uint16_t(0xC000 | d));
        }
        return 1;
    }
    if (compressor.call_width == 1) {
        if (!segment.info[i].has(WI_EXCLUDED)) {
            std::fprintf(stderr, "!Internal Error: unexpected %s instruction\n", w == 0x940C ? "JMP" : "CALL");
            internal_check_failed("0", MODULE, __LINE__);
        }
    }
    uint32_t k16 = segment.code[i + 1];
    uint32_t k = ((((w >> 3) & 0x3E) | (w & 1)) << 16) | k16;
    const CodeSegment& reference = disasm.reference_segment ? *disasm.reference_segment : segment;
    const char* kind = is_call ? "CALL" : "JMP";
    bool warned = false;
    if (settings.flash_end >= 0x20000) k = resolve_far_target(pc, k, is_call, reference, &warned);
    if (!warned && !reference.contains(k)) warn_outside_text(kind, pc, k, reference);
    text = format(is_call ? "    CALL    0x%06X" : "    JMP     0x%06X", k);
    record_target(segment, pc, k);
    segment.info[i].set((is_call ? WI_CALL : WI_JUMP) | WI_LONG);
    set_flag(segment, int64_t(i) + 1, WI_SECOND_WORD);
    return 2;
}

}  // namespace

CodeWords CodeWords::view(uint8_t* bytes, uint32_t readable) {
    CodeWords c;
    c.external_ = bytes;
    c.readable_ = bytes ? readable : 0;
    return c;
}

CodeWords CodeWords::owned(uint32_t count) {
    CodeWords c;
    c.storage_.assign(std::size_t(count) * 2, 0);
    c.readable_ = count;
    return c;
}

uint16_t CodeWords::get(std::size_t i) const {
    if (i >= readable_) return 0;
    const uint8_t* p = base() + 2 * i;
    return uint16_t(p[0] | (p[1] << 8));
}

void CodeWords::set(std::size_t i, uint16_t value) {
    QLINK_CHECK(i < readable_);
    uint8_t* p = base() + 2 * i;
    p[0] = uint8_t(value & 0xFF);
    p[1] = uint8_t(value >> 8);
}

void init_segment(CodeSegment& segment, uint32_t size, uint32_t start_pc, CodeWords code, bool all_arrays) {
    segment = CodeSegment{};
    segment.size = size;
    segment.start_pc = start_pc;
    segment.code = std::move(code);
    if (size == 0) return;
    QLINK_CHECK(segment.code.readable() >= size);
    segment.info.assign(size, WordInfo{});
    segment.target.assign(size, 0);
    if (all_arrays) {
        segment.listing.assign(size, std::string());
        segment.ref_count.assign(size, 0);
        segment.new_pc.assign(size, 0);
    }
}

bool query_text_symbol(uint32_t word_address, bool* from_library) {
    if (disasm.text_symbol_at) return disasm.text_symbol_at(word_address, from_library);
    // The text bounds may be plain definitions in a link without an area "text":
    // then no symbol belongs to it.
    if (!find_area("text")) {
        if (from_library) *from_library = false;
        return false;
    }
    return isTextAreaSymbol(word_address, from_library);
}

void print_support_contact() { std::fprintf(stderr, "  Please contact %s\n", support_contact); }

bool deferred_jump_reaches(uint32_t pc, int64_t target) {
    const int64_t d = target - pc - 1;
    if (settings.wrap_size != 0 || (d >= -2048 && d <= 2047)) return true;
    set_message_source(nullptr);  // no input line is being read any more
    emit_error("offset too large for rcall or rjmp at %#x", 2 * pc);
    return false;
}

void record_target(CodeSegment& segment, uint32_t pc, int64_t target) {
    int64_t index = int64_t(pc) - segment.start_pc;
    if (index >= 0 && index < int64_t(segment.target.size()))
        segment.target[std::size_t(index)] = int32_t(target - segment.start_pc);
    if (segment.contains(target)) mark_target_word(segment, std::size_t(target - segment.start_pc));
}

void mark_target_word(CodeSegment& segment, std::size_t index) {
    segment.info[index].set(WI_TARGET);
    // A word named 65535 times stays "named many times" rather than wrapping to 0.
    if (index < segment.ref_count.size() && segment.ref_count[index] != UINT16_MAX) segment.ref_count[index]++;
}

int32_t resolve_wrap_target(uint32_t pc, int32_t t, const CodeSegment& segment, bool is_rjmp) {
    if (settings.wrap_size == 0) return t;
    // The compressor encoded its displacements around the wrapped memory.
    if (disasm.exact_addresses) return ((t % avr::RELATIVE_SPAN) + avr::RELATIVE_SPAN) % avr::RELATIVE_SPAN;
    if (t < 0) return t + 0x1000;
    if (t < int64_t(pc) || t < 0x1000) return t;
    int32_t low = t - 0x1000;
    if (low < int64_t(segment.start_pc)) return t;
    bool from_library = false;
    if (text_symbol_at(t, &from_library)) {
        if (!from_library && text_symbol_at(low, nullptr))
            internal_check_failed("!isTextAreaSymbol(target - 0x1000, 0)", MODULE, __LINE__);
        return t;
    }
    if (text_symbol_at(low, nullptr)) return low;
    if (follows_return(segment, t)) return t;
    if (follows_return(segment, low)) return low;
    if (is_rjmp) return t;
    std::fprintf(stderr,
                 "warning: probable internal error with Code Compressor, RCALL with unexpected "
                 "target.\n");
    print_support_contact();
    std::fprintf(stderr, "  pc %x target is %x start %x\n", pc, unsigned(t), segment.start_pc);
    return t;
}

uint32_t resolve_far_target(uint32_t pc, uint32_t k, bool is_call, const CodeSegment& reference, bool* warned) {
    if (warned) *warned = false;
    // A whole address needs no guess, and the guess would be wrong in a text
    // of more than 64 K words, where symbols stand at both candidates.
    if (long_address_exact(pc)) return k;
    const int64_t end = int64_t(reference.start_pc) + reference.size;
    const int64_t high = int64_t(k) + 0x10000;
    if (text_symbol_at(k, nullptr)) {
        if (text_symbol_at(high, nullptr)) internal_check_failed("!isTextAreaSymbol(k+0x10000, 0)", MODULE, __LINE__);
        return k;
    }
    if (high != end && text_symbol_at(high, nullptr)) return uint32_t(high);
    if (!is_call) {
        if (k < reference.start_pc) return uint32_t(high);
        if (pc >= 0xE000 && k < pc && high < end && k < 0x5000) return uint32_t(high);
        return k;
    }
    if (high >= end || k == reference.start_pc || (k > reference.start_pc && follows_return(reference, k))) return k;
    if (follows_return(reference, high)) return uint32_t(high);
    warn_outside_text("CALL", pc, k, reference);
    if (warned) *warned = true;
    return k;
}

int disasm_instruction(uint32_t pc, CodeSegment& segment, std::string& text) {
    QLINK_CHECK(segment.contains(pc));
    const std::size_t i = pc - segment.start_pc;
    const unsigned w = segment.code[i];
    const unsigned nibble = w & 0x0F;
    auto skip_next = [&] {
        segment.info[i].set(WI_SKIP);
        set_flag(segment, int64_t(i) + 1, WI_SKIPPED);
    };
    auto two_register = [&](const char* fmt) {
        text = format(fmt, reg(field_rd(w)).c_str(), reg(field_rr(w)).c_str());
    };
    auto immediate = [&](const char* fmt) { text = format(fmt, reg(field_rh(w)).c_str(), hex2(field_k8(w)).c_str()); };
    auto undefined = [&](int group) { text = format("    // (%d) - %02X%02X", group, w >> 8, w & 0xFF); };

    if ((w & 0xD000) == 0x8000) {  // 10x0: LDD (bit 9 clear) and STD
        char pointer = (w & 0x0008) ? 'Y' : 'Z';
        std::string q = format("%u", field_q(w));
        std::string rd = reg(field_rd(w));
        if ((w & 0x0200) == 0) text = format("    LDD     %s,%c+%s", rd.c_str(), pointer, q.c_str());
        else text = format("    STD     %c+%s,%s", pointer, q.c_str(), rd.c_str());
        return 1;
    }
    if (w == 0x0000) {
        text = "    NOP";
        segment.info[i].set(WI_NOP);
        return 1;
    }
    if ((w & 0xFF00) == 0x0100) {
        text = format("    MOVW    %s,%s", reg(field_rp(w)).c_str(), reg(field_rq(w)).c_str());
        return 1;
    }
    switch (w & 0xFC00) {
        case 0x0400: two_register("    CPC     %s,%s"); return 1;
        case 0x0800: two_register("    SBC     %s,%s"); return 1;
        case 0x0C00: two_register("    ADD     %s,%s"); return 1;
        case 0x0000: text = "    UNKOWN"; return 1;
        case 0x1000:
            two_register("    CPSE    %s,%s");
            skip_next();
            return 1;
        case 0x1400: two_register("    CP      %s,%s"); return 1;
        case 0x1800: two_register("    SUB     %s,%s"); return 1;
        case 0x1C00: two_register("    ADC     %s,%s"); return 1;
        case 0x2000: two_register("    AND     %s,%s"); return 1;
        case 0x2400: two_register("    EOR     %s,%s"); return 1;
        case 0x2800: two_register("    OR      %s,%s"); return 1;
        case 0x2C00: two_register("    MOV     %s,%s"); return 1;
        default: break;
    }
    switch (w & 0xF000) {
        case 0x3000: immediate("    CPI     %s,%s"); return 1;
        case 0x4000: immediate("    SBCI    %s,%s"); return 1;
        case 0x5000: immediate("    SUBI    %s,%s"); return 1;
        case 0x6000: immediate("    ORI     %s,%s"); return 1;
        case 0x7000: immediate("    ANDI    %s,%s"); return 1;
        default: break;
    }
    const std::string rd = reg(field_rd(w));
    if ((w & 0xFE00) == 0x9000) {
        switch (nibble) {
            case 0x0:
                text = format("    LDS     %s,0x%04X", rd.c_str(), unsigned(segment.code[i + 1]));
                segment.info[i].set(WI_LONG);
                set_flag(segment, int64_t(i) + 1, WI_SECOND_WORD);
                return 2;
            case 0x1: text = format("    LD      %s,Z+", rd.c_str()); return 1;
            case 0x2: text = format("    LD      %s,-Z", rd.c_str()); return 1;
            case 0x4: text = format(" LPM\t\t%s,Z", rd.c_str()); return 1;
            case 0x5: text = format(" LPM\t\t%s,Z+", rd.c_str()); return 1;
            case 0x9: text = format("    LD      %s,Y+", rd.c_str()); return 1;
            case 0xA: text = format("    LD      %s,-Y", rd.c_str()); return 1;
            case 0xC: text = format("    LD      %s,X", rd.c_str()); return 1;
            case 0xD: text = format("    LD      %s,X+", rd.c_str()); return 1;
            case 0xE: text = format("    LD      %s,-X", rd.c_str()); return 1;
            case 0xF:
                text = format("    POP     %s", rd.c_str());
                segment.info[i].set(WI_POP);
                return 1;
            default: undefined(0); return 1;
        }
    }
    if ((w & 0xFE00) == 0x9200) {
        switch (nibble) {
            case 0x0:
                text = format("    STS     0x%04X,%s", unsigned(segment.code[i + 1]), rd.c_str());
                segment.info[i].set(WI_LONG);
                set_flag(segment, int64_t(i) + 1, WI_SECOND_WORD);
                return 2;
            case 0x1: text = format("    ST      Z+,%s", rd.c_str()); return 1;
            case 0x2: text = format("    ST      -Z,%s", rd.c_str()); return 1;
            case 0x9: text = format("    ST      Y+,%s", rd.c_str()); return 1;
            case 0xA: text = format("    ST      -Y,%s", rd.c_str()); return 1;
            case 0xC: text = format("    ST      X,%s", rd.c_str()); return 1;
            case 0xD: text = format("    ST      X+,%s", rd.c_str()); return 1;
            case 0xE: text = format("    ST      -X,%s", rd.c_str()); return 1;
            case 0xF:
                text = format("    PUSH    %s", rd.c_str());
                segment.info[i].set(WI_PUSH);
                return 1;
            default: undefined(1); return 1;
        }
    }
    if ((w & 0xFE0C) == 0x940C) return decode_long_transfer(pc, i, w, segment, text);
    if ((w & 0xFF0F) == 0x9408) {
        char letter = STATUS_FLAG_LETTERS[(w >> 4) & 0x07];
        text = format((w & 0x0080) ? "    CL%c" : "    SE%c", letter);
        return 1;
    }
    if ((w & 0xFE0F) == 0x9409) {
        if (w & 0x0100) {
            text = "    ICALL";
        } else {
            text = "    IJMP";
            segment.info[i].set(WI_EXCLUDED);
        }
        return 1;
    }
    if ((w & 0xFF9F) == 0x9508 || (w & 0xFF9F) == 0x9518) {
        text = (w & 0x0010) ? "    RETI" : "    RET";
        segment.info[i].set(WI_RETURN | WI_EXCLUDED);
        return 1;
    }
    switch (w & 0xFFEF) {
        case 0x9588: text = "    SLEEP"; return 1;
        case 0x95A8: text = "    WDR"; return 1;
        case 0x95C8: text = "    LPM"; return 1;
        case 0x95E8: undefined(2); return 1;
        default: break;
    }
    if ((w & 0xFE00) == 0x9400) {
        if (ONE_OPERAND_NAMES[nibble]) {
            text = format("    %-8s%s", ONE_OPERAND_NAMES[nibble], rd.c_str());
            return 1;
        }
        if (nibble == 0xB) {
            undefined(3);
            return 1;
        }
    }
    if ((w & 0xFE00) == 0x9600) {
        const char* fmt = (w & 0x0100) ? "    SBIW    %s,%s" : "    ADIW    %s,%s";
        text = format(fmt, reg(field_rw(w)).c_str(), hex2(field_k6(w)).c_str());
        return 1;
    }
    if ((w & 0xFC00) == 0x9800) {
        unsigned op = (w >> 8) & 0x03;
        text = format("    %-8s0x%02X,%u", IO_BIT_NAMES[op], field_a5(w), field_b(w));
        if (op == 1 || op == 3) skip_next();
        return 1;
    }
    if ((w & 0xFC00) == 0x9C00) {
        two_register("    MUL     %s,%s");
        return 1;
    }
    if ((w & 0xF800) == 0xB000) {
        text = format("    IN      %s,%s", rd.c_str(), hex2(field_a6(w)).c_str());
        return 1;
    }
    if ((w & 0xF800) == 0xB800) {
        text = format("    OUT     %s,%s", hex2(field_a6(w)).c_str(), rd.c_str());
        return 1;
    }
    if ((w & 0xF000) == 0xC000) {
        text = "    RJMP    " + relative12(pc, w, segment, true);
        segment.info[i].set(WI_JUMP | WI_BRANCH);
        return 1;
    }
    if ((w & 0xF000) == 0xD000) {
        text = "    RCALL   " + relative12(pc, w, segment, false);
        segment.info[i].set(WI_CALL | WI_EXCLUDED);
        return 1;
    }
    if ((w & 0xF000) == 0xE000) {
        immediate("    LDI     %s,%s");
        return 1;
    }
    if ((w & 0xF800) == 0xF000) {
        unsigned index = ((w >> 7) & 0x08) | (w & 0x07);
        text = format("    %-8s%s", BRANCH_NAMES[index], relative7(pc, w, segment).c_str());
        segment.info[i].set(WI_BRANCH);
        return 1;
    }
    // Only 1111 1xxx xxxx xxxx is left.
    QLINK_CHECK((w & 0xF800) == 0xF800);
    unsigned op = (w >> 9) & 0x03;
    text = format("    %-8s%s,%u", REG_BIT_NAMES[op], rd.c_str(), field_b(w));
    if (op >= 2 && (w & 0x0008) == 0) skip_next();
    return 1;
}

void disasm_segment(CodeSegment& segment, const char* listing_name) {
    if (segment.size == 0) return;
    std::unique_ptr<FILE, FileCloser> listing;
    if (listing_name) {
        listing.reset(std::fopen(listing_name, "w"));
        if (!listing) {
            std::fprintf(stderr, "can't write to %s\n", listing_name);
            compressor_abort();
        }
        segment.listing.resize(segment.size);
    }
    std::string text;
    uint32_t pc = segment.start_pc;
    std::size_t i = 0;
    while (i < segment.size) {
        text.clear();
        int n = disasm_instruction(pc, segment, text);
        if (listing) segment.listing[i] = text;
        segment.info[i].words = uint8_t(n);
        pc += uint32_t(n);
        i += std::size_t(n);
    }
    if (!listing) return;
    FILE* out = listing.get();
    for (i = 0; i < segment.size;) {
        const WordInfo& wi = segment.info[i];
        if (i == 0 || wi.has(WI_TARGET)) std::fprintf(out, "[%04X]", unsigned(segment.start_pc + i));
        else std::fputs("      ", out);
        std::fprintf(out, "%c%c%c%c ", wi.has(WI_PROC_CALL) ? 'M' : ' ', wi.has(WI_LONG) ? 'L' : ' ',
                     wi.has(WI_EXCLUDED) ? 'X' : ' ', wi.has(WI_DELETED) ? 'D' : ' ');
        std::fprintf(out, "%s\n", segment.listing[i].c_str());
        if (wi.has(WI_LONG)) {
            std::fputs("                  <ext>\n", out);
            i += 2;
        } else {
            i += 1;
        }
    }
}

void disasm_vectors(CodeSegment& vectors, CodeSegment& text) {
    // Cleared again on every exit, an abandoned run included.
    struct Reference {
        explicit Reference(CodeSegment* s) { disasm.reference_segment = s; }
        ~Reference() { disasm.reference_segment = nullptr; }
    } reference(&text);
    disasm_segment(vectors, nullptr);
}
