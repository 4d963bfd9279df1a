// Arena allocator: rounding, chunk opening and reuse, marks, realloc, failures.

#include "util/arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "arena_test_support.h"

namespace {

// Checks the arena by comparing block addresses, chunk links and byte counters with values worked
// out from the allocator's constants. An arena starts in a chunk that also holds its record, and
// opens further chunks when a request does not fit. Destroying an arena or releasing a mark moves
// chunks to the free list in arena_state, where later arenas and requests find them, so the order
// of creates and destroys decides which addresses come back. The counter checks count on each test
// starting with zero counters and an empty free list. Fatal errors are caught by expect_fatal,
// which hands back the message.
constexpr std::size_t CHUNK_BLOCK = ARENA_CHUNK_SIZE + sizeof(Arena) + ARENA_ALIGN;

char* addr(void* p) { return static_cast<char*>(p); }

// Rounds up to a multiple of ARENA_ALIGN, for example 100 to 104. The result is cut to 32 bits, so
// it suits only small sizes.
constexpr uint32_t rounded(std::size_t size) { return uint32_t((size + ARENA_ALIGN - 1) / ARENA_ALIGN * ARENA_ALIGN); }

// A mark's saved count includes its own record, so a release leaves that much in use.
constexpr uint32_t MARK_BYTES = rounded(sizeof(ArenaMark));

// Copies the free list from its head, so comparing two vectors checks the order of the chunks as
// well as their presence.
std::vector<ArenaChunk*> free_list() {
    std::vector<ArenaChunk*> chunks;
    for (ArenaChunk* c = arena_state.arena_free_chunks; c != nullptr; c = c->next) chunks.push_back(c);
    return chunks;
}

using ArenaTest = ArenaStateTest;

TEST_F(ArenaTest, CreateLaysOutTheRecordAtTheStartOfItsFirstChunk) {
    Arena* a = arena_create();
    EXPECT_EQ(a->magic, ARENA_MAGIC);
    // The first chunk's header is a member of the Arena record itself, so no separate chunk exists
    // yet.
    EXPECT_EQ(a->current, &a->chunk);
    EXPECT_EQ(a->limit, a->chunk.end);
    EXPECT_EQ(static_cast<std::size_t>(a->limit - a->free), ARENA_CHUNK_SIZE);
    EXPECT_EQ(arena_chunk_capacity(&a->chunk), ARENA_CHUNK_SIZE);
    EXPECT_EQ(a->mark, nullptr);
    EXPECT_EQ(a->mark_chunk, nullptr);
    EXPECT_EQ(a->in_use, 0u);
    // This counter tracks whole heap blocks: the payload plus room for an Arena record and
    // alignment slack, not just the usable bytes.
    EXPECT_EQ(arena_state.total_chunk_bytes, CHUNK_BLOCK);
    arena_destroy(a);
    // The record can still be read here because destroy keeps its chunk on the free list; the
    // cleared magic is what marks the arena as dead.
    EXPECT_EQ(a->magic, 0u);
}

TEST_F(ArenaTest, ZeroSizedRequestsShareTheAddressOfTheNextBlock) {
    Arena* a = arena_create();
    void* first = arena_alloc(a, 0);
    void* second = arena_alloc(a, 0);
    void* real = arena_alloc(a, 12);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, real);
    // Zero-sized requests move neither the free pointer nor the counter, so only the 12-byte
    // request, rounded to 16, is counted.
    EXPECT_EQ(a->in_use, rounded(12));
    arena_destroy(a);
}

