#pragma once
#ifndef QLINK_LAYER_COMPRESS
#error "a header of the compressor, included from a layer below it"
#endif
// The repeat table: the candidates of the repeat search in the slot order of
// an open-addressing hash table.
//
// The order in which the selection sees candidates of equal weight is the
// slot order of an XHashTable (util/hash_table.h) created for text.size / 32
// entries (at least 1), with the first hash (start << 16) | length, probe
// step 1, the 90 % load check before every insertion and doubling by
// re-insertion in slot order. With that hash almost every candidate shares
// one of a few hundred home slots (the length, below bit 16), so finding a
// free slot by probing one slot after the other costs time that grows with
// the square of the candidates: seconds on a large program. This table gives
// every candidate exactly the slot that probing would give it, but finds the
// first free slot at or after the home slot through a next-free index (each
// occupied slot points past itself, paths are compressed). Candidates are
// never removed, and no two have the same key (each tree node is another
// sequence), so no comparison is ever needed.

#include <cstdint>
#include <vector>

struct Candidate;

class RepeatTable {
public:
    explicit RepeatTable(uint32_t nelements);

    void insert(Candidate* candidate);
    uint32_t count() const { return count_; }
    uint32_t slots() const { return alloc_; }
    // The candidates in slot order.
    std::vector<Candidate*> in_slot_order() const;

    static uint32_t hash(const Candidate& candidate);

private:
    void place(Candidate* candidate);
    uint32_t free_slot_from(uint32_t slot);
    void grow();

    uint32_t alloc_ = 16;
    uint32_t count_ = 0;
    std::vector<Candidate*> slots_;
    std::vector<uint32_t> next_;  // a free slot points at itself
};
