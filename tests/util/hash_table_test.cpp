// Hash table: sizing, probe order, tombstones, growth and wipe, iteration, reports.

#include "util/hash_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "arena_test_support.h"

namespace {

// Integer keys stored as pointers; the key's value is its own first hash, and
// a second hash can be given per key through a side table.
void* int_key(uintptr_t k) { return reinterpret_cast<void*>(k); }
// The mapping is its own inverse, so a test can name a key as a number, store it as a pointer and
// read the number back. Nothing is allocated for a key and the pointers are not meant to be
// dereferenced. Number 0 maps to the null pointer, which the table rejects as a key.
uintptr_t key_value(const void* key) { return reinterpret_cast<uintptr_t>(key); }

// With 16 slots the first slot is the key mod 16, so tests pick collisions by arithmetic: 14, 30
// and 46 all start at slot 14.
uint32_t identity_hash(const void* key) { return static_cast<uint32_t>(key_value(key)); }
// Upper bits choose the probe step, lower 16 bits the first slot.
uint32_t low_hash(const void* key) { return static_cast<uint32_t>(key_value(key) & 0xFFFF); }
// A key written as (s << 16) | f therefore has second hash s and first hash f, which lets a test
// choose the step and the first slot independently.
uint32_t high_hash(const void* key) { return static_cast<uint32_t>(key_value(key) >> 16); }
// Zero means equal. The result 1 for unequal keys gives no ordering, so these tests rely on
// nothing but the equality outcome.
int int_compare(const void* a, const void* b) { return key_value(a) == key_value(b) ? 0 : 1; }

// Shared by the tests through record_free. The fixture empties it before each test, and some tests
// clear it again midway so that later assertions count just the calls that follow.
std::vector<XHashEntry> freed;
// Stores a copy of the entry, so the record stays valid after the table has changed or been
// destroyed. The order of the copies is the order of the callback calls.
void record_free(XHashEntry* entry) { freed.push_back(*entry); }

class XHashTableTest : public ArenaStateTest {
protected:
    // This override replaces the base one, so it has to call it explicitly; without that call the
    // arena state would not be reset before the test body runs.
    void SetUp() override {
        ArenaStateTest::SetUp();
        freed.clear();
    }
    // Passing a second hash also switches the first hash to the low 16 bits, so the step bits stay
    // out of the first hash. The null arena makes the table create a private one, which goes away
    // with xhashtable_destroy.
    XHashTable* int_table(uint32_t nelements, XHashFunc hash2 = nullptr, XHashFree free_func = nullptr) {
        return xhashtable_create(nelements, nullptr, hash2 ? low_hash : identity_hash, hash2, int_compare, free_func);
    }
};

// Keys in iteration (slot) order.
std::vector<uintptr_t> iteration_order(XHashTable* table) {
    // The loop tests xhashtable_more before using the entry, because both first and next leave the
    // entry null once the slots run out. An empty table thus yields an empty vector.
    std::vector<uintptr_t> keys;
    XHashIter iter;
    XHashEntry entry;
    for (xhashtable_first(table, &iter, &entry); xhashtable_more(&iter); xhashtable_next(&iter, &entry))
        keys.push_back(key_value(entry.key));
    return keys;
}

// Reads the table's arrays directly instead of calling lookup, so it leaves the probe and access
// counters alone and does not depend on the search being tested. Deleted slots keep their key,
// which is why the flag must be 0 for a match; a removed key gives -1.
int slot_of(const XHashTable* table, uintptr_t key) {
    for (uint32_t i = 0; i < table->alloc; i++)
        if (table->items[i].key != nullptr && key_value(table->items[i].key) == key && table->flags[i] == 0)
            return static_cast<int>(i);
    return -1;
}

// The slot count is the request rounded up to a power of two, with a minimum of 16: 17 gives 32
// and 1000 gives 1024. A request of 16 gets exactly 16 slots, although one slot has to stay
// unused, so the sixteenth key still makes such a table grow.
TEST_F(XHashTableTest, SlotCountFromElementCount) {
    const struct {
        uint32_t nelements;
        uint32_t alloc;
    } cases[] = {{1, 16}, {2, 16}, {15, 16}, {16, 16}, {17, 32}, {32, 32}, {33, 64}, {1000, 1024}, {1024, 1024}};
    for (const auto& c : cases) {
        XHashTable* table = int_table(c.nelements);
        EXPECT_EQ(table->alloc, c.alloc) << c.nelements;
        EXPECT_EQ(table->count, 0u);
        EXPECT_EQ(table->deleted, 0u);
        xhashtable_destroy(table);
    }
}

// Each call breaks one precondition: a positive element count, a first hash, a comparison, a
// non-null key, table, entry or iterator. The second hash and the free callback may be null, as
// the successful create shows.
TEST_F(XHashTableTest, BrokenPreconditionsStopWithAnAssertionReport) {
    // A caller-owned arena gives the test one thing to clean up at the end, whichever of the calls
    // below stop partway.
    Arena* arena = arena_create();
    std::string err =
        expect_fatal(1, [&] { xhashtable_create(0, arena, identity_hash, nullptr, int_compare, nullptr); });
    EXPECT_NE(err.find("Assertion failed: nelements > 0"), std::string::npos) << err;
    expect_fatal(1, [&] { xhashtable_create(4, arena, nullptr, nullptr, int_compare, nullptr); });
    expect_fatal(1, [&] { xhashtable_create(4, arena, identity_hash, nullptr, nullptr, nullptr); });
    XHashTable* table = xhashtable_create(4, arena, identity_hash, nullptr, int_compare, nullptr);
    expect_fatal(1, [&] { xhashtable_insert(table, nullptr, nullptr); });
    expect_fatal(1, [&] { xhashtable_lookup(table, nullptr); });
    expect_fatal(1, [&] { xhashtable_remove(nullptr, int_key(1)); });
    expect_fatal(1, [&] { xhashtable_insert_entry(table, nullptr); });
    XHashEntry entry;
    expect_fatal(1, [&] { xhashtable_first(table, nullptr, &entry); });
    arena_destroy(arena);
}

// Without a second hash the step is 1. The keys take slots 14, 15, 0 and 1, so iteration, which
// goes by slot, reports the two wrapped keys first.
TEST_F(XHashTableTest, SameFirstSlotFillsConsecutiveSlotsWithoutSecondHash) {
    XHashTable* table = int_table(16);
    const uintptr_t keys[] = {14, 30, 46, 62};  // all 14 mod 16
    for (uintptr_t k : keys) EXPECT_EQ(xhashtable_insert(table, int_key(k), int_key(k + 1000)), nullptr);
    EXPECT_EQ(slot_of(table, 14), 14);
    EXPECT_EQ(slot_of(table, 30), 15);
    EXPECT_EQ(slot_of(table, 46), 0);  // wraps at the end
    EXPECT_EQ(slot_of(table, 62), 1);
    EXPECT_EQ(iteration_order(table), (std::vector<uintptr_t>{46, 62, 14, 30}));
    xhashtable_destroy(table);
}

// The step is the second hash mod the slot count, with the lowest bit set. An odd step shares no
// factor with a power-of-two size, so a probe sequence reaches all slots before it repeats one.
TEST_F(XHashTableTest, SecondHashGivesAnOddStep) {
    // The low halves 3, 19 and 35 are all 3 mod 16. With step 5, c tries 3, 8 and then 13; d tries
    // 3 and, with step 7, lands in 10.
    XHashTable* table = int_table(16, high_hash);
    // First slot 3 for all; second hash 4 gives step 5, second hash 6 gives step 7.
    uintptr_t a = (4u << 16) | 3, b = (4u << 16) | 19, c = (4u << 16) | 35, d = (6u << 16) | 3;
    xhashtable_insert(table, int_key(a), nullptr);
    xhashtable_insert(table, int_key(b), nullptr);
    xhashtable_insert(table, int_key(c), nullptr);
    xhashtable_insert(table, int_key(d), nullptr);
    EXPECT_EQ(slot_of(table, a), 3);
    EXPECT_EQ(slot_of(table, b), 8);
    EXPECT_EQ(slot_of(table, c), 13);
    EXPECT_EQ(slot_of(table, d), 10);
    // A step of 16 mod 16 = 0 becomes 1.
    uintptr_t e = (16u << 16) | 3;
    xhashtable_insert(table, int_key(e), nullptr);
    EXPECT_EQ(slot_of(table, e), 4);
    xhashtable_destroy(table);
}

// The load check runs before the new key is placed: with 15 of 16 slots in use, the next insert
// first moves to 32 slots. One slot stays empty this way, and an empty slot is what ends an
// unsuccessful search.
TEST_F(XHashTableTest, FifteenEntriesFitAndTheSixteenthDoublesInOldSlotOrder) {
    XHashTable* table = int_table(16);
    // Fifteen keys that all start at slot 1 occupy slots 1..15 in insertion order.
    for (uintptr_t k = 0; k < 15; k++) xhashtable_insert(table, int_key(16 * k + 1), nullptr);
    EXPECT_EQ(table->alloc, 16u);
    EXPECT_EQ(table->count, 15u);
    EXPECT_EQ(slot_of(table, 16 * 14 + 1), 15);
    // Rebuilt at 32 slots: keys alternate between first slots 1 and 17.
    xhashtable_insert(table, int_key(16 * 15 + 1), nullptr);
    EXPECT_EQ(table->alloc, 32u);
    EXPECT_EQ(table->count, 16u);
    EXPECT_EQ(table->deleted, 0u);
    // The old arrays stay behind in the arena and are counted as leaked, at 9 bytes per slot: 16
    // slots give 144.
    EXPECT_EQ(table->leaked, 9u * 16);
    // Reinsertion follows the old slot order, which here is also the insertion order. Keys 1, 33,
    // 65 and so on up to 225 start at slot 1 and fill 1 to 8; keys 17 up to 241 start at 17 and
    // fill 17 to 24.
    std::vector<uintptr_t> expected = {1, 33, 65, 97, 129, 161, 193, 225, 17, 49, 81, 113, 145, 177, 209, 241};
    EXPECT_EQ(iteration_order(table), expected);
    EXPECT_EQ(slot_of(table, 225), 8);
    EXPECT_EQ(slot_of(table, 241), 24);
    xhashtable_destroy(table);
}

// The check comes before the search, so the table cannot yet know that key 7 is present. It
// doubles although the count stays at 15, so a pointer to an entry should not be kept across an
// insert, even one that replaces a value.
TEST_F(XHashTableTest, ReplacingAValueAlsoRunsTheLoadCheck) {
    XHashTable* table = int_table(16);
    for (uintptr_t k = 1; k <= 15; k++) xhashtable_insert(table, int_key(k), int_key(k));
    EXPECT_EQ(xhashtable_insert(table, int_key(7), int_key(70)), int_key(7));
    EXPECT_EQ(table->alloc, 32u);
    EXPECT_EQ(table->count, 15u);
    xhashtable_destroy(table);
}

// Moving 15 keys takes at least 15 probes, yet the counters rise by just the one access and one
// probe of the insert itself. Key 16 finds slot 16 of the enlarged table empty at once.
TEST_F(XHashTableTest, RebuildDoesNotShowInTheStatistics) {
    XHashTable* table = int_table(16);
    for (uintptr_t k = 1; k <= 15; k++) xhashtable_insert(table, int_key(k), nullptr);
    uint32_t accesses = table->accesses, probes = table->probes;
    xhashtable_insert(table, int_key(16), nullptr);
    EXPECT_EQ(table->alloc, 32u);
    EXPECT_EQ(table->accesses, accesses + 1);
    EXPECT_EQ(table->probes, probes + 1);
    xhashtable_destroy(table);
}

TEST_F(XHashTableTest, InsertingAPresentKeyReplacesOnlyTheValue) {
    // Two arrays with equal text have different addresses, so the test can tell which pointer the
    // table holds. Plain insert keeps the caller's pointer, and the first one survives the
    // replacement; the array must therefore outlive its use in the table.
    char first[] = "alpha";
    char second[] = "alpha";
    XHashTable* table = xhashtable_create_strings(8, nullptr);
    EXPECT_EQ(xhashtable_insert(table, first, int_key(1)), nullptr);
    EXPECT_EQ(xhashtable_insert(table, second, int_key(2)), int_key(1));
    EXPECT_EQ(xhashtable_count(table), 1u);
    XHashEntry* entry = xhashtable_lookup(table, "alpha");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->key, static_cast<void*>(first));
    EXPECT_EQ(entry->value, int_key(2));
    xhashtable_destroy(table);
}

