// The AVR disassembler: one instruction at a time, by the decoding table below,
// whose rows are tried in order until one matches. Besides the text it records
// what the compressor must know about each word (see compress/disassembler.h).
// Encodings that no instruction has decode to fixed placeholder texts and set
// no flags, so unknown data in the text never stops the analysis.
//
// RJMP/RCALL reach is 12 bits of words; on an 8 KB device (wrap mode) they wrap
// around the 0x1000-word memory, so a raw target has two candidates and the
// wrap rules pick one. Above 128 KB the 22-bit CALL/JMP addresses stored by the
// linker may be 0x10000 words low, and the far rules pick the real target.

#include "compress/disassembler.h"

#include <array>
#include <cstdarg>
#include <cstdio>

#include "avr/encodings.h"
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

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    if (!disasm.texts_wanted) return std::string();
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
    return before == avr::RET || before == avr::RETI;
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

// A relative displacement of `words` words at pc: the raw target and the
// "+0x../-0x.." magnitude that the texts show.
struct Displacement {
    int32_t target;
    unsigned shown;
    char sign;
};
Displacement displacement(uint32_t pc, int32_t words) {
    if (words >= 0) return {int32_t(pc) + 1 + words, unsigned(words), '+'};
    return {int32_t(pc) + 1 + words, unsigned(-words), '-'};
}

// The signed 7-bit word displacement of a conditional branch (bits 9..3).
constexpr int32_t BRANCH_SPAN = 0x80;
int32_t branch_displacement(unsigned w) {
    const int32_t k = int32_t((w >> 3) & 0x7F);
    return (k & (BRANCH_SPAN >> 1)) ? k - BRANCH_SPAN : k;
}

struct Row;

// The instruction a row decodes.
struct Instruction {
    uint32_t pc;
    std::size_t i;  // its first word's index in the segment
    unsigned w;     // its first word
    CodeSegment& segment;
    std::string& text;
    int words;  // its length: the row's, unless the operand form decides otherwise

    std::string rd() const { return reg(field_rd(w)); }
    unsigned second_word() const { return segment.code[i + 1]; }
};

// How a row's operand fields fill its format; writes the instruction's text.
using OperandForm = void (*)(const Row& row, Instruction& in);

// One row of the decoding table: the words w with (w & mask) == match, the
// text format and how the operands fill it, and the marks the instruction sets.
struct Row {
    uint16_t mask;
    uint16_t match;
    OperandForm form;
    const char* format;
    const char* name = nullptr;  // the mnemonic, for the formats that print it with "%-8s"
    uint32_t flags = 0;          // on the instruction's word
    uint32_t next_flags = 0;     // on the word after it: skipped, or the second word
    int words = 1;
};

void no_operands(const Row& row, Instruction& in) { in.text = row.format; }
void rd_rr(const Row& row, Instruction& in) {
    in.text = format(row.format, in.rd().c_str(), reg(field_rr(in.w)).c_str());
}
void rp_rq(const Row& row, Instruction& in) {
    in.text = format(row.format, reg(field_rp(in.w)).c_str(), reg(field_rq(in.w)).c_str());
}
void rh_k8(const Row& row, Instruction& in) {
    in.text = format(row.format, reg(field_rh(in.w)).c_str(), hex2(field_k8(in.w)).c_str());
}
void rw_k6(const Row& row, Instruction& in) {
    in.text = format(row.format, reg(field_rw(in.w)).c_str(), hex2(field_k6(in.w)).c_str());
}
void rd_only(const Row& row, Instruction& in) { in.text = format(row.format, in.rd().c_str()); }
void rd_k16(const Row& row, Instruction& in) { in.text = format(row.format, in.rd().c_str(), in.second_word()); }
void k16_rd(const Row& row, Instruction& in) { in.text = format(row.format, in.second_word(), in.rd().c_str()); }
void rd_a6(const Row& row, Instruction& in) {
    in.text = format(row.format, in.rd().c_str(), hex2(field_a6(in.w)).c_str());
}
void a6_rd(const Row& row, Instruction& in) {
    in.text = format(row.format, hex2(field_a6(in.w)).c_str(), in.rd().c_str());
}

// LDD and STD: Y when bit 3 is set, else Z, and the displacement q.
char displacement_pointer(unsigned w) { return (w & 0x0008) ? 'Y' : 'Z'; }
void rd_pointer_q(const Row& row, Instruction& in) {
    in.text = format(row.format, in.rd().c_str(), displacement_pointer(in.w), format("%u", field_q(in.w)).c_str());
}
void pointer_q_rd(const Row& row, Instruction& in) {
    in.text = format(row.format, displacement_pointer(in.w), format("%u", field_q(in.w)).c_str(), in.rd().c_str());
}

