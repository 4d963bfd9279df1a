// An index of records by name: open addressing with linear probing.
//
// The table is kept at most half full, so a probe sequence is short; the full
// hash is stored in every slot, so a probe compares names only when the hashes
// agree.

#include "util/name_index.h"

#include <cstring>

#include "util/failures.h"

uint32_t name_hash(std::string_view text) {
    uint32_t h = 2166136261u;
    for (unsigned char c : text) {
        h ^= c;
        h *= 16777619u;
    }
    // Final avalanche: the low bits choose the slot.
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    return h;
}

namespace {
constexpr std::size_t FIRST_SLOTS = 64;
}  // namespace

void* NameIndex::find(std::string_view name) const {
    if (slots_.empty()) return nullptr;
    const uint32_t hash = name_hash(name);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.name == nullptr) return nullptr;
        if (slot.hash == hash && slot.length == name.size() && std::memcmp(slot.name, name.data(), name.size()) == 0)
            return slot.record;
    }
}

void NameIndex::insert(std::string_view name, void* record) {
    QLINK_CHECK(name.size() <= UINT32_MAX);
    if (2 * (count_ + 1) > slots_.size()) grow();
    const uint32_t hash = name_hash(name);
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash & mask;
    while (slots_[i].name != nullptr) i = (i + 1) & mask;
    // An empty name still needs a non-null pointer to mark the slot taken.
    slots_[i] = Slot{name.data() != nullptr ? name.data() : "", static_cast<uint32_t>(name.size()), hash, record};
    ++count_;
}

void NameIndex::grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(old.empty() ? FIRST_SLOTS : 2 * old.size(), Slot{});
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
        if (slot.name == nullptr) continue;
        std::size_t i = slot.hash & mask;
        while (slots_[i].name != nullptr) i = (i + 1) & mask;
        slots_[i] = slot;
    }
}