// Lookup returns a pointer into the table rather than a copy, so a write to value is seen by the
// next lookup. Changing the key this way would leave the entry in a slot that no longer fits its
// hash.
TEST_F(XHashTableTest, LookupGivesTheLiveEntryWhoseValueCanBeChanged) {
    XHashTable* table = int_table(16);
    xhashtable_insert(table, int_key(5), int_key(50));
    XHashEntry* entry = xhashtable_lookup(table, int_key(5));
    ASSERT_NE(entry, nullptr);
    entry->value = int_key(55);
    EXPECT_EQ(xhashtable_lookup(table, int_key(5))->value, int_key(55));
    EXPECT_EQ(xhashtable_lookup(table, int_key(6)), nullptr);
    xhashtable_remove(table, int_key(5));
    EXPECT_EQ(xhashtable_lookup(table, int_key(5)), nullptr);
    xhashtable_destroy(table);
}

TEST_F(XHashTableTest, RemovingAnAbsentKeyChangesOnlyTheSearchCounters) {
    XHashTable* table = int_table(16, nullptr, record_free);
    xhashtable_insert(table, int_key(3), int_key(30));
    uint32_t accesses = table->accesses, probes = table->probes;
    // Key 19 starts at slot 3, finds key 3 there, and stops at the empty slot 4: two probes and no
    // match.
    EXPECT_EQ(xhashtable_remove(table, int_key(19)), nullptr);  // same first slot, probes two slots
    EXPECT_EQ(table->count, 1u);
    EXPECT_EQ(table->deleted, 0u);
    EXPECT_EQ(table->accesses, accesses + 1);
    EXPECT_EQ(table->probes, probes + 2);
    EXPECT_TRUE(freed.empty());
    xhashtable_destroy(table);
}

