// Vector entries and function addresses after compression.

#include "compress/entries.h"

#include <cstdio>

#include "avr/encodings.h"
#include "compress/reencoding.h"
#include "compress/target_map.h"
#include "link/settings.h"

void rewrite_entries(CodeSegment& V, CodeSegment& F, const CodeSegment& N, const TargetMap& map) {
    // Each entry is rewritten as the instruction it is and the walk steps by
    // its length: a table of JMPs may hold an RJMP (and a table of RJMPs has
    // no JMP), and writing a JMP's address word after an RJMP would leave the
    // RJMP aimed at the old place and overwrite the word after it.
    for (uint32_t i = 0; i < V.size;) {
        const WordInfo& entry = V.info[i];
        const uint32_t words = entry.words ? entry.words : 1;
        const uint32_t at = i;
        i += words;
        if (!entry.has(WI_JUMP) || entry.has(WI_IGNORE)) continue;
        const int64_t old = int64_t(V.target[at]) + V.start_pc - N.start_pc;
        const int64_t nt = lookup_target(int32_t(old), map);
        const uint32_t old_target = uint32_t(int64_t(V.target[at]) + V.start_pc);
        V.target[at] = int32_t(nt + N.start_pc - V.start_pc);
        const uint32_t k = uint32_t(nt + N.start_pc);
        if (entry.has(WI_LONG)) {
            if (at + 1 >= V.size) continue;
            // All address bits, so that a target above 64 K words stays reached.
            V.code.set(at, long_first_word_for(V.code[at], old_target, k));
            V.code.set(at + 1, avr::long_second_word(k));
        } else {
            const int64_t d = int64_t(k) - (int64_t(V.start_pc) + at) - 1;
            if (settings.wrap_size == 0 && !avr::relative_in_reach(d)) {
                std::fprintf(stderr, "Internal Error - the vector at %#x cannot reach %#x.\n",
                             unsigned(V.start_pc + at), k);
                compressor_abort();
            }
            V.code.set(at, avr::encode_relative(avr::RJMP, d));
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
