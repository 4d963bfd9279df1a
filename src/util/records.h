#pragma once
// Link records (headers, areas, segments, symbols, ...) live until the process
// ends and are never freed one by one. new_record() hands out a value-initialised
// record owned by a process-wide store, so nothing leaks and a test can drop
// every record at once with release_records().
//
// A large link makes a hundred thousand records, so the store does not
// allocate them one by one: they are placed side by side in large blocks, and
// the store remembers how to destroy each (its members own strings and
// vectors). When the process ends the store is left as it is: the system
// takes the memory back without a walk over every record.

#include <cstddef>
#include <new>
#include <utility>
#include <vector>

namespace records_detail {
using Destroy = void (*)(void*);
// Room for size bytes aligned to align, in the current block or a new one.
void* allocate(std::size_t size, std::size_t align);
// Remembers how to destroy the record at p when the records are released.
void remember(void* p, Destroy destroy);
}  // namespace records_detail

template <class T>
T* new_record() {
    void* memory = records_detail::allocate(sizeof(T), alignof(T));
    T* p = new (memory) T{};
    records_detail::remember(p, [](void* q) { static_cast<T*>(q)->~T(); });
    return p;
}

// Frees every record made so far; only for tests that reset the whole state.
void release_records();