// Encodings no instruction has: the word's two bytes.
void word_bytes(const Row& row, Instruction& in) { in.text = format(row.format, in.w >> 8, in.w & 0xFF); }

// SEx and CLx: the letter of the status flag in bits 6..4.
const char* const STATUS_FLAG_LETTERS = "CZNVSHTI";
void status_flag(const Row& row, Instruction& in) {
    in.text = format(row.format, STATUS_FLAG_LETTERS[(in.w >> 4) & 0x07]);
}

void name_rd(const Row& row, Instruction& in) { in.text = format(row.format, row.name, in.rd().c_str()); }
void name_a5_b(const Row& row, Instruction& in) {
    in.text = format(row.format, row.name, field_a5(in.w), int(field_b(in.w)));
}
void name_rd_b(const Row& row, Instruction& in) {
    in.text = format(row.format, row.name, in.rd().c_str(), int(field_b(in.w)));
}

// RJMP and RCALL: the 12-bit displacement text; records the wrap-resolved target.
void relative12(const Row& row, Instruction& in) {
    const Displacement d = displacement(in.pc, avr::relative_displacement(uint16_t(in.w)));
    const bool is_rjmp = (in.w & avr::RELATIVE_OPCODE_MASK) == avr::RJMP;
    const int32_t resolved = resolve_wrap_target(in.pc, d.target, in.segment, is_rjmp);
    record_target(in.segment, in.pc, resolved);
    in.text = format(row.format,
                     format("%c0x%04X           ; Destination: 0x%06X", d.sign, d.shown, unsigned(resolved)).c_str());
}

// Conditional branches: the 7-bit displacement text; no wrap resolution.
void name_relative7(const Row& row, Instruction& in) {
    const Displacement d = displacement(in.pc, branch_displacement(in.w));
    record_target(in.segment, in.pc, d.target);
    in.text = format(row.format, row.name,
                     format("%c0x%02X             ; Destination: 0x%06X", d.sign, d.shown, unsigned(d.target)).c_str());
}

// CALL and JMP (w matches 1001 010x xxxx 11cx); sets its own marks and length.
void long_transfer(const Row& row, Instruction& in) {
    CodeSegment& segment = in.segment;
    const uint32_t pc = in.pc;
    const std::size_t i = in.i;
    const bool is_call = (in.w & avr::LONG_TRANSFER_MASK) == avr::CALL;
    // Pass two left a deferred RJMP/RCALL as a bare JMP/CALL opcode: fold it back.
    // With two-word calls (never in wrap mode) pass two defers only jumps out of
    // RJMP reach, which the reach check reports; they are folded all the same, so
    // that the word after the placeholder stays an instruction of its own.
    int32_t t = branch_target_at(2 * pc);
    if (t != -1) {
        // Folded even when out of reach: the error keeps the image from being written.
        deferred_jump_reaches(pc, t);
        record_target(segment, pc, t);
        const int64_t d = int64_t(t) - pc - 1;
        if (is_call) {
            in.text = format("    RCALL   <0x%06X>", unsigned(t));
            segment.info[i].set(WI_CALL | WI_EXCLUDED);
            segment.code.set(i, avr::encode_relative(avr::RCALL, d));
        } else {
            in.text = format("    RJMP   <0x%06X>", unsigned(t));
            segment.info[i].set(WI_JUMP | WI_BRANCH);
            segment.code.set(i, avr::encode_relative(avr::RJMP, d));
        }
        in.words = 1;
        return;
    }
    if (compressor.call_width == 1) {
        if (!segment.info[i].has(WI_EXCLUDED)) {
            // One-word vector entries (an RJMP in the first vector word) mean a
            // device whose calls are RCALLs: a JMP or CALL that pass two did
            // not leave behind has no place in its code.
            std::fprintf(stderr, "!Internal Error: unexpected %s instruction\n", in.w == avr::JMP ? "JMP" : "CALL");
            internal_check_failed("no JMP or CALL where calls are one word (RJMP in the first vector)", MODULE,
                                  __LINE__);
        }
    }
    uint32_t k = avr::long_address(uint16_t(in.w), uint16_t(in.second_word()));
    const CodeSegment& reference = disasm.reference_segment ? *disasm.reference_segment : segment;
    const char* kind = is_call ? "CALL" : "JMP";
    bool warned = false;
    if (settings.flash_end >= avr::WORD_POINTER_REACH_BYTES) k = resolve_far_target(pc, k, is_call, reference, &warned);
    if (!warned && !reference.contains(k)) warn_outside_text(kind, pc, k, reference);
    in.text = format(row.format, k);
    record_target(segment, pc, k);
    segment.info[i].set((is_call ? WI_CALL : WI_JUMP) | WI_LONG);
    set_flag(segment, int64_t(i) + 1, WI_SECOND_WORD);
    in.words = 2;
}