// Keys 2, 18 and 34 sit in slots 2, 3 and 4. Emptying slot 2 outright would end the search for 34
// at its first probe, so removal sets a flag there instead and moves the slot from count to
// deleted.
TEST_F(XHashTableTest, RemoveLeavesATombstoneThatTheNextNewKeyReuses) {
    XHashTable* table = int_table(16, nullptr, record_free);
    xhashtable_insert(table, int_key(2), int_key(20));
    xhashtable_insert(table, int_key(18), int_key(180));
    xhashtable_insert(table, int_key(34), int_key(340));
    EXPECT_EQ(xhashtable_remove(table, int_key(2)), int_key(20));
    ASSERT_EQ(freed.size(), 1u);
    EXPECT_EQ(freed[0].key, int_key(2));
    EXPECT_EQ(table->deleted, 1u);
    EXPECT_EQ(table->count, 2u);
    EXPECT_EQ(table->flags[2], 1);
    EXPECT_EQ(table->items[2].key, int_key(2));  // a deleted slot keeps its key
    // The tombstone does not hide the keys behind it.
    EXPECT_NE(xhashtable_lookup(table, int_key(34)), nullptr);
    // A new key whose probe sequence passes slot 2 takes it.
    EXPECT_EQ(xhashtable_insert(table, int_key(50), int_key(500)), nullptr);
    // Key 50 also starts at slot 2. The search must still go on past the tombstone to the empty
    // slot 5 to be sure the key is absent, and only then is slot 2 reused.
    EXPECT_EQ(slot_of(table, 50), 2);
    EXPECT_EQ(table->deleted, 0u);
    EXPECT_EQ(table->count, 3u);
    xhashtable_destroy(table);
}

