// Re-encoding of relative, absolute and conditional transfers and of the
// calls copied into procedures.

#include "compress/reencoding.h"

#include <cstdio>

#include "avr/encodings.h"
#include "compress/target_map.h"
#include "link/settings.h"

namespace {

// Turns each old target into its new place through the target map and packs the result back into
// instruction words. Targets are word offsets from the start of the text, so the relative forms
// subtract the instruction's own new_pc, while the absolute forms add start_pc to get the address
// they store. Both text.new_pc and the map must therefore be filled in before the first call.
bool inside(const CodeSegment& text, int64_t t) { return t >= 0 && t < int64_t(text.size); }

void warn_outside(const char* kind, int64_t target, uint32_t pc) {
    std::fprintf(stderr,
                 "!W warning: %s target %#x at pc %#x is outside of the text area.\n"
                 "  If this is intentional, please ignore this message.\n"
                 "  Otherwise, this may indicate an internal error.\n",
                 kind, unsigned(target), pc);
    print_support_contact();
}

// Outside wrap mode a displacement that no longer fits would jump elsewhere.
void check_reach(bool fits, uint32_t pc) {
    if (settings.wrap_size != 0 || fits) return;
    std::fprintf(stderr, "Internal Error - displacement out of reach at %#x.\n", pc);
    compressor_abort();
}

}  // namespace

uint16_t long_first_word_for(uint16_t first, uint32_t old_target, uint32_t new_target) {
    // Decoding with a zero second word leaves just the address bits above bit 15 that the first
    // word holds. For 0x940F they are 1, so an old target of 0x10010 matches and a move to 0x0FFF0
    // yields 0x940E; an old target of 0x20010 does not match and the word is returned unchanged.
    const uint32_t stored_high = avr::long_address(first, 0) >> 16;
    if (stored_high != ((old_target & avr::LONG_ADDRESS_MASK) >> 16)) return first;
    return avr::long_first_word(first, new_target & avr::LONG_ADDRESS_MASK);
}

void reencode_relative(const CodeSegment& text, CodeSegment& new_text, const TargetMap& map, uint32_t i,
                       uint32_t newi) {
    const int64_t t = text.target[i];
    int64_t nt;
    if (inside(text, t)) {
        nt = lookup_target(int32_t(t), map);
    } else {
        warn_outside("RCALL/RJMP", t + text.start_pc, i);
        // The target stays put while the instruction may move, so the displacement still has to be
        // recomputed below.
        nt = t;
    }
    if (settings.diag_level >= 1 && nt == 0)
        std::fprintf(stderr, "OLD PC %X NEW PC %X\n", unsigned(i + text.start_pc),
                     unsigned(text.new_pc[i] + int64_t(text.start_pc)));
    // The processor counts from the word after the instruction: new_pc 10 and new target 15 give
    // 4.
    const int64_t d = nt - text.new_pc[i] - 1;
    check_reach(avr::relative_in_reach(d), text.start_pc + i);
    const uint16_t opcode = text.info[i].has(WI_CALL) ? avr::RCALL : avr::RJMP;
    new_text.code.set(newi, avr::encode_relative(opcode, d));
}

void reencode_absolute(const CodeSegment& text, CodeSegment& new_text, const TargetMap& map, uint32_t i,
                       uint32_t newi) {
    const int64_t t = text.target[i];
    const uint16_t first = text.code[i];
    int64_t nt;
    if (inside(text, t)) {
        // Excluded ones (in a marked region, or a JMP too far to shorten) are
        // redirected as well: the code before their targets may have moved.
        nt = lookup_target(int32_t(t), map);
    } else {
        // Relaxation excludes a JMP that leaves the text and the stack-safety marking excludes
        // such a CALL, so those pass without a warning.
        if (!text.info[i].has(WI_EXCLUDED)) warn_outside("CALL/JMP", t + text.start_pc, i);
        // A target outside the text does not move: the words stay as linked.
        new_text.code.set(newi, first);
        new_text.code.set(newi + 1, text.code[i + 1]);
        return;
    }
    const uint32_t k = uint32_t(nt + text.start_pc) & avr::LONG_ADDRESS_MASK;
    new_text.code.set(newi, long_first_word_for(first, uint32_t(t + text.start_pc), k));
    new_text.code.set(newi + 1, avr::long_second_word(k));
}

void reencode_branch(const CodeSegment& text, CodeSegment& new_text, const TargetMap& map, uint32_t i, uint32_t newi) {
    const int64_t nt = lookup_target(text.target[i], map);
    const int64_t d = nt - text.new_pc[i] - 1;
    check_reach(d >= -64 && d <= 63, text.start_pc + i);
    const uint16_t old = text.code[i];
    // Bits 3 to 9 hold the signed 7-bit displacement; the mask keeps the opcode and the status bit
    // number. BRNE with d = -2 becomes 0xF7F1.
    new_text.code.set(newi, uint16_t((old & 0xFC07) | ((uint64_t(d) & 0x7F) << 3)));
}

void reencode_proc_call(const CodeSegment& text, const CodeSegment& miniprocs, CodeSegment& new_text,
                        const TargetMap& map, uint32_t b, uint32_t newb) {
    // b indexes the procedure block, yet the target stored there is an offset into the old text,
    // so it is tested against the text and looked up in the same map.
    const int64_t t = miniprocs.target[b];
    const uint16_t first = miniprocs.code[b];
    if (!inside(text, t)) {
        // A call out of the text keeps its target.
        new_text.code.set(newb, first);
        new_text.code.set(newb + 1, miniprocs.code[b + 1]);
        return;
    }
    const int64_t nt = lookup_target(int32_t(t), map);
    const uint32_t k = uint32_t(nt + text.start_pc) & avr::LONG_ADDRESS_MASK;
    new_text.code.set(newb, long_first_word_for(first, uint32_t(t + text.start_pc), k));
    new_text.code.set(newb + 1, avr::long_second_word(k));
}
