#pragma once
// Region allocation for the Code Compressor's containers.
//
// An arena hands out blocks by bumping a pointer through large chunks and never
// frees a block on its own: it is either cut back to a mark (arena_mark /
// arena_release) or given up whole (arena_destroy). Chunks that arenas give back
// go onto one process-wide free-chunk list and are reused first fit by the next
// arena that needs one, so the many short-lived arenas of a compression run keep
// recycling the same memory; nothing is ever returned to the heap.
//
// The first chunk of an arena carries the Arena record itself at its start, so
// an Arena pointer and its first chunk are the same address.
//
// This header also holds the assertion used by every support-library container:
// a broken precondition is a programming error and stops the process with a
// failed-assertion report, in release builds too.

#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr uint32_t ARENA_CHUNK_SIZE = 0x3000;
// Every block starts on this boundary. Four bytes suffice on a 32-bit host; on
// a 64-bit host the containers keep pointers in their blocks, so blocks are
// aligned for pointers (a request of 5 bytes still consumes 8).
constexpr uint32_t ARENA_ALIGN = alignof(void*) > 4 ? alignof(void*) : 4;
constexpr uint32_t ARENA_MAGIC = 0xf3e63a61;

struct ArenaChunk {
    ArenaChunk* next;  // next chunk of the same arena, or of the free-chunk list
    char* end;         // one past the chunk's usable space
};

struct ArenaMark {
    ArenaChunk* prev_chunk;
    ArenaMark* prev_mark;
    uint32_t in_use;  // taken after the mark record itself was allocated
};

struct Arena {
    ArenaChunk chunk;  // header of the first chunk: this record starts it
    uint32_t magic;
    ArenaChunk* current;  // last chunk of the chain; allocation happens here
    char* free;
    char* limit;
    ArenaChunk* mark_chunk;  // chunk that was current when the newest mark was set
    ArenaMark* mark;
    uint32_t in_use;  // rounded bytes handed out and not yet released
    uint32_t peak;
};

// Process-wide: the free chunks shared by all arenas and the statistics.
struct ArenaState {
    ArenaChunk* arena_free_chunks = nullptr;
    uint32_t total_chunk_bytes = 0;
    uint32_t current_bytes = 0;
    uint32_t peak_bytes = 0;
    bool arena_stats_enabled = false;  // nothing in the linker turns this on
    // Where chunks come from; a test can stand in a failing heap.
    void* (*heap_alloc)(std::size_t size) = nullptr;  // null: std::malloc
};
extern ArenaState arena_state;

Arena* arena_create();
void* arena_alloc(Arena* arena, std::size_t size);
void* arena_calloc(Arena* arena, std::size_t size);
void* arena_realloc(Arena* arena, std::size_t new_size, void* block, std::size_t old_size);
ArenaMark* arena_mark(Arena* arena);
void arena_release(Arena* arena);
void arena_destroy(Arena* arena);
void arena_check(const Arena* arena);
void arena_print_stats(const Arena* arena, FILE* stream);
void arena_print_stats(const Arena* arena);
void arena_print_totals(FILE* stream);
void arena_print_totals();

// Usable bytes of a chunk, the measure of the first-fit search.
std::size_t arena_chunk_capacity(const ArenaChunk* chunk);

// Gives every free chunk back to the heap (std::free) and restores the initial
// process-wide state, so a test starts clean. Live arenas must be destroyed first.
void arena_reset_state();

// Failed-assertion report of the support library; ends the process (status 1).
[[noreturn]] void support_assert_failed(const char* condition, const char* file, int line);

#define SUPPORT_ASSERT(cond) ((cond) ? (void)0 : support_assert_failed(#cond, __FILE__, __LINE__))