// Key 68 starts at slot 4, passes the tombstones in 5 and 6 and the live key in 7, and reaches the
// empty slot 8. The earliest tombstone wins, which keeps later searches for the key short; slot 6
// stays deleted.
TEST_F(XHashTableTest, TheFirstOfSeveralTombstonesIsTaken) {
    XHashTable* table = int_table(16);
    for (uintptr_t k : {4, 20, 36, 52}) xhashtable_insert(table, int_key(k), nullptr);  // slots 4..7
    xhashtable_remove(table, int_key(36));
    xhashtable_remove(table, int_key(20));
    xhashtable_insert(table, int_key(68), nullptr);
    EXPECT_EQ(slot_of(table, 68), 5);
    EXPECT_EQ(table->flags[6], 1);
    xhashtable_destroy(table);
}

// Tombstones count towards the load limit. When the limit is reached with no live entry, there is
// nothing to move, so the slots are cleared in place instead of doubled.
TEST_F(XHashTableTest, OnlyTombstonesLeftWipesAtTheSameSize) {
    XHashTable* table = int_table(16);
    // Each key has a first slot of its own, so no insert passes an earlier tombstone and reuses
    // it. That is how 15 tombstones can build up.
    for (uintptr_t k = 16; k < 31; k++) {  // slots 0..14
        xhashtable_insert(table, int_key(k), nullptr);
        xhashtable_remove(table, int_key(k));
    }
    EXPECT_EQ(table->deleted, 15u);
    EXPECT_EQ(table->count, 0u);
    Arena* arena = table->arena;
    // The arena's free position is noted just before the insert that triggers the wipe, so any
    // memory the wipe kept would show as a difference afterwards.
    char* free_before = arena->free;
    uint32_t accesses = table->accesses;
    xhashtable_insert(table, int_key(3), nullptr);
    EXPECT_EQ(table->alloc, 16u);
    EXPECT_EQ(table->deleted, 0u);
    EXPECT_EQ(table->count, 1u);
    EXPECT_EQ(table->leaked, 0u);
    EXPECT_EQ(slot_of(table, 3), 3);
    for (uint32_t i = 0; i < 16; i++) {
        EXPECT_EQ(table->flags[i], 0) << i;
        if (i != 3) {
            EXPECT_EQ(table->items[i].key, nullptr) << i;
        }
    }
    EXPECT_EQ(arena->free, free_before);  // the wipe leaves nothing behind
    EXPECT_EQ(table->accesses, accesses + 1);
    xhashtable_destroy(table);
}

