// Range set: bisection over the start array, in-place shifting, collapse merging.
//
// Invariant: start[i] <= end[i] < start[i + 1] for every neighbouring pair, so
// testing the two neighbours of an insertion point is enough to detect an
// overlap. All comparisons are unsigned.

#include "util/range_set.h"

#include <cstring>
#include <string>

namespace {

constexpr uint32_t MIN_ALLOC = 16;
constexpr std::size_t PRINT_LINE_WIDTH = 80;

struct Slot {
    bool found;
    uint32_t pos;  // index when found, else the number of elements below the key
};

Slot find_slot(const uint32_t* a, uint32_t n, uint32_t k) {
    int64_t lo = 0;
    int64_t hi = static_cast<int64_t>(n) - 1;
    while (hi >= lo) {
        int64_t mid = (lo + hi) / 2;
        if (a[mid] == k) return {true, static_cast<uint32_t>(mid)};
        if (k < a[mid]) hi = mid - 1;
        else lo = mid + 1;
    }
    return {false, static_cast<uint32_t>(lo)};
}

void allocate_arrays(RangeSet* set, uint32_t alloc) {
    set->start = static_cast<uint32_t*>(arena_alloc(set->arena, sizeof(uint32_t) * std::size_t(alloc)));
    set->end = static_cast<uint32_t*>(arena_alloc(set->arena, sizeof(uint32_t) * std::size_t(alloc)));
    set->tok = static_cast<int32_t*>(arena_alloc(set->arena, sizeof(int32_t) * std::size_t(alloc)));
    set->alloc = alloc;
}

void grow(RangeSet* set) {
    SUPPORT_ASSERT(set->alloc <= 0x80000000u);
    uint32_t* old_start = set->start;
    uint32_t* old_end = set->end;
    int32_t* old_tok = set->tok;
    allocate_arrays(set, set->alloc * 2);
    std::memcpy(set->start, old_start, sizeof(uint32_t) * std::size_t(set->count));
    std::memcpy(set->end, old_end, sizeof(uint32_t) * std::size_t(set->count));
    std::memcpy(set->tok, old_tok, sizeof(int32_t) * std::size_t(set->count));
}

void insert_at(RangeSet* set, uint32_t loc, uint32_t s, uint32_t e, int32_t token) {
    if (set->count == set->alloc) grow(set);
    // One block move per array: the selection inserts into sets of thousands.
    const std::size_t moved = set->count - loc;
    std::memmove(set->start + loc + 1, set->start + loc, moved * sizeof *set->start);
    std::memmove(set->end + loc + 1, set->end + loc, moved * sizeof *set->end);
    std::memmove(set->tok + loc + 1, set->tok + loc, moved * sizeof *set->tok);
    set->start[loc] = s;
    set->end[loc] = e;
    set->tok[loc] = token;
    set->count++;
}

void remove_at(RangeSet* set, uint32_t loc) {
    for (uint32_t i = loc + 1; i < set->count; i++) {
        set->start[i - 1] = set->start[i];
        set->end[i - 1] = set->end[i];
        set->tok[i - 1] = set->tok[i];
    }
    set->count--;
}

// Joins positions i and i + 1 when they overlap or touch.
bool merge(RangeSet* set, uint32_t i, uint32_t j) {
    SUPPORT_ASSERT(j == i + 1 && j < set->count);
    SUPPORT_ASSERT(set->tok[i] == NO_TOKEN && set->tok[j] == NO_TOKEN);
    SUPPORT_ASSERT(set->start[i] < set->start[j]);
    // end[i] + 1 < start[j], written so that end[i] = UINT32_MAX cannot wrap.
    if (set->end[i] < set->start[j] && set->start[j] - set->end[i] > 1) return false;
    if (set->end[j] > set->end[i]) set->end[i] = set->end[j];
    remove_at(set, j);
    return true;
}

// After a merge at loc - 1 the joined range may reach further, hence the loop.
void collapse_around(RangeSet* set, uint32_t loc) {
    for (;;) {
        if (set->count == 1) return;
        if (loc > 0 && merge(set, loc - 1, loc)) {
            loc--;
            continue;
        }
        if (loc + 1 < set->count && merge(set, loc, loc + 1)) continue;
        return;
    }
}

RangeSet* new_set_like(const RangeSet* source, uint32_t siz) {
    return rangeset_create(source->owned_arena != nullptr ? nullptr : source->arena, siz);
}

}  // namespace

RangeSet* rangeset_create(Arena* arena, uint32_t siz) {
    Arena* owned = nullptr;
    if (arena == nullptr) owned = arena = arena_create();
    auto* set = static_cast<RangeSet*>(arena_calloc(arena, sizeof(RangeSet)));
    set->arena = arena;
    set->owned_arena = owned;
    allocate_arrays(set, siz < MIN_ALLOC ? MIN_ALLOC : siz);
    set->count = 0;
    return set;
}

