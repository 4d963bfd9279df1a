// Slot placement of the repeat table.

#include "compress/repeat_table.h"

#include "compress/repeat_search.h"

namespace {

// Places candidates in a power-of-two slot array, with next_ leading from any slot to the free one
// that linear probing would reach. insert doubles the array before placing when it is over this
// load; with 16 slots that happens at the sixteenth insertion, so a free slot always remains and
// the search in free_slot_from ends.
constexpr double MAX_LOAD = 0.9;

uint32_t slots_for(uint32_t n) {
    uint32_t alloc = 16;
    while (alloc < n) alloc *= 2;
    return alloc;
}

}  // namespace

RepeatTable::RepeatTable(uint32_t nelements) : alloc_(slots_for(nelements)) {
    slots_.assign(alloc_, nullptr);
    next_.resize(alloc_);
    for (uint32_t i = 0; i < alloc_; ++i) next_[i] = i;
}

uint32_t RepeatTable::hash(const Candidate& c) { return (c.start << 16) | c.length; }

uint32_t RepeatTable::free_slot_from(uint32_t slot) {
    uint32_t root = slot;
    while (next_[root] != root) root = next_[root];
    // Each slot passed is pointed straight at the free one: a path 5, 6, 7, 8 leaves 5, 6 and 7
    // all pointing at 8.
    while (next_[slot] != root) {
        const uint32_t after = next_[slot];
        next_[slot] = root;
        slot = after;
    }
    return root;
}

void RepeatTable::place(Candidate* candidate) {
    const uint32_t slot = free_slot_from(hash(*candidate) & (alloc_ - 1));
    slots_[slot] = candidate;
    // The neighbour may be taken too; a later search follows its link further. The last slot wraps
    // round to 0.
    next_[slot] = (slot + 1) & (alloc_ - 1);
    ++count_;
}

void RepeatTable::grow() {
    const std::vector<Candidate*> old = in_slot_order();
    alloc_ *= 2;
    slots_.assign(alloc_, nullptr);
    next_.resize(alloc_);
    for (uint32_t i = 0; i < alloc_; ++i) next_[i] = i;
    // place counts every candidate again.
    count_ = 0;
    for (Candidate* c : old) place(c);
}

void RepeatTable::insert(Candidate* candidate) {
    // The load check comes before every insertion; the table never holds a
    // removed entry, and its count is at least 1 whenever the check fires.
    if (double(count_) / double(alloc_) > MAX_LOAD) grow();
    place(candidate);
}

std::vector<Candidate*> RepeatTable::in_slot_order() const {
    std::vector<Candidate*> out;
    out.reserve(count_);
    for (Candidate* c : slots_)
        if (c) out.push_back(c);
    return out;
}