// A single live entry is enough to choose doubling over the wipe in place. Only that entry is
// carried over, so the 14 tombstones vanish: 100 moves to slot 4 of 32, and the new key 1 takes
// slot 1.
TEST_F(XHashTableTest, TombstonesWithALiveEntryDouble) {
    XHashTable* table = int_table(16);
    xhashtable_insert(table, int_key(100), nullptr);  // slot 4
    // The list skips 4 because key 100 already holds slot 4. The 14 keys leave tombstones in slots
    // 0 to 3 and 5 to 14, so only slot 15 is empty.
    for (uintptr_t k : {16, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}) {
        xhashtable_insert(table, int_key(k), nullptr);
        xhashtable_remove(table, int_key(k));
    }
    EXPECT_EQ(table->count + table->deleted, 15u);
    xhashtable_insert(table, int_key(1), nullptr);
    EXPECT_EQ(table->alloc, 32u);
    EXPECT_EQ(table->deleted, 0u);
    EXPECT_EQ(iteration_order(table), (std::vector<uintptr_t>{1, 100}));
    xhashtable_destroy(table);
}

// Clearing works like removing each live entry: the callback runs and the slot becomes a
// tombstone, so the slots are not available as empty ones afterwards. Key 5, removed earlier, gets
// no second callback but still counts among the three deleted.
TEST_F(XHashTableTest, ClearMarksEveryLiveEntryDeletedInSlotOrder) {
    XHashTable* table = int_table(16, nullptr, record_free);
    for (uintptr_t k : {9, 2, 5}) xhashtable_insert(table, int_key(k), int_key(k * 10));
    xhashtable_remove(table, int_key(5));
    freed.clear();
    xhashtable_clear(table);
    EXPECT_EQ(table->count, 0u);
    EXPECT_EQ(table->deleted, 3u);
    ASSERT_EQ(freed.size(), 2u);
    EXPECT_EQ(freed[0].key, int_key(2));
    EXPECT_EQ(freed[1].key, int_key(9));
    EXPECT_EQ(xhashtable_lookup(table, int_key(9)), nullptr);
    freed.clear();
    // No live entries remain, so destroy has no callbacks left to make.
    xhashtable_destroy(table);
    EXPECT_TRUE(freed.empty());
}

// The callback order is by slot, not by insertion: 12, 1 and 7 are reported as 1, 7 and 12. The
// unchanged magic shows that the caller's arena is still live and remains the caller's to destroy.
TEST_F(XHashTableTest, DestroyFreesLiveEntriesInSlotOrderAndLeavesACallersArena) {
    Arena* arena = arena_create();
    XHashTable* table = xhashtable_create(16, arena, identity_hash, nullptr, int_compare, record_free);
    for (uintptr_t k : {12, 1, 7}) xhashtable_insert(table, int_key(k), int_key(k));
    xhashtable_destroy(table);
    ASSERT_EQ(freed.size(), 3u);
    EXPECT_EQ(freed[0].key, int_key(1));
    EXPECT_EQ(freed[1].key, int_key(7));
    EXPECT_EQ(freed[2].key, int_key(12));
    EXPECT_EQ(arena->magic, ARENA_MAGIC);
    arena_destroy(arena);
}

