// Region allocation: chunks, bump allocation, marks and the shared free-chunk list.
//
// A chunk for a payload of P bytes is one heap block of P + sizeof(Arena) +
// ARENA_ALIGN bytes whose end is start + sizeof(Arena) + P. The first chunk of
// an arena holds the Arena record and exactly P data bytes after it; later
// chunks start their data right after the two-word header. The capacity that
// the first-fit search compares is end - start - sizeof(Arena), i.e. P.

#include "util/arena.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "util/fatal.h"

ArenaState arena_state;

namespace {

constexpr std::size_t round_up(std::size_t size) { return (size + ARENA_ALIGN - 1) & ~std::size_t(ARENA_ALIGN - 1); }

// Heap blocks beyond the 32-bit counters' range are never asked for: such a
// request cannot be accounted for, so it is treated like an exhausted heap.
constexpr std::size_t MAX_HEAP_BLOCK = 0xFFFFFFFFu;

[[noreturn]] void out_of_memory(unsigned long long block_size) {
    std::fprintf(stderr, "Arena: Malloc could not allocate %llu bytes of memory.\n", block_size);
    fatal_exit(-1);
}

char* chunk_bytes(ArenaChunk* chunk) { return reinterpret_cast<char*>(chunk); }

ArenaChunk* get_chunk(std::size_t payload) {
    ArenaChunk** link = &arena_state.arena_free_chunks;
    for (ArenaChunk* chunk = *link; chunk != nullptr; link = &chunk->next, chunk = chunk->next) {
        if (arena_chunk_capacity(chunk) >= payload) {
            *link = chunk->next;
            return chunk;
        }
    }
    // Large requests get room for a standard chunk's worth of followers too.
    if (payload > ARENA_CHUNK_SIZE) payload += ARENA_CHUNK_SIZE;
    if (payload > MAX_HEAP_BLOCK - sizeof(Arena) - ARENA_ALIGN)
        out_of_memory(static_cast<unsigned long long>(payload) + sizeof(Arena) + ARENA_ALIGN);
    std::size_t block_size = payload + sizeof(Arena) + ARENA_ALIGN;
    void* (*heap)(std::size_t) = arena_state.heap_alloc ? arena_state.heap_alloc : std::malloc;
    void* block = heap(block_size);
    if (block == nullptr) out_of_memory(block_size);
    arena_state.total_chunk_bytes += static_cast<uint32_t>(block_size);
    auto* chunk = static_cast<ArenaChunk*>(block);
    chunk->next = nullptr;
    chunk->end = chunk_bytes(chunk) + sizeof(Arena) + payload;
    return chunk;
}

void count_in_use(Arena* arena, uint32_t bytes) {
    arena->in_use += bytes;
    arena_state.current_bytes += bytes;
    if (arena_state.current_bytes > arena_state.peak_bytes) arena_state.peak_bytes = arena_state.current_bytes;
    if (arena->in_use > arena->peak) arena->peak = arena->in_use;
}

const char* base_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

}  // namespace

std::size_t arena_chunk_capacity(const ArenaChunk* chunk) {
    return static_cast<std::size_t>(chunk->end - reinterpret_cast<const char*>(chunk)) - sizeof(Arena);
}

void support_assert_failed(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", condition, base_name(file), line);
    std::fflush(stderr);
    fatal_exit(1);
}

Arena* arena_create() {
    ArenaChunk* chunk = get_chunk(ARENA_CHUNK_SIZE);
    char* end = chunk->end;
    auto* arena = new (chunk) Arena{};
    arena->chunk.next = nullptr;
    arena->chunk.end = end;
    arena->magic = ARENA_MAGIC;
    arena->current = chunk;
    arena->free = chunk_bytes(chunk) + round_up(sizeof(Arena));
    arena->limit = end;
    return arena;
}

void* arena_alloc(Arena* arena, std::size_t size) {
    SUPPORT_ASSERT(arena != nullptr);
    if (size > MAX_HEAP_BLOCK - ARENA_CHUNK_SIZE - sizeof(Arena) - std::size_t{2} * ARENA_ALIGN)
        out_of_memory(static_cast<unsigned long long>(size) + ARENA_CHUNK_SIZE + sizeof(Arena) + ARENA_ALIGN);
    std::size_t rounded = round_up(size);
    if (static_cast<std::size_t>(arena->limit - arena->free) < rounded) {
        // The room left in the old chunk is abandoned, never searched again.
        ArenaChunk* chunk = get_chunk(rounded > ARENA_CHUNK_SIZE ? rounded : ARENA_CHUNK_SIZE);
        arena->current->next = chunk;
        chunk->next = nullptr;
        arena->current = chunk;
        arena->free = chunk_bytes(chunk) + round_up(sizeof(ArenaChunk));
        arena->limit = chunk->end;
    }
    void* block = arena->free;
    arena->free += rounded;
    count_in_use(arena, static_cast<uint32_t>(rounded));
    return block;
}