TEST_F(ArenaTest, RequestsAreRoundedAndAligned) {
    Arena* a = arena_create();
    const std::size_t sizes[] = {1, 5, 3, 8, 7, 13, 2};
    std::size_t expected_use = 0;
    char* previous = nullptr;
    std::size_t previous_rounded = 0;
    for (std::size_t size : sizes) {
        char* block = addr(arena_alloc(a, size));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % ARENA_ALIGN, 0u) << size;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 4, 0u) << size;
        // The first block has no predecessor; every later one must start exactly where the rounded
        // size of the one before it ends.
        if (previous) {
            EXPECT_EQ(block, previous + previous_rounded) << size;
        }
        previous_rounded = (size + ARENA_ALIGN - 1) / ARENA_ALIGN * ARENA_ALIGN;
        previous = block;
        expected_use += previous_rounded;
    }
    // The seven sizes take 8 bytes each, except 13, which takes 16: 64 in all.
    EXPECT_EQ(a->in_use, expected_use);
    arena_destroy(a);
}

TEST_F(ArenaTest, FiveBytesConsumeEight) {
    Arena* a = arena_create();
    char* p = addr(arena_alloc(a, 5));
    char* q = addr(arena_alloc(a, 1));
    EXPECT_EQ(q - p, 8);
    arena_destroy(a);
}

TEST_F(ArenaTest, StandardSizedRequestThatDoesNotFitOpensAStandardChunk) {
    Arena* a = arena_create();
    arena_alloc(a, 16);
    char* block = addr(arena_alloc(a, ARENA_CHUNK_SIZE));
    EXPECT_NE(a->current, &a->chunk);
    EXPECT_EQ(a->chunk.next, a->current);
    EXPECT_EQ(arena_chunk_capacity(a->current), ARENA_CHUNK_SIZE);
    // In a later chunk blocks start right after the chunk header, while in the first chunk they
    // come after the whole Arena record.
    EXPECT_EQ(block, addr(a->current) + sizeof(ArenaChunk));
    EXPECT_EQ(arena_state.total_chunk_bytes, 2 * CHUNK_BLOCK);
    arena_destroy(a);
}

TEST_F(ArenaTest, OversizedRequestGetsItsOwnSizePlusAStandardChunk) {
    Arena* a = arena_create();
    arena_alloc(a, ARENA_CHUNK_SIZE + 4);
    // The extra ARENA_CHUNK_SIZE leaves a standard chunk's worth of room behind the oversized
    // block for the requests that follow.
    std::size_t payload = rounded(ARENA_CHUNK_SIZE + 4) + ARENA_CHUNK_SIZE;
    EXPECT_EQ(arena_chunk_capacity(a->current), payload);
    // Even this chunk's heap block includes room for an Arena record, as any chunk may later be
    // reused as the first chunk of a new arena.
    EXPECT_EQ(arena_state.total_chunk_bytes, CHUNK_BLOCK + payload + sizeof(Arena) + ARENA_ALIGN);
    arena_destroy(a);
}

TEST_F(ArenaTest, AbandonedRoomIsNeverUsedAgain) {
    Arena* a = arena_create();
    arena_alloc(a, 64);
    // Leaves 64 bytes in the first chunk, then asks for 72.
    arena_alloc(a, ARENA_CHUNK_SIZE - 128);
    ASSERT_EQ(a->limit - a->free, 64);
    char* big = addr(arena_alloc(a, 72));
    ArenaChunk* second = a->current;
    EXPECT_NE(second, &a->chunk);
    char* small = addr(arena_alloc(a, 8));
    // These 8 bytes would have fitted in the 64 left in the first chunk, but allocation only looks
    // at the current chunk.
    EXPECT_EQ(small, big + 72);
    EXPECT_EQ(a->current, second);
    arena_destroy(a);
}