TEST_F(XHashTableTest, PrivateArenaIsDestroyedWithTheTable) {
    XHashTable* table = int_table(16);
    EXPECT_TRUE(table->owns_arena);
    // The pointer is taken while the table still exists, because the table must not be read after
    // its destruction.
    Arena* arena = table->arena;
    xhashtable_destroy(table);
    EXPECT_EQ(arena->magic, 0u);
}

TEST_F(XHashTableTest, EmptyIterationEndsAtOnce) {
    XHashTable* table = int_table(16);
    XHashIter iter;
    // Starts with non-null fields so that the null values below prove that xhashtable_first wrote
    // them.
    XHashEntry entry{int_key(1), int_key(1)};
    EXPECT_EQ(xhashtable_first(table, &iter, &entry), 0);
    EXPECT_EQ(xhashtable_more(&iter), 0);
    EXPECT_EQ(entry.key, nullptr);
    EXPECT_EQ(entry.value, nullptr);
    xhashtable_destroy(table);
}

// After a step that delivered an entry, xhashtable_more stays 1 even if that entry was the last.
// It turns 0 only after the step that finds nothing, which is why a loop has to test it after each
// next and before using the entry.
TEST_F(XHashTableTest, IterationCopiesEntriesAndReportsTheEnd) {
    XHashTable* table = int_table(16);
    xhashtable_insert(table, int_key(6), int_key(60));
    xhashtable_insert(table, int_key(2), int_key(20));
    XHashIter iter;
    XHashEntry entry;
    EXPECT_EQ(xhashtable_first(table, &iter, &entry), 1);
    EXPECT_EQ(entry.key, int_key(2));
    EXPECT_EQ(entry.value, int_key(20));
    EXPECT_EQ(xhashtable_more(&iter), 1);
    EXPECT_EQ(xhashtable_next(&iter, &entry), 1);
    EXPECT_EQ(entry.key, int_key(6));
    EXPECT_EQ(xhashtable_more(&iter), 1);
    EXPECT_EQ(xhashtable_next(&iter, &entry), 0);
    EXPECT_EQ(entry.key, nullptr);
    EXPECT_EQ(xhashtable_more(&iter), 0);
    xhashtable_destroy(table);
}

// For each byte the first hash adds its low six bits and rotates left by five; the second
// multiplies by 16 and adds the byte, mod 256. For "ab", the first gives (33 * 32 + 34) * 32 =
// 34880, and the second 1650 mod 256 = 114.
TEST_F(XHashTableTest, StringHashes) {
    const struct {
        const char* text;
        uint32_t first;
        uint32_t second;
    } cases[] = {
        {"", 0, 0},
        {"a", 33u << 5, 97},
        {"ab", ((33u << 5) + 34) << 5, (97 * 16 + 98) % 256},
        {"A", 1u << 5, 65},  // only the low six bits of a byte count in the first hash
        {"\xff\x01", ((63u << 5) + 1) << 5, (0xffu * 16 + 1) % 256},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(xhashtable_string_hash1(c.text), c.first) << c.text;
        EXPECT_EQ(xhashtable_string_hash2(c.text), c.second) << c.text;
    }
    // The first hash rotates: bits shifted out at the top come back at the bottom.
    uint32_t h = 0;
    // Seven rounds shift by 35 bits in total, more than the 32 available, so the rotation matters.
    // A plain left shift would leave the low five bits zero, which the last check rules out.
    for (int i = 0; i < 7; i++) {
        h += 0x3f;
        h = (h << 5) | (h >> 27);
    }
    EXPECT_EQ(xhashtable_string_hash1("\x3f\x3f\x3f\x3f\x3f\x3f\x3f"), h);
    EXPECT_NE(h & 0x1f, 0u);
}

TEST_F(XHashTableTest, StringTableCopiesInsertedStrings) {
    XHashTable* table = xhashtable_create_strings(4, nullptr);
    EXPECT_TRUE(table->string_keys);
    char name[] = "main";
    EXPECT_EQ(xhashtable_insert_string(table, name, int_key(1)), nullptr);
    // Overwriting the caller's buffer, with text of the same length, shows that the stored key is
    // a separate copy.
    std::strcpy(name, "xxxx");
    XHashEntry* entry = xhashtable_lookup(table, "main");
    ASSERT_NE(entry, nullptr);
    EXPECT_NE(entry->key, static_cast<void*>(name));
    EXPECT_STREQ(static_cast<const char*>(entry->key), "main");
    // Replacing the value must keep the copy made by the first insert, so the address is compared
    // before and after.
    const void* stored = entry->key;
    EXPECT_EQ(xhashtable_insert_string(table, "main", int_key(2)), int_key(1));
    EXPECT_EQ(xhashtable_lookup(table, "main")->key, stored);
    EXPECT_EQ(xhashtable_lookup(table, "xxxx"), nullptr);
    xhashtable_destroy(table);
}

