// Building the procedure block.

#include "compress/procedures.h"

#include "util/failures.h"

namespace {
// Sizes the block first, then copies each repeat with more than one occurrence out of the text and
// closes it with RET. It has to run before place_calls, which overwrites the flags and words
// copied here.
constexpr const char* MODULE = "optimize";
}

void build_procedures(const CodeSegment& text, RepeatList& repeats, CodeSegment& miniprocs) {
    uint32_t size = 0;
    for (const Repeat& r : repeats)
        if (r.count > 1) size += r.length + 1;
    init_segment(miniprocs, size, 0, CodeWords::owned(size));
    uint32_t pc = 0;
    for (Repeat& r : repeats) {
        if (r.count <= 1) continue;
        // Lengths of 4 and 6 give offsets 0 and 5 in a block of 12 words.
        r.proc_offset = pc;
        uint32_t j = 0;
        while (j < r.length) {
            const uint32_t from = r.start + j;
            const uint32_t w = text.info[from].words ? text.info[from].words : 1;
            if (pc + w > size) internal_check_failed("pc == size", MODULE, __LINE__);
            for (uint32_t k = 0; k < w; ++k) {
                miniprocs.info[pc + k] = text.info[from + k];
                miniprocs.code.set(pc + k, text.code[from + k]);
            }
            // Stays relative to the start of the text, not of this block.
            if (text.info[from].has(WI_CALL)) miniprocs.target[pc] = text.target[from];
            pc += w;
            j += w;
        }
        // Copying goes by whole instructions, so a repeat that ends inside a two-word instruction
        // fails here.
        if (!(j == r.length)) internal_check_failed("j == repeat->length", MODULE, __LINE__);
        miniprocs.info[pc] = WordInfo{};
        miniprocs.info[pc].words = 1;
        miniprocs.code.set(pc, RET_INSTRUCTION);
        ++pc;
    }
    if (!(pc == size)) internal_check_failed("pc == size", MODULE, __LINE__);
}
