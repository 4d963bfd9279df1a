#pragma once
// Sorted set of disjoint closed ranges of unsigned 32-bit numbers, each with a token.
//
// While the Code Compressor chooses which occurrences of repeated sequences to
// abstract, every accepted occurrence claims the span of code words it covers;
// an occurrence that overlaps a claimed span is refused. The set keeps three
// parallel arrays sorted by start, so a lookup bisects and an insertion shifts
// in place. A merging ("collapse") mode joins ranges that overlap or touch.
// Growth doubles the arrays and abandons the old ones in the arena.

#include <cstdint>
#include <cstdio>

#include "util/arena.h"

constexpr int32_t NO_TOKEN = -1;

struct RangeSet {
    uint32_t* start;  // strictly increasing
    uint32_t* end;    // inclusive
    int32_t* tok;
    uint32_t alloc;  // capacity of the three arrays, at least 16
    uint32_t count;
    Arena* arena;
    Arena* owned_arena;  // the same arena when the set created it, else null
};

RangeSet* rangeset_create(Arena* arena, uint32_t siz);
RangeSet* rangeset_copy(const RangeSet* set);
void rangeset_destroy(RangeSet* set);
void rangeset_clear(RangeSet* set);
uint32_t rangeset_count(const RangeSet* set);
int rangeset_add(RangeSet* set, uint32_t s, uint32_t e, int collapse, const int32_t* tokenp);
int rangeset_find(const RangeSet* set, uint32_t x, int32_t* tokenp);
int rangeset_overlaps(const RangeSet* set, uint32_t s, uint32_t e);
RangeSet* rangeset_intersect(const RangeSet* set, uint32_t s, uint32_t e);
void rangeset_print(const RangeSet* set, FILE* stream);
void rangeset_dump(const RangeSet* set);