// The decoding table, tried in this order; the first row that matches decides.
// Words 1000 and 1010 xxxx xxxx xxxx are LDD and STD (LD and ST through Y and Z
// without displacement print with q = 0). Encodings that no instruction has
// decode to the placeholder texts and set no marks.
const Row DECODING_TABLE[] = {
    {0xD200, 0x8000, rd_pointer_q, "    LDD     %s,%c+%s"},
    {0xD200, 0x8200, pointer_q_rd, "    STD     %c+%s,%s"},
    {0xFFFF, 0x0000, no_operands, "    NOP", nullptr, WI_NOP},
    {0xFF00, 0x0100, rp_rq, "    MOVW    %s,%s"},
    {0xFC00, 0x0400, rd_rr, "    CPC     %s,%s"},
    {0xFC00, 0x0800, rd_rr, "    SBC     %s,%s"},
    {0xFC00, 0x0C00, rd_rr, "    ADD     %s,%s"},
    {0xFC00, 0x0000, no_operands, "    UNKOWN"},
    {0xFC00, 0x1000, rd_rr, "    CPSE    %s,%s", nullptr, WI_SKIP, WI_SKIPPED},
    {0xFC00, 0x1400, rd_rr, "    CP      %s,%s"},
    {0xFC00, 0x1800, rd_rr, "    SUB     %s,%s"},
    {0xFC00, 0x1C00, rd_rr, "    ADC     %s,%s"},
    {0xFC00, 0x2000, rd_rr, "    AND     %s,%s"},
    {0xFC00, 0x2400, rd_rr, "    EOR     %s,%s"},
    {0xFC00, 0x2800, rd_rr, "    OR      %s,%s"},
    {0xFC00, 0x2C00, rd_rr, "    MOV     %s,%s"},
    {0xF000, 0x3000, rh_k8, "    CPI     %s,%s"},
    {0xF000, 0x4000, rh_k8, "    SBCI    %s,%s"},
    {0xF000, 0x5000, rh_k8, "    SUBI    %s,%s"},
    {0xF000, 0x6000, rh_k8, "    ORI     %s,%s"},
    {0xF000, 0x7000, rh_k8, "    ANDI    %s,%s"},
    {0xFE0F, 0x9000, rd_k16, "    LDS     %s,0x%04X", nullptr, WI_LONG, WI_SECOND_WORD, 2},
    {0xFE0F, 0x9001, rd_only, "    LD      %s,Z+"},
    {0xFE0F, 0x9002, rd_only, "    LD      %s,-Z"},
    {0xFE0F, 0x9004, rd_only, " LPM\t\t%s,Z"},
    {0xFE0F, 0x9005, rd_only, " LPM\t\t%s,Z+"},
    {0xFE0F, 0x9009, rd_only, "    LD      %s,Y+"},
    {0xFE0F, 0x900A, rd_only, "    LD      %s,-Y"},
    {0xFE0F, 0x900C, rd_only, "    LD      %s,X"},
    {0xFE0F, 0x900D, rd_only, "    LD      %s,X+"},
    {0xFE0F, 0x900E, rd_only, "    LD      %s,-X"},
    {0xFE0F, 0x900F, rd_only, "    POP     %s", nullptr, WI_POP},
    {0xFE00, 0x9000, word_bytes, "    // (0) - %02X%02X"},
    {0xFE0F, 0x9200, k16_rd, "    STS     0x%04X,%s", nullptr, WI_LONG, WI_SECOND_WORD, 2},
    {0xFE0F, 0x9201, rd_only, "    ST      Z+,%s"},
    {0xFE0F, 0x9202, rd_only, "    ST      -Z,%s"},
    {0xFE0F, 0x9209, rd_only, "    ST      Y+,%s"},
    {0xFE0F, 0x920A, rd_only, "    ST      -Y,%s"},
    {0xFE0F, 0x920C, rd_only, "    ST      X,%s"},
    {0xFE0F, 0x920D, rd_only, "    ST      X+,%s"},
    {0xFE0F, 0x920E, rd_only, "    ST      -X,%s"},
    {0xFE0F, 0x920F, rd_only, "    PUSH    %s", nullptr, WI_PUSH},
    {0xFE00, 0x9200, word_bytes, "    // (1) - %02X%02X"},
    {avr::LONG_TRANSFER_MASK, avr::JMP, long_transfer, "    JMP     0x%06X"},
    {avr::LONG_TRANSFER_MASK, avr::CALL, long_transfer, "    CALL    0x%06X"},
    {0xFF8F, 0x9408, status_flag, "    SE%c"},
    {0xFF8F, 0x9488, status_flag, "    CL%c"},
    {0xFF0F, 0x9509, no_operands, "    ICALL"},
    {0xFF0F, 0x9409, no_operands, "    IJMP", nullptr, WI_EXCLUDED},
    {0xFF9F, avr::RET, no_operands, "    RET", nullptr, WI_RETURN | WI_EXCLUDED},
    {0xFF9F, avr::RETI, no_operands, "    RETI", nullptr, WI_RETURN | WI_EXCLUDED},
    {0xFFEF, 0x9588, no_operands, "    SLEEP"},
    {0xFFEF, 0x95A8, no_operands, "    WDR"},
    {0xFFEF, 0x95C8, no_operands, "    LPM"},
    {0xFFEF, 0x95E8, word_bytes, "    // (2) - %02X%02X"},
    {0xFE0F, 0x9400, name_rd, "    %-8s%s", "COM"},
    {0xFE0F, 0x9401, name_rd, "    %-8s%s", "NEG"},
    {0xFE0F, 0x9402, name_rd, "    %-8s%s", "SWAP"},
    {0xFE0F, 0x9403, name_rd, "    %-8s%s", "INC"},
    {0xFE0F, 0x9404, name_rd, "    %-8s%s", "NULL"},
    {0xFE0F, 0x9405, name_rd, "    %-8s%s", "ASR"},
    {0xFE0F, 0x9406, name_rd, "    %-8s%s", "LSR"},
    {0xFE0F, 0x9407, name_rd, "    %-8s%s", "ROR"},
    {0xFE0F, 0x940A, name_rd, "    %-8s%s", "DEC"},
    {0xFE0F, 0x940B, word_bytes, "    // (3) - %02X%02X"},
    {0xFF00, 0x9600, rw_k6, "    ADIW    %s,%s"},
    {0xFF00, 0x9700, rw_k6, "    SBIW    %s,%s"},
    {0xFF00, 0x9800, name_a5_b, "    %-8s0x%02X,%d", "CBI"},
    {0xFF00, 0x9900, name_a5_b, "    %-8s0x%02X,%d", "SBIC", WI_SKIP, WI_SKIPPED},
    {0xFF00, 0x9A00, name_a5_b, "    %-8s0x%02X,%d", "SBI"},
    {0xFF00, 0x9B00, name_a5_b, "    %-8s0x%02X,%d", "SBIS", WI_SKIP, WI_SKIPPED},
    {0xFC00, 0x9C00, rd_rr, "    MUL     %s,%s"},
    {0xF800, 0xB000, rd_a6, "    IN      %s,%s"},
    {0xF800, 0xB800, a6_rd, "    OUT     %s,%s"},
    {avr::RELATIVE_OPCODE_MASK, avr::RJMP, relative12, "    RJMP    %s", nullptr, WI_JUMP | WI_BRANCH},
    {avr::RELATIVE_OPCODE_MASK, avr::RCALL, relative12, "    RCALL   %s", nullptr, WI_CALL | WI_EXCLUDED},
    {0xF000, 0xE000, rh_k8, "    LDI     %s,%s"},
    // Conditional branches, 1111 0fxx xxxx xsss, by f and sss.
    {0xFC07, 0xF000, name_relative7, "    %-8s%s", "BRCS", WI_BRANCH},
    {0xFC07, 0xF001, name_relative7, "    %-8s%s", "BREQ", WI_BRANCH},
    {0xFC07, 0xF002, name_relative7, "    %-8s%s", "BRMI", WI_BRANCH},
    {0xFC07, 0xF003, name_relative7, "    %-8s%s", "BRVS", WI_BRANCH},
    {0xFC07, 0xF004, name_relative7, "    %-8s%s", "BRLT", WI_BRANCH},
    {0xFC07, 0xF005, name_relative7, "    %-8s%s", "BRHS", WI_BRANCH},
    {0xFC07, 0xF006, name_relative7, "    %-8s%s", "BRTS", WI_BRANCH},
    {0xFC07, 0xF007, name_relative7, "    %-8s%s", "BRIE", WI_BRANCH},
    {0xFC07, 0xF400, name_relative7, "    %-8s%s", "BRCC", WI_BRANCH},
    {0xFC07, 0xF401, name_relative7, "    %-8s%s", "BRNE", WI_BRANCH},
    {0xFC07, 0xF402, name_relative7, "    %-8s%s", "BRPL", WI_BRANCH},
    {0xFC07, 0xF403, name_relative7, "    %-8s%s", "BRVC", WI_BRANCH},
    {0xFC07, 0xF404, name_relative7, "    %-8s%s", "BRGE", WI_BRANCH},
    {0xFC07, 0xF405, name_relative7, "    %-8s%s", "BRHC", WI_BRANCH},
    {0xFC07, 0xF406, name_relative7, "    %-8s%s", "BRTC", WI_BRANCH},
    {0xFC07, 0xF407, name_relative7, "    %-8s%s", "BRID", WI_BRANCH},
    // SBRC and SBRS skip only with bit 3 clear.
    {0xFE00, 0xF800, name_rd_b, "    %-8s%s,%d", "BLD"},
    {0xFE00, 0xFA00, name_rd_b, "    %-8s%s,%d", "BST"},
    {0xFE08, 0xFC00, name_rd_b, "    %-8s%s,%d", "SBRC", WI_SKIP, WI_SKIPPED},
    {0xFE08, 0xFC08, name_rd_b, "    %-8s%s,%d", "SBRC"},
    {0xFE08, 0xFE00, name_rd_b, "    %-8s%s,%d", "SBRS", WI_SKIP, WI_SKIPPED},
    {0xFE08, 0xFE08, name_rd_b, "    %-8s%s,%d", "SBRS"},
};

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
        // The decoded texts only come with a listing (disasm_segment): a
        // string per word would cost 32 bytes a word on every -O link.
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
    if (settings.wrap_size != 0 || avr::relative_in_reach(d)) return true;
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
    if (disasm.exact_addresses) return ((t % avr::WRAP_FLASH_WORDS) + avr::WRAP_FLASH_WORDS) % avr::WRAP_FLASH_WORDS;
    if (t < 0) return t + avr::WRAP_FLASH_WORDS;
    if (t < int64_t(pc) || t < avr::WRAP_FLASH_WORDS) return t;
    int32_t low = t - avr::WRAP_FLASH_WORDS;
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
    const int64_t high = int64_t(k) + avr::WORD_POINTER_REACH_WORDS;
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

