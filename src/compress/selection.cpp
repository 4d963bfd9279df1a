// The selection of repeats and the validity test of one occurrence.
//
// An occurrence may be moved when it starts and ends on instruction
// boundaries, is not the skipped half of a skip, does not end with a skip,
// contains no transfer that leaves it or reaches a word that something else
// also names, no other control-flow target than its first word, nothing
// excluded (RCALL, IJMP, RET, RETI, marked regions, and what the compressor's
// safety marks exclude) and stack use that balances without popping below the
// level at its start.

#include "compress/selection.h"

#include <algorithm>
#include <cstdio>

#include "compress/compressor.h"
#include "compress/repeat_search.h"
#include "util/failures.h"
#include "util/range_set.h"

namespace {

constexpr const char* MODULE = "optimize";

uint32_t step_of(const WordInfo& w) { return w.words ? w.words : 1; }

// The claimed-range set, destroyed on every way out of the selection.
struct Claimed {
    explicit Claimed(uint32_t capacity) : set(rangeset_create(nullptr, capacity)) {}
    ~Claimed() { rangeset_destroy(set); }
    Claimed(const Claimed&) = delete;
    Claimed& operator=(const Claimed&) = delete;
    RangeSet* set;
};

}  // namespace

bool sequence_allowed(CodeSegment& text, uint32_t s, uint32_t e) {
    std::vector<WordInfo>& info = text.info;
    if (info[s].has(WI_SECOND_WORD) || info[s].has(WI_DELETED) || info[e].has(WI_DELETED)) return false;
    uint32_t k = e;
    while (k > s && info[k].has(WI_SECOND_WORD)) --k;
    if (info[k].words != e - k + 1) return false;
    if (info[s].has(WI_SKIPPED) || info[e].has(WI_SKIP)) return false;

    auto inside = [&](int64_t t) { return t >= 0 && t < int64_t(text.size); };
    // Branches to words of the sequence that nothing else names move with it:
    // their targets are set aside while the rest is checked.
    uint32_t set_aside[MAX_SET_ASIDE];
    int aside = 0;
    for (uint32_t i = s; i <= e && aside < MAX_SET_ASIDE; i += step_of(info[i])) {
        if (!info[i].has(WI_BRANCH)) continue;
        const int64_t t = text.target[i];
        if (t < s || t > e || !inside(t) || text.ref_count[std::size_t(t)] != 1) continue;
        if (std::find(set_aside, set_aside + aside, uint32_t(t)) != set_aside + aside) continue;
        if (!info[std::size_t(t)].has(WI_TARGET)) {
            std::fputs("Internal Error - branch target bit not set\n", stderr);
            compressor_abort();
        }
        set_aside[aside++] = uint32_t(t);
        info[std::size_t(t)].clear(WI_TARGET);
    }

    bool result = true;
    int depth = 0;
    for (uint32_t i = s; i <= e; i += step_of(info[i])) {
        const WordInfo& w = info[i];
        const bool leaves_or_shared =
            w.has(WI_BRANCH) && (!inside(text.target[i]) || info[std::size_t(text.target[i])].has(WI_TARGET));
        if (leaves_or_shared || (w.has(WI_TARGET) && i > s) || w.has(WI_EXCLUDED) || w.has(WI_RETURN)) {
            result = false;
            break;
        }
        if (w.has(WI_POP)) --depth;
        else if (w.has(WI_PUSH)) ++depth;
        if (depth < 0) break;
    }
    if (depth != 0) result = false;
    for (int j = 0; j < aside; ++j) info[set_aside[j]].set(WI_TARGET);
    return result;
}

bool select_repeats(CodeSegment& text, const RepeatTable& table, RepeatList& repeats) {
    repeats.clear();
    const uint32_t nrepeats = table.count();
    if (nrepeats == 0) return false;
    repeats.reserve(nrepeats);
    uint32_t i = 0;
    for (const Candidate* key : table.in_slot_order()) {
        if (!(i < nrepeats)) internal_check_failed("i < nrepeats", MODULE, __LINE__);
        std::vector<uint32_t>* positions = key->positions;
        Repeat r;
        r.start = key->start;
        r.length = key->length;
        r.count = key->count;
        r.positions = std::move(*positions);
        r.weight = int32_t(uint32_t(r.count) * r.length);
        repeats.push_back(std::move(r));
        ++i;
    }
    if (!(i == nrepeats)) internal_check_failed("i == nrepeats", MODULE, __LINE__);
    std::stable_sort(repeats.begin(), repeats.end(),
                     [](const Repeat& a, const Repeat& b) { return b.weight - a.weight < 0; });

    // Instructions that never move (excluded, returns), counted up to each
    // word: an occurrence that holds one is refused whatever else it holds,
    // and counting them spares the validity test on long runs of such words.
    std::vector<uint32_t> fixed_before(std::size_t(text.size) + 1, 0);
    for (uint32_t k = 0; k < text.size; ++k) {
        const WordInfo& w = text.info[k];
        const bool fixed = !w.has(WI_SECOND_WORD) && (w.has(WI_EXCLUDED) || w.has(WI_RETURN));
        fixed_before[k + 1] = fixed_before[k] + (fixed ? 1 : 0);
    }
    Claimed claimed(2 * nrepeats);
    bool any = false;
    for (Repeat& r : repeats) {
        uint32_t kept = 0;
        for (uint32_t j = 0; j < uint32_t(r.count); ++j) {
            const uint32_t s = r.positions[j];
            const uint32_t e = s + r.length - 1;
            // An occurrence over claimed words, or over a word that never
            // moves, is refused whatever its words are; asking first saves
            // the validity test.
            if (fixed_before[e + 1] == fixed_before[s] && !rangeset_overlaps(claimed.set, s, e) &&
                sequence_allowed(text, s, e) && rangeset_add(claimed.set, s, e, 0, nullptr) == 1)
                r.positions[kept++] = s;
        }
        r.positions.resize(kept);
        r.count = int32_t(kept);
        if (kept > 0) {
            move_min_first(r.positions);
            r.start = r.positions[0];
        }
        if (r.count > 1) any = true;
    }
    if (!any) repeats.clear();
    return any;
}
