// The store of link records: blocks of records placed side by side, and the
// list of how to destroy each.

#include "util/records.h"

#include <cstdint>
#include <memory>

namespace records_detail {
namespace {

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer every record gets a block of its own, so that a write
// past a record's end is still caught.
constexpr std::size_t BLOCK_SIZE = 0;
#else
constexpr std::size_t BLOCK_SIZE = std::size_t{256} * 1024;
#endif

struct Store {
    std::vector<std::unique_ptr<unsigned char[]>> blocks;
    unsigned char* next = nullptr;  // free room of the last block, up to end
    unsigned char* end = nullptr;
    std::vector<std::pair<void*, Destroy>> records;  // in creation order
};

// Never destroyed: at the end of the process the memory goes back to the
// system without a walk over every record (release_records() still frees all).
Store& store() {
    static Store* all = new Store();
    return *all;
}

unsigned char* aligned(unsigned char* p, std::size_t align) {
    const auto address = reinterpret_cast<std::uintptr_t>(p);
    return p + ((align - address % align) % align);
}

}  // namespace

void* allocate(std::size_t size, std::size_t align) {
    Store& s = store();
    unsigned char* at = s.next ? aligned(s.next, align) : nullptr;
    if (!at || static_cast<std::size_t>(s.end - at) < size) {
        // A record larger than a block gets a block of its own.
        const std::size_t block = size + align > BLOCK_SIZE ? size + align : BLOCK_SIZE;
        s.blocks.emplace_back(new unsigned char[block]);
        at = aligned(s.blocks.back().get(), align);
        s.end = s.blocks.back().get() + block;
    }
    s.next = at + size;
    return at;
}

void remember(void* p, Destroy destroy) { store().records.emplace_back(p, destroy); }

}  // namespace records_detail

void release_records() {
    records_detail::Store& s = records_detail::store();
    // Newest first, as members of one object are destroyed.
    for (auto it = s.records.rbegin(); it != s.records.rend(); ++it) it->second(it->first);
    s.records.clear();
    s.blocks.clear();
    s.next = nullptr;
    s.end = nullptr;
}