namespace {
// The first row that matches a word, looked for once per word value: a link
// decodes its words more than once, and most instructions sit far down the
// table.
const Row& row_for(unsigned w) {
    static_assert(std::size(DECODING_TABLE) < 0xFF);
    static std::array<uint8_t, 0x10000> first_row{};  // row index + 1; 0 until looked for
    uint8_t& known = first_row[w & 0xFFFF];
    if (known == 0) {
        std::size_t r = 0;
        while (r < std::size(DECODING_TABLE) && (w & DECODING_TABLE[r].mask) != DECODING_TABLE[r].match) ++r;
        // Unreachable: the rows together match every word.
        if (r == std::size(DECODING_TABLE)) internal_check_failed("a row for every word", MODULE, __LINE__);
        known = uint8_t(r + 1);
    }
    return DECODING_TABLE[known - 1];
}

// The forms that do more than write the text: they record targets and marks.
bool only_writes_text(OperandForm form) {
    return form != relative12 && form != name_relative7 && form != long_transfer;
}
}  // namespace

int disasm_instruction(uint32_t pc, CodeSegment& segment, std::string& text) {
    QLINK_CHECK(segment.contains(pc));
    const std::size_t i = pc - segment.start_pc;
    const unsigned w = segment.code[i];
    const Row& row = row_for(w);
    Instruction in{pc, i, w, segment, text, row.words};
    if (disasm.texts_wanted || !only_writes_text(row.form)) row.form(row, in);
    segment.info[i].set(row.flags);
    if (row.next_flags) set_flag(segment, int64_t(i) + 1, row.next_flags);
    return in.words;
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
    struct Texts {
        explicit Texts(bool wanted) : saved(disasm.texts_wanted) { disasm.texts_wanted = wanted; }
        ~Texts() { disasm.texts_wanted = saved; }
        bool saved;
    } texts(listing != nullptr);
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
