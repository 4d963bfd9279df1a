#pragma once
// An index of records by name, for lookups that must not slow down as a link
// grows.
//
// The link's own tables keep the order their users see (a symbol table's
// buckets decide the order of reports and map lines), and some of them hash
// names so weakly that a large program puts hundreds of names into one chain.
// NameIndex sits beside such a table and answers only "which record has this
// name": open addressing over a power-of-two array of slots that doubles when
// half full, with a hash that mixes every byte of the name. It never owns the
// names or the records: each name must stay unchanged in memory as long as the
// index holds it (the records' own name strings, which never change).

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// A 32-bit hash of every byte of the text (FNV-1a with a final mix, so that
// names differing only in their last characters spread over the whole table).
uint32_t name_hash(std::string_view text);

class NameIndex {
public:
    // The record filed under name, or nullptr.
    void* find(std::string_view name) const;
    // Files record under name, which must not be in the index yet.
    void insert(std::string_view name, void* record);
    std::size_t size() const { return count_; }

private:
    struct Slot {
        const char* name = nullptr;  // null: free
        uint32_t length = 0;
        uint32_t hash = 0;
        void* record = nullptr;
    };
    void grow();
    std::vector<Slot> slots_;  // empty, or a power of two
    std::size_t count_ = 0;
};

// The same, typed.
template <class T>
class NameIndexOf {
public:
    T* find(std::string_view name) const { return static_cast<T*>(index_.find(name)); }
    void insert(std::string_view name, T* record) { index_.insert(name, record); }
    std::size_t size() const { return index_.size(); }

private:
    NameIndex index_;
};
