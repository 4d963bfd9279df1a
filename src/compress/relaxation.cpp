// Relaxation of CALL and JMP in the text.

#include "compress/relaxation.h"

#include "avr/encodings.h"

void relax_long_branches(CodeSegment& text) {
    for (uint32_t i = 0; i < text.size;) {
        WordInfo& word = text.info[i];
        const uint32_t step = word.words ? word.words : 1;
        const bool long_transfer = word.has(WI_LONG) && (word.has(WI_CALL) || word.has(WI_JUMP));
        if (!long_transfer || word.has(WI_EXCLUDED) || i + 1 >= text.size) {
            i += step;
            continue;
        }
        const int64_t t = text.target[i];
        const bool is_call = word.has(WI_CALL);
        const int64_t d = t - int64_t(i) - 1;
        if (t >= 0 && t < int64_t(text.size) && avr::relative_in_reach(d)) {
            // The short form stays a target, and stays skippable: a skip
            // before it skips it, so no procedure may begin with it.
            const uint32_t kept = word.flags & (WI_TARGET | WI_SKIPPED);
            text.info[i] = WordInfo{};
            text.info[i + 1] = WordInfo{};
            text.info[i].words = 1;
            text.info[i].set(kept);
            if (is_call) {
                text.info[i].set(WI_CALL | WI_EXCLUDED);
                text.code.set(i, avr::encode_relative(avr::RCALL, d));
            } else {
                text.info[i].set(WI_JUMP | WI_BRANCH);
                text.code.set(i, avr::encode_relative(avr::RJMP, d));
            }
            text.info[i + 1].set(WI_NOP | WI_DELETED);
            text.info[i + 1].words = 1;
            text.code.set(i + 1, 0x0000);
        } else if (!is_call) {
            // A JMP that stays long (too far, or out of the text) may never
            // end up inside a procedure: it would leave the procedure with its
            // return address still on the stack.
            word.set(WI_EXCLUDED);
        }
        i += step;
    }
}
