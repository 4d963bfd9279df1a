// Building the new text.

#include "compress/new_text.h"

#include "compress/reencoding.h"
#include "util/failures.h"

namespace {
// Writes the compressed text in one pass over the old one. place_calls must run first: it marks
// the dropped words, encodes the inserted calls, sizes the result and sets where the procedure
// block begins. Kept instructions are then copied, or re-encoded through the target map if they
// transfer control, at a running offset, and the procedures follow behind them.
constexpr const char* MODULE = "optimize";
}

bool build_new_text(CodeSegment& text, CodeSegment& miniprocs, const OccurrenceList& occurrences, TargetMap& map,
                    CodeSegment& new_text) {
    if (!place_calls(text, miniprocs, occurrences, map, new_text)) return false;
    CodeSegment& N = new_text;
    uint32_t i = 0, newi = 0;
    while (i < text.size) {
        const WordInfo& w = text.info[i];
        const uint32_t words = w.words ? w.words : 1;
        if (!w.has(WI_DELETED)) {
            const uint32_t kept = words_in_text(text, i);
            if (newi + kept > N.size) internal_check_failed("newi == miniprocs->start_pc", MODULE, __LINE__);
            if (kept < words) {
                // Runs past the text's end: data, copied as it stands.
                for (uint32_t k = 0; k < kept; ++k) N.code.set(newi + k, text.code[i + k]);
            } else if (w.has(WI_CALL) || w.has(WI_JUMP)) {
                if (w.has(WI_LONG)) reencode_absolute(text, N, map, i, newi);
                else reencode_relative(text, N, map, i, newi);
            } else if (w.has(WI_BRANCH)) {
                reencode_branch(text, N, map, i, newi);
            } else {
                // An inserted call is copied here too: it carries WI_PROC_CALL but not WI_CALL,
                // and place_calls has already encoded it for its new address.
                for (uint32_t k = 0; k < words; ++k) N.code.set(newi + k, text.code[i + k]);
            }
        }
        // A dropped word passes these marks on to the next kept position.
        if (newi < N.size) {
            if (w.has(WI_EXCLUDED)) N.info[newi].set(WI_EXCLUDED);
            if (w.has(WI_PROC_CALL)) N.info[newi].set(WI_PROC_CALL);
        }
        if (!w.has(WI_DELETED)) newi += words_in_text(text, i);
        i += words;
    }
    // place_calls summed the same kept lengths into start_pc, so a difference means that the
    // offsets behind the redirected transfers do not match this layout.
    if (!(newi == miniprocs.start_pc)) internal_check_failed("newi == miniprocs->start_pc", MODULE, __LINE__);
    for (uint32_t b = 0; b < miniprocs.size;) {
        const WordInfo& w = miniprocs.info[b];
        const uint32_t words = w.words ? w.words : 1;
        if (w.has(WI_CALL)) {
            reencode_proc_call(text, miniprocs, N, map, b, newi + b);
        } else {
            for (uint32_t k = 0; k < words; ++k) N.code.set(newi + b + k, miniprocs.code[b + k]);
        }
        b += words;
    }
    return true;
}