void* arena_calloc(Arena* arena, std::size_t size) {
    void* block = arena_alloc(arena, size);
    if (size != 0) std::memset(block, 0, size);
    return block;
}

void* arena_realloc(Arena* arena, std::size_t new_size, void* block, std::size_t old_size) {
    SUPPORT_ASSERT(arena != nullptr);
    std::size_t new_rounded = round_up(new_size);
    std::size_t old_rounded = round_up(old_size);
    if (new_rounded <= old_rounded) return block;
    char* start = static_cast<char*>(block);
    // The newest block grows in place when the chunk has room; the counters stay.
    if (start != nullptr && start + old_rounded == arena->free &&
        new_rounded <= static_cast<std::size_t>(arena->limit - start)) {
        arena->free = start + new_rounded;
        return block;
    }
    void* moved = arena_alloc(arena, new_size);
    if (start != nullptr && old_rounded != 0) std::memcpy(moved, block, old_rounded);
    return moved;
}

ArenaMark* arena_mark(Arena* arena) {
    auto* mark = static_cast<ArenaMark*>(arena_alloc(arena, sizeof(ArenaMark)));
    mark->prev_chunk = arena->mark_chunk;
    mark->prev_mark = arena->mark;
    mark->in_use = arena->in_use;
    arena->mark_chunk = arena->current;
    arena->mark = mark;
    return mark;
}

void arena_release(Arena* arena) {
    SUPPORT_ASSERT(arena != nullptr && arena->mark != nullptr);
    ArenaChunk* old = arena->current;
    ArenaMark* mark = arena->mark;
    arena->current = arena->mark_chunk;
    arena->free = reinterpret_cast<char*>(mark);
    arena->limit = arena->current->end;
    arena->mark_chunk = mark->prev_chunk;
    arena->mark = mark->prev_mark;
    arena_state.current_bytes -= arena->in_use - mark->in_use;
    arena->in_use = mark->in_use;
    if (arena->current != old) {
        // The chunks opened since the mark join the free list in chain order.
        old->next = arena_state.arena_free_chunks;
        arena_state.arena_free_chunks = arena->current->next;
    }
}

void arena_destroy(Arena* arena) {
    SUPPORT_ASSERT(arena != nullptr);
    arena->current->next = arena_state.arena_free_chunks;
    arena_state.arena_free_chunks = &arena->chunk;
    arena_state.current_bytes -= arena->in_use;
    arena->magic = 0;
}

void arena_check(const Arena* arena) {
    if (arena == nullptr || arena->magic != ARENA_MAGIC) {
        std::fprintf(stderr, "Arena: Bad Arena passed as argument.\n");
        fatal_exit(-1);
    }
}

void arena_print_stats(const Arena* arena, FILE* stream) {
    if (!arena_state.arena_stats_enabled) return;
    std::fprintf(stream, "current:\t%10d bytes, max:\t%10d bytes\n", static_cast<int>(arena->in_use),
                 static_cast<int>(arena->peak));
}

void arena_print_stats(const Arena* arena) { arena_print_stats(arena, stderr); }

void arena_print_totals(FILE* stream) {
    if (!arena_state.arena_stats_enabled) return;
    double total = arena_state.total_chunk_bytes;
    double peak = arena_state.peak_bytes;
    // Before the first chunk there is nothing to measure; avoid dividing by zero.
    double utilization = total > 0 ? 100.0 - 100.0 * (total - peak) / total : 0.0;
    std::fprintf(stream, "\nMaximum space allocated: %d bytes\n", static_cast<int>(arena_state.peak_bytes));
    std::fprintf(stream, "Total space consumed in chunks: %d bytes\n", static_cast<int>(arena_state.total_chunk_bytes));
    std::fprintf(stream, "%1.2f%% utilization\n\n", utilization);
}

void arena_print_totals() { arena_print_totals(stderr); }

void arena_reset_state() {
    ArenaChunk* chunk = arena_state.arena_free_chunks;
    while (chunk != nullptr) {
        ArenaChunk* next = chunk->next;
        std::free(chunk);
        chunk = next;
    }
    arena_state = ArenaState{};
}
