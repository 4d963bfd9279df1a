// Range set: refusal of overlaps, collapse merging, growth, lookups, intersection, printing.

#include "util/range_set.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "arena_test_support.h"

namespace {

// Runs the range set through its C functions and compares the outcome with plain lists. A set
// keeps parallel arrays of starts, ends and tokens, of which the first count slots are live, and
// both bounds are inclusive. The tests add ranges, flatten the set in stored order and compare, so
// a wrong order fails just as a wrong bound does. A set created without an arena gets its own,
// while one created in a caller's arena leaves that arena alive. The last test replaces
// hand-picked cases with random additions checked value by value against a simple model.
struct Range {
    uint32_t start;
    uint32_t end;
    int32_t token;
    bool operator==(const Range&) const = default;
};

// Lets a failed comparison show ranges in readable form, such as [10,19](77).
std::ostream& operator<<(std::ostream& os, const Range& r) {
    return os << "[" << r.start << "," << r.end << "](" << r.token << ")";
}

// Copies the slots below count only, so spare capacity never enters a comparison. The order is
// kept as stored.
std::vector<Range> ranges(const RangeSet* set) {
    std::vector<Range> list;
    for (uint32_t i = 0; i < set->count; i++) list.push_back({set->start[i], set->end[i], set->tok[i]});
    return list;
}

std::string printed(const RangeSet* set) {
    CapturedStream out;
    rangeset_print(set, out.file());
    return out.text();
}

class RangeSetTest : public ArenaStateTest {};

TEST_F(RangeSetTest, SmallCapacitiesBecomeSixteen) {
    for (uint32_t siz : {0u, 5u, 16u, 40u}) {
        RangeSet* set = rangeset_create(nullptr, siz);
        // Requests of 0 and 5 are raised to 16, while 16 and 40 are taken as they are.
        EXPECT_EQ(set->alloc, siz < 16 ? 16u : siz) << siz;
        EXPECT_EQ(rangeset_count(set), 0u);
        rangeset_destroy(set);
    }
}

TEST_F(RangeSetTest, AddWithoutCollapseRefusesOverlapsButAcceptsTouching) {
    RangeSet* set = rangeset_create(nullptr, 0);
    // The steps run against one set, so each result depends on the additions accepted before it.
    const struct {
        uint32_t s, e;
        int result;
    } steps[] = {{10, 19, 1}, {20, 29, 1}, {15, 25, 0}, {10, 12, 0}, {0, 9, 1},
                 {5, 5, 0},   {29, 40, 0}, {30, 30, 1}, {9, 10, 0}};
    for (const auto& step : steps)
        EXPECT_EQ(rangeset_add(set, step.s, step.e, 0, nullptr), step.result) << step.s << "-" << step.e;
    // 0-9 was added fifth but comes first, because the set stays sorted by start. The refused
    // steps left no trace, and touching ranges such as 10-19 and 20-29 stay separate without
    // collapse. A null token pointer is stored as NO_TOKEN.
    EXPECT_EQ(ranges(set),
              (std::vector<Range>{{0, 9, NO_TOKEN}, {10, 19, NO_TOKEN}, {20, 29, NO_TOKEN}, {30, 30, NO_TOKEN}}));
    rangeset_destroy(set);
}

TEST_F(RangeSetTest, CollapseMergesOverlappingAndTouchingRanges) {
    RangeSet* set = rangeset_create(nullptr, 0);
    EXPECT_EQ(rangeset_add(set, 0, 9, 1, nullptr), 1);
    // 10 follows directly on 9, which is enough for a merge although the two ranges share no
    // value.
    EXPECT_EQ(rangeset_add(set, 10, 19, 1, nullptr), 1);
    EXPECT_EQ(ranges(set), (std::vector<Range>{{0, 19, NO_TOKEN}}));
    EXPECT_EQ(rangeset_add(set, 5, 7, 1, nullptr), 1);  // merged into the range it lies in
    // A result of 1 does not mean that the set changed: 5-7 was absorbed and the contents are as
    // before.
    EXPECT_EQ(ranges(set), (std::vector<Range>{{0, 19, NO_TOKEN}}));
    EXPECT_EQ(rangeset_add(set, 0, 15, 1, nullptr), 0);  // same start, not longer
    EXPECT_EQ(rangeset_add(set, 0, 19, 1, nullptr), 0);
    EXPECT_EQ(ranges(set), (std::vector<Range>{{0, 19, NO_TOKEN}}));
    rangeset_destroy(set);
}

TEST_F(RangeSetTest, CollapseSwallowsEveryRangeAWideAdditionCovers) {
    RangeSet* set = rangeset_create(nullptr, 0);
    // Makes 100-103, 110-113 and so on up to 190-193, with gaps of six values between them.
    for (uint32_t i = 0; i < 10; i++) rangeset_add(set, 100 + 10 * i, 103 + 10 * i, 0, nullptr);
    // This range and 500-600 lie outside the first wide addition and must survive it untouched.
    rangeset_add(set, 10, 20, 0, nullptr);
    rangeset_add(set, 500, 600, 0, nullptr);
    // A longer range with an existing start reaches over its followers.
    EXPECT_EQ(rangeset_add(set, 100, 175, 1, nullptr), 1);
    // 175 falls into the gap behind 170-173, so the eight ranges from 100 to 170 become one and
    // 180-183 stays.
    EXPECT_EQ(ranges(set), (std::vector<Range>{{10, 20, NO_TOKEN},
                                               {100, 175, NO_TOKEN},
                                               {180, 183, NO_TOKEN},
                                               {190, 193, NO_TOKEN},
                                               {500, 600, NO_TOKEN}}));
    // A new range bridging two neighbours joins all three.
    EXPECT_EQ(rangeset_add(set, 21, 99, 1, nullptr), 1);
    // Touches 175 below and 180 above, so it closes the gap and gives 10-183.
    EXPECT_EQ(rangeset_add(set, 176, 179, 1, nullptr), 1);
    EXPECT_EQ(ranges(set), (std::vector<Range>{{10, 183, NO_TOKEN}, {190, 193, NO_TOKEN}, {500, 600, NO_TOKEN}}));
    // Starting inside a range and reaching beyond the next ones.
    EXPECT_EQ(rangeset_add(set, 150, 550, 1, nullptr), 1);
    // 150 lies in 10-183 and 550 in 500-600, so both ends stretch to the outer bounds and 190-193
    // disappears in between.
    EXPECT_EQ(ranges(set), (std::vector<Range>{{10, 600, NO_TOKEN}}));
    rangeset_destroy(set);
}

TEST_F(RangeSetTest, CollapseAtTheTopOfTheNumberRange) {
    RangeSet* set = rangeset_create(nullptr, 0);
    EXPECT_EQ(rangeset_add(set, 0xFFFFFFF0u, 0xFFFFFFFFu, 1, nullptr), 1);
    // Ends one below 0xFFFFFFF0 and so touches the first range from below. Adding one to that
    // range's own end would wrap to 0, which the merging must not trip over.
    EXPECT_EQ(rangeset_add(set, 0xFFFFFF00u, 0xFFFFFFEFu, 1, nullptr), 1);
    EXPECT_EQ(ranges(set), (std::vector<Range>{{0xFFFFFF00u, 0xFFFFFFFFu, NO_TOKEN}}));
    // 0 is what the largest value plus one wraps to, so a careless touching test would join these
    // two ranges.
    EXPECT_EQ(rangeset_add(set, 0, 0, 1, nullptr), 1);
    EXPECT_EQ(rangeset_count(set), 2u);
    // 0xFFFFFF00 is 4294967040, and 4294967295 - 4294967040 + 1 gives the 256 in brackets.
    EXPECT_EQ(printed(set), "[ 0-0[1] 4294967040-4294967295[256] ]\n");
    // A range that ends at the largest value still swallows one inside it.
    EXPECT_EQ(rangeset_add(set, 0xFFFFFFF8u, 0xFFFFFFF9u, 1, nullptr), 1);
    EXPECT_EQ(ranges(set), (std::vector<Range>{{0, 0, NO_TOKEN}, {0xFFFFFF00u, 0xFFFFFFFFu, NO_TOKEN}}));
    rangeset_destroy(set);
}

TEST_F(RangeSetTest, TheWholeNumberRangeCountsItsValuesWithoutWrapping) {
    RangeSet* set = rangeset_create(nullptr, 0);
    EXPECT_EQ(rangeset_add(set, 0, 0xFFFFFFFFu, 0, nullptr), 1);
    // The size is 2 to the power of 32, which a 32-bit end - start + 1 would turn into 0.
    EXPECT_EQ(printed(set), "[ 0-4294967295[4294967296] ]\n");
    EXPECT_EQ(rangeset_find(set, 0xFFFFFFFFu, nullptr), 1);
    EXPECT_EQ(rangeset_overlaps(set, 7, 7), 1);
    rangeset_destroy(set);
}

TEST_F(RangeSetTest, TheSeventeenthRangeDoublesTheCapacity) {
    RangeSet* set = rangeset_create(nullptr, 16);
    std::vector<Range> expected;
    for (int32_t i = 16; i >= 0; i--) {  // added from the top, so every insertion shifts
        int32_t token = 100 + i;
        EXPECT_EQ(rangeset_add(set, 10 * i, 10 * i + 4, 0, &token), 1);
        // This is the sixteenth addition, which just fills the initial capacity. The next one, for
        // i = 0, has to grow the arrays.
        if (i == 1) {
            EXPECT_EQ(set->alloc, 16u);
        }
    }
    EXPECT_EQ(set->alloc, 32u);
    // Built upwards, the reverse of the order of insertion. Tokens must have moved along with
    // their ranges, both in the shifts and in the growth.
    for (int32_t i = 0; i <= 16; i++) expected.push_back({uint32_t(10 * i), uint32_t(10 * i + 4), 100 + i});
    EXPECT_EQ(ranges(set), expected);
    rangeset_destroy(set);
}

TEST_F(RangeSetTest, FindReportsTheRangeAndItsToken) {
    RangeSet* set = rangeset_create(nullptr, 0);
    int32_t token = 77;
    rangeset_add(set, 10, 19, 0, &token);
    rangeset_add(set, 30, 30, 0, nullptr);
    const struct {
        uint32_t x;
        int found;
        int32_t token;
    } cases[] = {{9, 0, -5}, {10, 1, 77}, {15, 1, 77}, {19, 1, 77}, {20, 0, -5}, {30, 1, NO_TOKEN}, {31, 0, -5}};
    for (const auto& c : cases) {
        // -5 is a marker that no range carries. A miss must leave it in place, while a hit on a
        // range without a token overwrites it with NO_TOKEN.
        int32_t seen = -5;
        EXPECT_EQ(rangeset_find(set, c.x, &seen), c.found) << c.x;
        EXPECT_EQ(seen, c.token) << c.x;
        // The caller may pass null when the token is of no interest.
        EXPECT_EQ(rangeset_find(set, c.x, nullptr), c.found) << c.x;
    }
    rangeset_destroy(set);
}

TEST_F(RangeSetTest, OverlapsTestsEveryCandidateRange) {
    RangeSet* set = rangeset_create(nullptr, 0);
    EXPECT_EQ(rangeset_overlaps(set, 0, 100), 0);
    rangeset_add(set, 10, 19, 0, nullptr);
    rangeset_add(set, 40, 49, 0, nullptr);
    // The cases sit on the edges: 20-39 exactly fills the gap, 49-60 shares only the value 49, and
    // 25-45 starts in the gap but reaches the second range.
    const struct {
        uint32_t s, e;
        int result;
    } cases[] = {{0, 9, 0},   {0, 10, 1},  {19, 19, 1}, {20, 39, 0}, {25, 45, 1},  {49, 60, 1},
                 {50, 90, 0}, {0, 100, 1}, {12, 14, 1}, {5, 5, 0},   {100, 200, 0}};
    for (const auto& c : cases) EXPECT_EQ(rangeset_overlaps(set, c.s, c.e), c.result) << c.s << "-" << c.e;
    rangeset_destroy(set);
}

TEST_F(RangeSetTest, IntersectClipsEveryRange) {
    RangeSet* set = rangeset_create(nullptr, 0);
    // An empty source gives null, unlike a source with ranges that all miss the window, which
    // gives an empty set.
    EXPECT_EQ(rangeset_intersect(set, 0, 10), nullptr);
    int32_t token = 3;
    rangeset_add(set, 0, 9, 0, &token);
    rangeset_add(set, 20, 29, 0, nullptr);
    RangeSet* both = rangeset_intersect(set, 5, 24);
    ASSERT_NE(both, nullptr);
    // The window 5-24 cuts 0-9 to 5-9 and 20-29 to 20-24. The token 3 of the first range is not
    // carried over.
    EXPECT_EQ(ranges(both), (std::vector<Range>{{5, 9, NO_TOKEN}, {20, 24, NO_TOKEN}}));
    EXPECT_NE(both->arena, set->arena);  // the source owns its arena, so the result gets its own
    RangeSet* none = rangeset_intersect(set, 12, 15);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(rangeset_count(none), 0u);
    EXPECT_EQ(none->alloc, 16u);
    // A window behind the last range also gives an empty set, not null.
    RangeSet* beyond = rangeset_intersect(set, 40, 50);
    EXPECT_EQ(rangeset_count(beyond), 0u);
    rangeset_destroy(beyond);
    rangeset_destroy(none);
    rangeset_destroy(both);
    rangeset_destroy(set);
}

TEST_F(RangeSetTest, SetsInACallersArenaShareIt) {
    Arena* arena = arena_create();
    RangeSet* set = rangeset_create(arena, 4);
    EXPECT_EQ(set->owned_arena, nullptr);
    rangeset_add(set, 1, 2, 0, nullptr);
    RangeSet* copy = rangeset_copy(set);
    RangeSet* part = rangeset_intersect(set, 0, 1);
    // Copies and intersections of a set in a caller's arena go into that same arena.
    EXPECT_EQ(copy->arena, arena);
    EXPECT_EQ(part->arena, arena);
    rangeset_destroy(part);
    rangeset_destroy(copy);
    rangeset_destroy(set);
    // Destroying the three sets must leave the arena usable, since the caller owns it.
    EXPECT_EQ(arena->magic, ARENA_MAGIC);
    arena_destroy(arena);
}

TEST_F(RangeSetTest, CopyKeepsRangesAndTokensIndependently) {
    RangeSet* set = rangeset_create(nullptr, 0);
    // The counter doubles as the token, so range i carries token i. Twenty ranges also push the
    // source past its first sixteen slots.
    for (int32_t i = 0; i < 20; i++) rangeset_add(set, 5 * i, 5 * i + 2, 0, &i);
    RangeSet* copy = rangeset_copy(set);
    // The copy is sized by the number of ranges, not by the capacity of the source.
    EXPECT_EQ(copy->alloc, 20u);
    EXPECT_NE(copy->arena, set->arena);
    EXPECT_EQ(ranges(copy), ranges(set));
    // The copy is full at 20, so this addition has to grow it. The count of the source must not
    // move.
    rangeset_add(copy, 1000, 1001, 0, nullptr);
    EXPECT_EQ(rangeset_count(set), 20u);
    RangeSet* empty = rangeset_create(nullptr, 0);
    RangeSet* empty_copy = rangeset_copy(empty);
    // A copy of nothing still gets the minimum capacity of 16.
    EXPECT_EQ(empty_copy->alloc, 16u);
    rangeset_destroy(empty_copy);
    rangeset_destroy(empty);
    rangeset_destroy(copy);
    rangeset_destroy(set);
}

TEST_F(RangeSetTest, ClearEmptiesTheSet) {
    RangeSet* set = rangeset_create(nullptr, 0);
    rangeset_add(set, 1, 5, 0, nullptr);
    rangeset_clear(set);
    EXPECT_EQ(rangeset_count(set), 0u);
    EXPECT_EQ(rangeset_find(set, 3, nullptr), 0);
    // Without collapse this would be refused if the old 1-5 were still in the set.
    EXPECT_EQ(rangeset_add(set, 1, 5, 0, nullptr), 1);
    rangeset_destroy(set);
}

TEST_F(RangeSetTest, PrintedForm) {
    RangeSet* set = rangeset_create(nullptr, 0);
    EXPECT_EQ(printed(set), "[ ]\n");
    int32_t token = 7;
    rangeset_add(set, 3, 5, 0, &token);
    rangeset_add(set, 9, 9, 0, nullptr);
    // The number in square brackets is the count of values, 5 - 3 + 1 = 3. The token follows in
    // parentheses only where the range has one.
    EXPECT_EQ(printed(set), "[ 3-5[3](7) 9-9[1] ]\n");
    rangeset_destroy(set);
}

TEST_F(RangeSetTest, PrintedFormWrapsBeforeEightyCharacters) {
    RangeSet* set = rangeset_create(nullptr, 0);
    // Each item "1000000-1000009[10] " is 20 characters.
    for (uint32_t i = 0; i < 9; i++) rangeset_add(set, 1000000 + 100 * i, 1000009 + 100 * i, 0, nullptr);
    // The opening "[ " takes two characters, so three items make 62 and a fourth would make 82.
    // The next line lacks it and holds four items, exactly 80 with the trailing space.
    EXPECT_EQ(printed(set),
              "[ 1000000-1000009[10] 1000100-1000109[10] 1000200-1000209[10] \n"
              "1000300-1000309[10] 1000400-1000409[10] 1000500-1000509[10] 1000600-1000609[10] \n"
              "1000700-1000709[10] 1000800-1000809[10] ]\n");
    ::testing::internal::CaptureStdout();
    // The dump takes no stream and writes to stdout, in the same form as rangeset_print.
    rangeset_dump(set);
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), printed(set));
    rangeset_destroy(set);
}