TEST_F(ArenaTest, DestroyPutsTheWholeChainAtTheHeadOfTheFreeListInOrder) {
    Arena* other = arena_create();
    arena_destroy(other);
    ASSERT_EQ(free_list().size(), 1u);

    Arena* a = arena_create();  // reuses `other`'s chunk
    EXPECT_EQ(static_cast<void*>(a), static_cast<void*>(other));
    arena_alloc(a, 8);
    arena_alloc(a, ARENA_CHUNK_SIZE);
    ArenaChunk* second = a->current;
    arena_alloc(a, 3 * ARENA_CHUNK_SIZE);
    ArenaChunk* third = a->current;
    // a has already taken the only free chunk, so this arena gets a new one instead of disturbing
    // a's chain.
    Arena* keep = arena_create();  // an unrelated chunk, to sit behind a's chain
    arena_destroy(keep);
    arena_destroy(a);
    // keep was freed first, so it ends up behind a's three chunks, which stay in the order they
    // were opened.
    std::vector<ArenaChunk*> expected = {&a->chunk, second, third, &keep->chunk};
    EXPECT_EQ(free_list(), expected);

    // Standard chunks fit a standard request: the first one wins.
    Arena* b = arena_create();
    EXPECT_EQ(static_cast<void*>(b), static_cast<void*>(a));
    // An oversized request skips the standard chunks and takes the large one.
    char* large = addr(arena_alloc(b, 2 * ARENA_CHUNK_SIZE));
    // This chunk was opened for 3 * ARENA_CHUNK_SIZE and so holds 4 * ARENA_CHUNK_SIZE; the two
    // standard chunks cannot hold the request.
    EXPECT_EQ(b->current, third);
    EXPECT_EQ(large, addr(third) + sizeof(ArenaChunk));
    std::vector<ArenaChunk*> rest = {second, &keep->chunk};
    EXPECT_EQ(free_list(), rest);
    arena_destroy(b);
}

TEST_F(ArenaTest, ReusedChunksKeepTheirLargerSize) {
    Arena* a = arena_create();
    arena_alloc(a, 4 * ARENA_CHUNK_SIZE);
    ArenaChunk* large = a->current;
    std::size_t capacity = arena_chunk_capacity(large);
    arena_destroy(a);
    // Take the standard chunk off the list first so the large one is found.
    Arena* b = arena_create();
    Arena* c = arena_create();
    EXPECT_EQ(static_cast<void*>(c), static_cast<void*>(large));
    // The new arena gets all 5 * ARENA_CHUNK_SIZE bytes, not just the standard size it asked for.
    EXPECT_EQ(static_cast<std::size_t>(c->limit - c->free), capacity);
    arena_destroy(c);
    arena_destroy(b);
}

TEST_F(ArenaTest, MarkThenReleaseLeavesFreeWhereItWas) {
    Arena* a = arena_create();
    arena_alloc(a, 40);
    char* before = a->free;
    uint32_t in_use = a->in_use;
    arena_mark(a);
    arena_release(a);
    // The mark record itself sits at this address, so release frees it too, and the next
    // allocation overwrites it. A mark pointer must not be used after its release.
    EXPECT_EQ(a->free, before);
    EXPECT_EQ(a->in_use, in_use + MARK_BYTES);
    EXPECT_EQ(a->mark, nullptr);
    EXPECT_EQ(arena_alloc(a, 8), static_cast<void*>(before));
    arena_destroy(a);
}

TEST_F(ArenaTest, ReleaseGivesBackExactlyTheChunksOpenedSinceTheMark) {
    Arena* a = arena_create();
    arena_alloc(a, 100);
    ArenaMark* mark = arena_mark(a);
    arena_alloc(a, ARENA_CHUNK_SIZE);
    ArenaChunk* second = a->current;
    arena_alloc(a, ARENA_CHUNK_SIZE);
    ArenaChunk* third = a->current;
    ASSERT_NE(second, third);
    // This must happen before the release: afterwards arena_create would take second from the free
    // list instead of a chunk of its own.
    Arena* unrelated = arena_create();
    arena_destroy(unrelated);
    arena_release(a);
    // The released chunks keep their chain order and go ahead of the chunk that was freed earlier.
    std::vector<ArenaChunk*> expected = {second, third, &unrelated->chunk};
    EXPECT_EQ(free_list(), expected);
    EXPECT_EQ(a->current, &a->chunk);
    EXPECT_EQ(a->free, addr(mark));
    EXPECT_EQ(arena_alloc(a, 4), static_cast<void*>(mark));
    // The stale link in the mark chunk is overwritten when a chunk is appended.
    arena_alloc(a, ARENA_CHUNK_SIZE);
    EXPECT_EQ(a->chunk.next, a->current);
    // second is at the head of the free list and large enough, so the arena gets the same chunk
    // back.
    EXPECT_EQ(a->current, second);
    arena_destroy(a);
}

