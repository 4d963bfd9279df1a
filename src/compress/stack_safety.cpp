// The stack-pointer marks and the callee analysis.
//
// A callee is "stack-observing" when some path from its entry, following
// fall-through, branches and jumps but not calls (a called function sees its
// own caller's frame), reaches an instruction that accesses the stack
// pointer, an indirect jump, or a transfer out of the text, before a return.
// One backward walk over the text's control-flow graph from those
// instructions finds every such entry at once.

#include "compress/stack_safety.h"

#include <vector>

namespace {

constexpr unsigned IO_SPL = 0x3D;
constexpr unsigned IO_SPH = 0x3E;
constexpr unsigned DATA_SPL = 0x5D;  // the I/O registers in the data space
constexpr unsigned DATA_SPH = 0x5E;

bool is_indirect_call(uint16_t w) { return (w & 0xFFEF) == 0x9509; }  // ICALL, EICALL
bool is_indirect_jump(uint16_t w) { return (w & 0xFFEF) == 0x9409; }  // IJMP, EIJMP

}  // namespace

bool accesses_stack_pointer(uint16_t w, uint16_t second, bool two_words) {
    if ((w & 0xF000) == 0xB000) {  // IN, OUT
        const unsigned a = ((w >> 5) & 0x30) | (w & 0x0F);
        return a == IO_SPL || a == IO_SPH;
    }
    if (two_words && ((w & 0xFE0F) == 0x9000 || (w & 0xFE0F) == 0x9200))  // LDS, STS
        return second == DATA_SPL || second == DATA_SPH;
    return false;
}

void mark_stack_sensitive(CodeSegment& text) {
    const uint32_t n = text.size;
    std::vector<uint8_t> observing(n, 0);
    std::vector<uint32_t> seeds;
    // Predecessor lists in one array (counted, then filled).
    std::vector<uint32_t> first(std::size_t(n) + 1, 0), preds;
    auto words_at = [&](uint32_t i) -> uint32_t { return text.info[i].words ? text.info[i].words : 1; };
    auto inside = [&](int64_t t) { return t >= 0 && t < int64_t(n); };

    // The successors of instruction i, and whether it leaves the text.
    auto successors = [&](uint32_t i, uint32_t out[3], bool& leaves) {
        const WordInfo& w = text.info[i];
        int count = 0;
        leaves = false;
        const uint32_t next = i + words_at(i);
        const bool unconditional = w.has(WI_JUMP) || w.has(WI_RETURN) || is_indirect_jump(text.code[i]);
        if (!unconditional) {
            if (next < n) out[count++] = next;
            else leaves = true;
            if (w.has(WI_SKIP) && next < n) {
                const uint32_t after = next + words_at(next);
                if (after < n) out[count++] = after;
                else leaves = true;
            }
        }
        if ((w.has(WI_BRANCH) || w.has(WI_JUMP)) && !w.has(WI_CALL)) {
            const int64_t t = text.target[i];
            if (inside(t)) out[count++] = uint32_t(t);
            else leaves = true;
        }
        return count;
    };

    std::vector<uint32_t> starts;
    for (uint32_t i = 0; i < n; i += words_at(i)) starts.push_back(i);
    for (uint32_t i : starts) {
        const uint16_t w = text.code[i];
        const bool two = text.info[i].words == 2;
        const bool sp = accesses_stack_pointer(w, two ? text.code[i + 1] : 0, two);
        if (sp || is_indirect_call(w)) text.info[i].set(WI_EXCLUDED);
        uint32_t out[3];
        bool leaves = false;
        const int count = successors(i, out, leaves);
        if (sp || is_indirect_jump(w) || leaves) seeds.push_back(i);
        for (int k = 0; k < count; ++k) ++first[out[k] + 1];
    }
    for (uint32_t i = 0; i < n; ++i) first[i + 1] += first[i];
    preds.assign(first[n], 0);
    std::vector<uint32_t> fill(first.begin(), first.end() - 1);
    for (uint32_t i : starts) {
        uint32_t out[3];
        bool leaves = false;
        const int count = successors(i, out, leaves);
        for (int k = 0; k < count; ++k) preds[fill[out[k]]++] = i;
    }
    // Backward from every seed.
    for (uint32_t s : seeds) observing[s] = 1;
    while (!seeds.empty()) {
        const uint32_t i = seeds.back();
        seeds.pop_back();
        for (uint32_t k = first[i]; k < first[i + 1]; ++k) {
            const uint32_t p = preds[k];
            if (!observing[p]) {
                observing[p] = 1;
                seeds.push_back(p);
            }
        }
    }
    for (uint32_t i : starts) {
        const WordInfo& w = text.info[i];
        if (!w.has(WI_CALL) || !w.has(WI_LONG)) continue;
        const int64_t t = text.target[i];
        if (!inside(t) || observing[std::size_t(t)]) text.info[i].set(WI_EXCLUDED);
    }
}