TEST_F(RangeSetTest, BrokenPreconditionsStopWithAnAssertionReport) {
    Arena* arena = arena_create();
    RangeSet* set = rangeset_create(arena, 0);
    int32_t token = 1;
    // A token and collapse exclude each other within one call, even on an empty set.
    std::string err = expect_fatal(1, [&] { rangeset_add(set, 1, 2, 1, &token); });
    // A search that may match only at position 0 is a test for the prefix.
    EXPECT_EQ(err.rfind("Assertion failed: ", 0), 0u) << err;
    expect_fatal(1, [&] { rangeset_add(set, 5, 4, 0, nullptr); });
    expect_fatal(1, [&] { rangeset_add(nullptr, 1, 2, 0, nullptr); });
    expect_fatal(1, [&] { rangeset_print(set, nullptr); });
    // Collapse cannot merge ranges that carry tokens.
    rangeset_add(set, 10, 19, 0, &token);
    expect_fatal(1, [&] { rangeset_add(set, 20, 29, 1, nullptr); });
    // The set lives in this arena and goes with it, so it needs no destroy of its own.
    arena_destroy(arena);
}

TEST_F(RangeSetTest, RandomAddsAgreeWithABitmap) {
    std::mt19937 rng(5);
    for (int round = 0; round < 40; round++) {
        bool collapse = round % 2 == 1;
        RangeSet* set = rangeset_create(nullptr, 0);
        // The step number stored here matters only by differing from -1.
        std::vector<int> owner(300, -1);  // range index claiming each value, without collapse
        std::vector<bool> covered(300, false);
        for (int step = 0; step < 60; step++) {
            // The largest start is 290 and the longest span adds 9, so values end at 299 and fit
            // the 300 entries.
            uint32_t s = std::uniform_int_distribution<uint32_t>(0, 290)(rng);
            uint32_t e = s + std::uniform_int_distribution<uint32_t>(0, 9)(rng);
            bool free_span = true;
            for (uint32_t v = s; v <= e; v++) free_span = free_span && owner[v] == -1 && !covered[v];
            int result = rangeset_add(set, s, e, collapse ? 1 : 0, nullptr);
            if (!collapse) {
                // An addition is all or nothing: one taken value in the span refuses the whole
                // range. Collapse rounds do not check the result, because 0 is proper there for a
                // range with an existing start that is not longer.
                EXPECT_EQ(result, free_span ? 1 : 0) << s << "-" << e;
                if (result)
                    for (uint32_t v = s; v <= e; v++) owner[v] = step;
            } else {
                for (uint32_t v = s; v <= e; v++) covered[v] = true;
            }
        }
        for (uint32_t v = 0; v < 300; v++) {
            bool in = collapse ? bool(covered[v]) : owner[v] != -1;
            EXPECT_EQ(rangeset_find(set, v, nullptr), in ? 1 : 0) << v;
        }
        // Written as i + 1 < count because count - 1 would wrap on an empty set.
        for (uint32_t i = 0; i + 1 < set->count; i++) {
            EXPECT_LE(set->start[i], set->end[i]);
            EXPECT_LT(set->end[i], set->start[i + 1]);
            if (collapse) {
                // At least one free value must lie between neighbours: 0-9 and 11-12 may stand
                // side by side, 0-9 and 10-12 may not.
                EXPECT_LT(set->end[i] + 1, set->start[i + 1]) << "collapsed ranges touch";
            }
        }
        rangeset_destroy(set);
    }
}

}  // namespace