TEST_F(ArenaTest, BlocksBeforeAMarkKeepTheirContents) {
    Arena* a = arena_create();
    auto* kept = static_cast<unsigned char*>(arena_alloc(a, 256));
    for (int i = 0; i < 256; i++) kept[i] = static_cast<unsigned char>(i);
    arena_mark(a);
    // Writes over everything handed out after the mark, and the block after the release reuses
    // that space; neither may reach the 256 bytes in front of the mark.
    for (int i = 0; i < 10; i++) std::memset(arena_alloc(a, 5000), 0xAA, 5000);
    arena_release(a);
    std::memset(arena_alloc(a, 5000), 0x55, 5000);
    for (int i = 0; i < 256; i++) ASSERT_EQ(kept[i], i);
    arena_destroy(a);
}

TEST_F(ArenaTest, MarksNest) {
    Arena* a = arena_create();
    arena_alloc(a, 8);
    char* outer_free = a->free;
    arena_mark(a);
    arena_alloc(a, 16);
    char* inner_free = a->free;
    // Taken before the inner mark is set, so the record that mark is about to add has to be
    // included by hand.
    uint32_t inner_use = a->in_use + MARK_BYTES;
    arena_mark(a);
    arena_alloc(a, 20000);
    arena_release(a);
    EXPECT_EQ(a->free, inner_free);
    EXPECT_EQ(a->in_use, inner_use);
    // Releasing the inner mark makes the outer one current again, ready for the second release.
    EXPECT_NE(a->mark, nullptr);
    arena_release(a);
    EXPECT_EQ(a->free, outer_free);
    // The outer mark saved its count before the 16-byte block and the inner mark existed, so both
    // drop out here.
    EXPECT_EQ(a->in_use, 8u + MARK_BYTES);
    EXPECT_EQ(a->mark, nullptr);
    arena_destroy(a);
}

TEST_F(ArenaTest, CountersFollowAllocationReleaseAndDestroy) {
    Arena* a = arena_create();
    Arena* b = arena_create();
    arena_alloc(a, 100);  // 104
    arena_alloc(b, 50);   // 56
    EXPECT_EQ(arena_state.current_bytes, 160u);
    arena_mark(a);
    arena_alloc(a, 1000);
    // The highest point of the test: 160 + MARK_BYTES + 1000, as 1000 is already a multiple of 8.
    uint32_t high = arena_state.current_bytes;
    arena_release(a);
    EXPECT_EQ(a->in_use, 104u + MARK_BYTES);
    // The peak in the arena covers a alone, while arena_state.peak_bytes also includes b's 56
    // bytes.
    EXPECT_EQ(a->peak, 104u + MARK_BYTES + 1000);
    EXPECT_EQ(arena_state.current_bytes, 160u + MARK_BYTES);
    EXPECT_EQ(arena_state.peak_bytes, high);
    arena_destroy(a);
    // Destroy takes off all that a still had in use, its mark record included, which leaves only
    // b's rounded 50 bytes.
    EXPECT_EQ(arena_state.current_bytes, 56u);
    arena_destroy(b);
    EXPECT_EQ(arena_state.current_bytes, 0u);
    EXPECT_EQ(arena_state.peak_bytes, high);
}