RangeSet* rangeset_copy(const RangeSet* set) {
    SUPPORT_ASSERT(set != nullptr);
    RangeSet* copy = new_set_like(set, set->count);
    std::memcpy(copy->start, set->start, sizeof(uint32_t) * std::size_t(set->count));
    std::memcpy(copy->end, set->end, sizeof(uint32_t) * std::size_t(set->count));
    std::memcpy(copy->tok, set->tok, sizeof(int32_t) * std::size_t(set->count));
    copy->count = set->count;
    return copy;
}

void rangeset_destroy(RangeSet* set) {
    SUPPORT_ASSERT(set != nullptr);
    if (set->owned_arena != nullptr) arena_destroy(set->owned_arena);
}

void rangeset_clear(RangeSet* set) {
    SUPPORT_ASSERT(set != nullptr);
    set->count = 0;
}

uint32_t rangeset_count(const RangeSet* set) {
    SUPPORT_ASSERT(set != nullptr);
    return set->count;
}

int rangeset_add(RangeSet* set, uint32_t s, uint32_t e, int collapse, const int32_t* tokenp) {
    SUPPORT_ASSERT(set != nullptr);
    SUPPORT_ASSERT(!(collapse && tokenp != nullptr));
    SUPPORT_ASSERT(s <= e);  // a reversed range would break the ordering invariant
    int32_t token = tokenp != nullptr ? *tokenp : NO_TOKEN;
    Slot slot = find_slot(set->start, set->count, s);
    uint32_t loc = slot.pos;
    if (slot.found) {
        if (!collapse || e <= set->end[loc]) return 0;
        set->end[loc] = e;
        collapse_around(set, loc);
        return 1;
    }
    if (!collapse) {
        if (loc > 0 && s <= set->end[loc - 1]) return 0;
        if (loc < set->count && e >= set->start[loc]) return 0;
        insert_at(set, loc, s, e, token);
        return 1;
    }
    insert_at(set, loc, s, e, NO_TOKEN);
    collapse_around(set, loc);
    return 1;
}

int rangeset_find(const RangeSet* set, uint32_t x, int32_t* tokenp) {
    SUPPORT_ASSERT(set != nullptr);
    Slot slot = find_slot(set->start, set->count, x);
    uint32_t index;
    if (slot.found) {
        index = slot.pos;
    } else if (slot.pos > 0 && x <= set->end[slot.pos - 1]) {
        index = slot.pos - 1;
    } else {
        return 0;
    }
    if (tokenp != nullptr) *tokenp = set->tok[index];
    return 1;
}

int rangeset_overlaps(const RangeSet* set, uint32_t s, uint32_t e) {
    SUPPORT_ASSERT(set != nullptr);
    if (set->count == 0) return 0;
    uint32_t loc1 = find_slot(set->end, set->count, s).pos;
    uint32_t loc2 = find_slot(set->start, set->count, e).pos;
    if (loc2 == set->count) loc2 = set->count - 1;
    for (uint32_t i = loc1; i <= loc2; i++) {
        if (!(set->start[i] > e || s > set->end[i])) return 1;
    }
    return 0;
}

RangeSet* rangeset_intersect(const RangeSet* set, uint32_t s, uint32_t e) {
    SUPPORT_ASSERT(set != nullptr);
    if (set->count == 0) return nullptr;
    RangeSet* result = new_set_like(set, MIN_ALLOC);
    uint32_t loc1 = find_slot(set->end, set->count, s).pos;
    uint32_t loc2 = find_slot(set->start, set->count, e).pos;
    if (loc2 == set->count) loc2 = set->count - 1;
    for (uint32_t i = loc1; i <= loc2; i++) {
        if (set->start[i] > e || s > set->end[i]) continue;
        uint32_t lo = set->start[i] > s ? set->start[i] : s;
        uint32_t hi = set->end[i] < e ? set->end[i] : e;
        rangeset_add(result, lo, hi, 0, nullptr);
    }
    return result;
}

void rangeset_print(const RangeSet* set, FILE* stream) {
    SUPPORT_ASSERT(set != nullptr);
    SUPPORT_ASSERT(stream != nullptr);
    std::string line = "[ ";
    for (uint32_t i = 0; i < set->count; i++) {
        char token_text[16] = "";
        if (set->tok[i] != NO_TOKEN) std::snprintf(token_text, sizeof token_text, "(%d)", set->tok[i]);
        char item[64];
        std::snprintf(item, sizeof item, "%u-%u[%llu]%s ", set->start[i], set->end[i],
                      static_cast<unsigned long long>(set->end[i]) - set->start[i] + 1, token_text);
        if (line.size() + std::strlen(item) > PRINT_LINE_WIDTH) {
            std::fprintf(stream, "%s\n", line.c_str());
            line.clear();
        }
        line += item;
    }
    std::fprintf(stream, "%s]\n", line.c_str());
}

void rangeset_dump(const RangeSet* set) { rangeset_print(set, stdout); }
