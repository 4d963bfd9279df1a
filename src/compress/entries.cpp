// Vector entries and function addresses after compression.

#include "compress/entries.h"

#include <cstdio>

#include "avr/encodings.h"
#include "compress/reencoding.h"
#include "compress/target_map.h"

void rewrite_entries(CodeSegment& V, CodeSegment& F, const CodeSegment& N, const TargetMap& map) {
    const uint32_t width = uint32_t(compressor.call_width);
    for (uint32_t i = 0; i < V.size; i += width) {
        const WordInfo& entry = V.info[i];
        if (!entry.has(WI_JUMP) || entry.has(WI_IGNORE)) continue;
        const int64_t old = int64_t(V.target[i]) + V.start_pc - N.start_pc;
        const int64_t nt = lookup_target(int32_t(old), map);
        const uint32_t old_target = uint32_t(int64_t(V.target[i]) + V.start_pc);
        V.target[i] = int32_t(nt + N.start_pc - V.start_pc);
        const uint32_t k = uint32_t(nt + N.start_pc);
        if (width == 2) {
            if (i + 1 >= V.size) continue;
            // All address bits, so that a target above 64 K words stays reached.
            V.code.set(i, long_first_word_for(V.code[i], old_target, k));
            V.code.set(i + 1, avr::long_second_word(k));
        } else {
            V.code.set(i, avr::encode_relative(avr::RJMP, int64_t(k) - (int64_t(V.start_pc) + i) - 1));
        }
    }
    for (uint32_t i = 0; i < F.size; ++i) {
        WordInfo& entry = F.info[i];
        if (entry.has(WI_IGNORE)) continue;
        int64_t a = F.code[i];
        if (entry.has(WI_HIGH)) a += avr::WORD_POINTER_REACH_WORDS;
        const int64_t nt = lookup_target(int32_t(a - N.start_pc), map);
        const int64_t moved = nt + N.start_pc;
        // A 16-bit entry that meant the upper 64 K words cannot name a
        // function that moved below them: refuse rather than point elsewhere.
        if (entry.has(WI_HIGH) && moved < int64_t(avr::WORD_POINTER_REACH_WORDS)) {
            std::fprintf(stderr,
                         "Internal Error - function address %#x of the table moves below 64 K words (to %#x).\n",
                         unsigned(a), unsigned(moved));
            compressor_abort();
        }
        F.code.set(i, uint16_t(moved & 0xFFFF));
    }
}