TEST_F(ArenaTest, CallocZeroesTheRequestedBytes) {
    Arena* a = arena_create();
    arena_mark(a);
    // Dirties the memory first, so that the calloc after the release gets used space and must
    // clear it itself.
    std::memset(arena_alloc(a, 64), 0xFF, 64);
    arena_release(a);
    auto* p = static_cast<unsigned char*>(arena_calloc(a, 61));
    for (int i = 0; i < 61; i++) ASSERT_EQ(p[i], 0) << i;
    arena_destroy(a);
}

TEST_F(ArenaTest, ReallocGrowsTheNewestBlockInPlace) {
    Arena* a = arena_create();
    char* p = addr(arena_alloc(a, 10));
    std::memcpy(p, "abcdefghij", 10);
    uint32_t in_use = a->in_use;
    // The arguments after the arena are the new size, the block and its old size.
    EXPECT_EQ(addr(arena_realloc(a, 40, p, 10)), p);
    EXPECT_EQ(a->free, p + 40);
    EXPECT_EQ(a->in_use, in_use);  // the in-place path leaves the counters alone
    EXPECT_EQ(std::memcmp(p, "abcdefghij", 10), 0);
    arena_destroy(a);
}

TEST_F(ArenaTest, ReallocShrinkOrSameRoundedSizeKeepsTheBlock) {
    Arena* a = arena_create();
    char* p = addr(arena_alloc(a, 16));
    // Makes p an older block, so keeping its address cannot be the result of resizing the newest
    // block in place.
    arena_alloc(a, 4);
    EXPECT_EQ(addr(arena_realloc(a, 8, p, 16)), p);
    // 13 rounds up to 16, the size the block already has.
    EXPECT_EQ(addr(arena_realloc(a, 13, p, 16)), p);
    arena_destroy(a);
}

TEST_F(ArenaTest, ReallocMovesAnOlderBlockAndCopiesTheRoundedOldSize) {
    Arena* a = arena_create();
    char* p = addr(arena_alloc(a, 6));
    // The request for 6 bytes owns 8 after rounding, so writing all 8 stays inside the block.
    std::memcpy(p, "12345678", 8);
    char* other = addr(arena_alloc(a, 4));
    char* q = addr(arena_realloc(a, 32, p, 6));
    EXPECT_NE(q, p);
    EXPECT_GT(q, other);
    EXPECT_EQ(std::memcmp(q, "12345678", 8), 0);
    EXPECT_EQ(std::memcmp(p, "12345678", 8), 0);  // the old block stays behind
    arena_destroy(a);
}

TEST_F(ArenaTest, ReallocOfTheNewestBlockMovesWhenTheChunkIsFull) {
    Arena* a = arena_create();
    arena_alloc(a, 8);
    // Leaves 8 bytes in the chunk, while growing to ARENA_CHUNK_SIZE needs 16 more.
    char* p = addr(arena_alloc(a, ARENA_CHUNK_SIZE - 16));
    p[0] = 'x';
    char* q = addr(arena_realloc(a, ARENA_CHUNK_SIZE, p, ARENA_CHUNK_SIZE - 16));
    EXPECT_NE(q, p);
    EXPECT_EQ(q[0], 'x');
    EXPECT_NE(a->current, &a->chunk);
    arena_destroy(a);
}

void* failing_heap(std::size_t) { return nullptr; }

TEST_F(ArenaTest, ExhaustedHeapEndsWithStatusMinusOne) {
    Arena* a = arena_create();
    arena_state.heap_alloc = failing_heap;
    std::string err = expect_fatal(-1, [&] { arena_alloc(a, ARENA_CHUNK_SIZE + 1); });
    // The request rounds up to ARENA_CHUNK_SIZE + 8 and gains a standard chunk's worth on top;
    // CHUNK_BLOCK already covers one of the two chunk sizes, the record and the slack.
    EXPECT_EQ(err, "Arena: Malloc could not allocate " + std::to_string(CHUNK_BLOCK + ARENA_CHUNK_SIZE + 8) +
                       " bytes of memory.\n");
    // The free list must be empty here, or arena_create would reuse a chunk and never ask the
    // heap.
    err = expect_fatal(-1, [] { arena_create(); });
    EXPECT_EQ(err, "Arena: Malloc could not allocate " + std::to_string(CHUNK_BLOCK) + " bytes of memory.\n");
    arena_state.heap_alloc = nullptr;
    arena_destroy(a);
}