TEST_F(XHashTableTest, InsertEntryUsesTheEntrysKeyAndValue) {
    XHashTable* table = int_table(16);
    XHashEntry entry{int_key(4), int_key(44)};
    EXPECT_EQ(xhashtable_insert_entry(table, &entry), nullptr);
    EXPECT_EQ(xhashtable_lookup(table, int_key(4))->value, int_key(44));
    xhashtable_destroy(table);
}

// String keys are printed as text, other keys in hexadecimal and decimal. The removed "c" does not
// appear, although its slot still holds the key. A null table produces a message on the stream
// instead of ending the process.
TEST_F(XHashTableTest, DumpPrintsLiveEntriesInSlotOrder) {
    XHashTable* strings = xhashtable_create_strings(4, nullptr);
    xhashtable_insert_string(strings, "b", int_key(0x10));
    xhashtable_insert_string(strings, "a", int_key(0x20));
    xhashtable_insert_string(strings, "c", int_key(0x30));
    xhashtable_remove(strings, "c");
    CapturedStream out;
    xhashtable_dumpfile(strings, out.file());
    // "b" (1088) takes slot 0; "a" (1056) also starts at 0 and steps 97 mod 16 | 1 = 1;
    // "c" (1120) steps 99 mod 16 | 1 = 3 and lands in slot 3, then leaves.
    EXPECT_EQ(out.text(), "0: 'b' -> 0x10(16)\n1: 'a' -> 0x20(32)\n");
    xhashtable_destroy(strings);

    XHashTable* ints = int_table(16);
    xhashtable_insert(ints, int_key(18), int_key(255));
    CapturedStream out2;
    xhashtable_dumpfile(ints, out2.file());
    xhashtable_dumpfile(nullptr, out2.file());
    EXPECT_EQ(out2.text(), "2: '0x12(18)' -> 0xff(255)\nxhashtable_dumpfile: nil pointer\n");
    xhashtable_destroy(ints);
}

// The entry figure includes tombstones, while the valid figure and the percentage count live
// entries alone. A table with no accesses reports an average of 0.0.
TEST_F(XHashTableTest, StatisticsReport) {
    XHashTable* table = int_table(16);
    CapturedStream fresh;
    xhashtable_print_stats(table, fresh.file());
    EXPECT_EQ(fresh.text(), " 0 entries (0 valid) of 16 slots (0.0% full)\n 0 probes in 0 accesses (avg 0.0 p/a)\n");

    xhashtable_insert(table, int_key(1), nullptr);
    xhashtable_insert(table, int_key(17), nullptr);  // two probes
    xhashtable_insert(table, int_key(33), nullptr);  // three probes
    xhashtable_remove(table, int_key(1));            // one probe
    CapturedStream used;
    xhashtable_print_stats(table, used.file());
    // The probes are 1 + 2 + 3 + 1 = 7 over 4 accesses, or 1.75, printed as 1.8. Two live entries
    // of 16 slots make 12.5%.
    EXPECT_EQ(used.text(), " 3 entries (2 valid) of 16 slots (12.5% full)\n 7 probes in 4 accesses (avg 1.8 p/a)\n");

    // Two live entries and a tombstone already use three slots. Keys 100 to 111 bring that to 15,
    // so inserting 112 doubles the table. At 9 bytes per slot, 32 slots are 288 bytes and the 16
    // abandoned ones 144.
    for (uintptr_t k = 100; k < 114; k++) xhashtable_insert(table, int_key(k), nullptr);
    ASSERT_EQ(table->alloc, 32u);
    CapturedStream grown;
    xhashtable_print_stats(table, grown.file());
    std::string text = grown.text();
    EXPECT_NE(text.find(" 288 bytes total, 144 bytes leaked\n"), std::string::npos) << text;
    xhashtable_destroy(table);
}

