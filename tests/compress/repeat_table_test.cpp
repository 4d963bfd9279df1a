// The repeat table gives every candidate the slot that an XHashTable of the
// described sizing, hash and probing would give it.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "compress/repeat_search.h"
#include "compress/repeat_table.h"
#include "util/hash_table.h"

namespace {

// Handing the repeat table's own hash to the reference table leaves sizing and probing as what the
// comparison of orders can show.
uint32_t hash1(const void* key) { return RepeatTable::hash(*static_cast<const Candidate*>(key)); }
int compare(const void* a, const void* b) {
    const auto* x = static_cast<const Candidate*>(a);
    const auto* y = static_cast<const Candidate*>(b);
    return x->start == y->start && x->length == y->length ? 0 : 1;
}

// The slot order of the reference table after the same insertions.
std::vector<Candidate*> reference_order(uint32_t nelements, const std::vector<Candidate*>& inserted) {
    XHashTable* t = xhashtable_create(nelements, nullptr, hash1, nullptr, compare, nullptr);
    // The candidate is key and value at once, so the walk below gets the pointer back from e.key.
    for (Candidate* c : inserted) EXPECT_EQ(xhashtable_insert(t, c, c), nullptr);
    std::vector<Candidate*> out;
    XHashIter it{};
    XHashEntry e{};
    for (int more = xhashtable_first(t, &it, &e); more && xhashtable_more(&it); more = xhashtable_next(&it, &e))
        out.push_back(static_cast<Candidate*>(e.key));
    xhashtable_destroy(t);
    return out;
}

TEST(RepeatTable, SlotOrderOfTheHashTable) {
    // The fixed seed gives the same pools on every run, so a failure can be repeated.
    std::mt19937 random(12345);
    // The shapes range from 10 candidates, which fit the 16 slots without growth, to 200 in a
    // table begun for one element, which must double several times.
    struct Shape {
        uint32_t nelements, count, max_start;
    } shapes[] = {{1, 10, 50}, {1, 200, 1000}, {100, 3000, 70000}, {2000, 9000, 300000}, {40, 15, 20}};
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.count);
        std::vector<Candidate> pool(shape.count);
        std::set<std::pair<uint32_t, uint32_t>> keys;
        for (Candidate& c : pool) {
            // Draw again until the pair is new, because compare takes equal pairs for one key.
            // Lengths run from 4 to 255.
            do {
                c.start = random() % shape.max_start;
                c.length = 4 + random() % 252;
            } while (!keys.insert({c.start, c.length}).second);
        }
        std::vector<Candidate*> inserted;
        RepeatTable table(shape.nelements);
        for (Candidate& c : pool) {
            inserted.push_back(&c);
            table.insert(&c);
        }
        EXPECT_EQ(table.count(), shape.count);
        // The vectors hold pointers, so each position must name the very same candidate object,
        // not just an equal one.
        EXPECT_EQ(table.in_slot_order(), reference_order(shape.nelements, inserted));
    }
}

TEST(RepeatTable, SizingFollowsTheHashTable) {
    EXPECT_EQ(RepeatTable(1).slots(), 16u);
    EXPECT_EQ(RepeatTable(17).slots(), 32u);
    // The sixteenth insertion into 16 slots finds 15 / 16 > 0.9 and doubles first.
    std::vector<Candidate> pool(16);
    RepeatTable table(1);
    for (uint32_t i = 0; i < pool.size(); ++i) {
        pool[i].start = i;
        pool[i].length = 4;
        table.insert(&pool[i]);
        // At i = 14 the table holds 14 beforehand, and 14 / 16 = 0.875 is not above 0.9, so it
        // stays at 16 slots.
        EXPECT_EQ(table.slots(), i < 15 ? 16u : 32u) << i;
    }
}

}  // namespace