TEST_F(ArenaTest, RequestsBeyondThe32BitRangeFailInsteadOfWrapping) {
    Arena* a = arena_create();
    // Rounding these up in 32 bits, or the last two even in size_t, would wrap to 0 and look like
    // a harmless zero-sized request.
    const std::size_t sizes[] = {0xFFFFFFFFu, 0xFFFFFFFEu, std::size_t(-1), std::size_t(-4)};
    for (std::size_t size : sizes) {
        std::string err = expect_fatal(-1, [&] { arena_alloc(a, size); });
        // With a start position of 0, rfind only matches at the beginning, so this tests the
        // prefix and leaves the byte count open.
        EXPECT_EQ(err.rfind("Arena: Malloc could not allocate ", 0), 0u) << err;
    }
    EXPECT_EQ(a->in_use, 0u);
    arena_destroy(a);
}

TEST_F(ArenaTest, CheckAcceptsALiveArenaAndRejectsOthers) {
    Arena* a = arena_create();
    arena_check(a);
    arena_destroy(a);
    // The destroyed arena's chunk is still on the free list, so the check can read the cleared
    // magic and refuse it.
    EXPECT_EQ(expect_fatal(-1, [&] { arena_check(a); }), "Arena: Bad Arena passed as argument.\n");
    EXPECT_EQ(expect_fatal(-1, [] { arena_check(nullptr); }), "Arena: Bad Arena passed as argument.\n");
}

TEST_F(ArenaTest, StatisticsAreSilentUnlessEnabled) {
    Arena* a = arena_create();
    arena_alloc(a, 10);
    CapturedStream out;
    arena_print_stats(a, out.file());
    arena_print_totals(out.file());
    EXPECT_EQ(out.text(), "");
    arena_destroy(a);
}

TEST_F(ArenaTest, StatisticsReports) {
    arena_state.arena_stats_enabled = true;
    Arena* a = arena_create();
    arena_alloc(a, 10);
    arena_mark(a);
    arena_alloc(a, 90);
    arena_release(a);
    CapturedStream out;
    arena_print_stats(a, out.file());
    arena_print_totals(out.file());
    // The peak comes just before the release: 16 + MARK_BYTES + 96. Afterwards only 16 +
    // MARK_BYTES stay in use.
    uint32_t peak = rounded(10) + MARK_BYTES + rounded(90);
    char expected[512];
    // Comes to 100 * peak / CHUNK_BLOCK, since this test opens a single chunk.
    double utilization = 100.0 - 100.0 * (double(CHUNK_BLOCK) - peak) / double(CHUNK_BLOCK);
    std::snprintf(expected, sizeof expected,
                  "current:\t%10d bytes, max:\t%10d bytes\n"
                  "\nMaximum space allocated: %d bytes\n"
                  "Total space consumed in chunks: %d bytes\n"
                  "%1.2f%% utilization\n\n",
                  int(rounded(10) + MARK_BYTES), int(peak), int(peak), int(CHUNK_BLOCK), utilization);
    EXPECT_EQ(out.text(), expected);
    arena_destroy(a);
}

TEST_F(ArenaTest, TotalsBeforeAnyChunkDoNotDivideByZero) {
    arena_state.arena_stats_enabled = true;
    CapturedStream out;
    // Both counters are still zero, so the ratio has no divisor and the report must show 0.00%.
    arena_print_totals(out.file());
    EXPECT_EQ(out.text(),
              "\nMaximum space allocated: 0 bytes\nTotal space consumed in chunks: 0 bytes\n0.00% utilization\n\n");
}

}  // namespace