// A search that has tried as many slots as the table has without meeting its key or an empty slot
// stops with a fatal error rather than looping. The load check normally prevents this, so the test
// has to write the arrays by hand.
TEST_F(XHashTableTest, ExhaustedProbeSequenceIsAnInternalError) {
    Arena* arena = arena_create();
    XHashTable* table = xhashtable_create(16, arena, identity_hash, nullptr, int_compare, nullptr);
    // Damage the table: every slot a tombstone, so no search can end.
    for (uint32_t i = 0; i < table->alloc; i++) {
        table->items[i].key = int_key(1000 + i);
        table->flags[i] = 1;
    }
    std::string err = expect_fatal(1, [&] { xhashtable_lookup(table, int_key(5)); });
    // Position 0 makes rfind test for a prefix, so the source line number after the colon does not
    // matter.
    EXPECT_EQ(err.rfind("internal error xhashtable.cpp:", 0), 0u) << err;
    EXPECT_EQ(table->probes, 16u);
    arena_destroy(arena);
}

// A fixed seed makes the sequence repeatable. About a third of the steps remove and the rest
// insert, over 4095 possible keys, so growth, tombstone reuse and replacement mix; each returned
// old value is checked against the model.
TEST_F(XHashTableTest, ManyInsertsAndRemovesAgreeWithAReferenceMap) {
    XHashTable* table = int_table(20, high_hash);
    std::vector<int> model(4096, 0);  // 0 absent, else value
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        // The low bits of this kind of generator repeat after short periods, so they are dropped
        // before the modulo is taken.
        return seed >> 8;
    };
    for (int step = 0; step < 20000; step++) {
        uint32_t k = next() % 4095 + 1;                // a null key is not allowed
        uintptr_t key = (uintptr_t(k % 7) << 16) | k;  // the second hash follows from the key
        if (next() % 3 == 0) {
            void* old = xhashtable_remove(table, int_key(key));
            EXPECT_EQ(old, model[k] ? int_key(model[k]) : nullptr);
            model[k] = 0;
        } else {
            // Starts at 1, because 0 marks an absent key in the model and a null return from the
            // table means there was no old value.
            int value = step + 1;
            void* old = xhashtable_insert(table, int_key(key), int_key(value));
            EXPECT_EQ(old, model[k] ? int_key(model[k]) : nullptr);
            model[k] = value;
        }
    }
    uint32_t live = 0;
    for (int v : model) live += v != 0;
    EXPECT_EQ(xhashtable_count(table), live);
    EXPECT_EQ(iteration_order(table).size(), live);
    // At least one slot must be empty, or a search for an absent key could not end.
    EXPECT_LT(table->count + table->deleted, table->alloc);
    xhashtable_destroy(table);
}

// Two keys in three share a digest, so equal digests must still be compared;
// the table with digests answers, probes, grows and iterates exactly as the
// one without.
uint16_t parity_digest(const void* key) { return static_cast<uint16_t>(key_value(key) % 3 != 0); }

// Both tables receive the same operations in the same order, so a difference in slot order, size
// or counters can come only from the digests. A digest may save comparisons, but it must not alter
// which slots are visited.
TEST_F(XHashTableTest, DigestsChangeNeitherAnswersNorProbes) {
    XHashTable* plain = int_table(20, high_hash);
    XHashTable* digested = int_table(20, high_hash);
    // Set while the table is still empty, so no stored entry predates the digest function.
    xhashtable_use_digest(digested, parity_digest);
    uint32_t seed = 777;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (int step = 0; step < 20000; step++) {
        uint32_t k = next() % 4095 + 1;
        uintptr_t key = (uintptr_t(k % 7) << 16) | k;
        // Drawn once, outside the inner loop, so that both tables perform the same operation on
        // the same key.
        const uint32_t op = next() % 3;
        for (XHashTable* table : {plain, digested}) {
            if (op == 0) xhashtable_remove(table, int_key(key));
            else if (op == 1) xhashtable_lookup(table, int_key(key));
            else xhashtable_insert(table, int_key(key), int_key(uintptr_t(step + 1)));
        }
        // This lookup runs on both tables and adds to the counters of each, so the totals compared
        // at the end stay comparable.
        ASSERT_EQ(xhashtable_lookup(plain, int_key(key)) != nullptr,
                  xhashtable_lookup(digested, int_key(key)) != nullptr);
    }
    EXPECT_EQ(iteration_order(plain), iteration_order(digested));
    EXPECT_EQ(plain->alloc, digested->alloc);
    EXPECT_EQ(plain->probes, digested->probes);
    EXPECT_EQ(plain->accesses, digested->accesses);
    xhashtable_destroy(plain);
    xhashtable_destroy(digested);
}

}  // namespace
