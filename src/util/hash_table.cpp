// Open-addressing hash table: sizing, double-hashing probes, tombstones, growth.
//
// A slot is empty (key null, flag 0), live (key set, flag 0) or deleted (flag
// 1, key and value kept). Insertion never moves another entry and removal never
// empties a slot, so slots only move when the whole table is rebuilt; the load
// check before every insertion keeps at least one slot empty, which ends every
// probe sequence.

#include "util/hash_table.h"

#include <cinttypes>
#include <cstring>

#include "util/fatal.h"

namespace {

// A slot as the statistics have always measured it: a key/value pair of 4-byte
// pointers and its flag byte.
constexpr uint32_t SLOT_REPORT_BYTES = 9;
// Live and deleted slots both count. With 16 slots, 14 in use (0.875) still lets an insertion
// through; 15 (0.9375) forces a rebuild first, so the last slot stays empty.
constexpr double MAX_LOAD = 0.9;

// When found is false, index is the slot where the key may be inserted.
struct SlotSearch {
    uint32_t index;
    bool found;
};

// Rounds up to a power of two, at least 16, so that a hash can be masked into range: 17 gives 32.
// No headroom is added: 16 gives 16 slots, and the 16th distinct key makes the table grow. Above
// 0x80000000 the shift would wrap to 0 and loop forever.
uint32_t slot_count_for(uint32_t nelements) {
    SUPPORT_ASSERT(nelements <= 0x80000000u);
    uint32_t alloc = 16;
    while (alloc < nelements) alloc <<= 1;
    return alloc;
}

// The flag has to be tested as well, because a removed slot keeps its key.
bool is_live(const XHashTable* table, uint32_t i) { return table->items[i].key != nullptr && table->flags[i] == 0; }

[[noreturn]] void probe_exhausted(int line) {
    std::fprintf(stderr, "internal error %s:%d\n", "xhashtable.cpp", line);
    std::fflush(stderr);
    fatal_exit(1);
}

// Returns the key's slot or, when the key is absent, the first deleted slot on its path, else the
// empty slot that ended the search. Deleted slots are reused only after an empty one is reached,
// since the key may still lie beyond them.
SlotSearch find_slot(XHashTable* table, const void* key) {
    table->accesses++;
    uint32_t mask = table->alloc - 1;  // alloc is a power of two
    uint32_t i = table->hashFunc1(key) & mask;
    uint32_t step = 1;
    // An odd step shares no factor with the power-of-two size, so alloc probes visit each slot
    // once. With 16 slots a second hash of 6 becomes step 7. Without hashFunc2 the probing is
    // linear.
    if (table->hashFunc2 != nullptr) step = (table->hashFunc2(key) & mask) | 1u;
    SUPPORT_ASSERT(step >= 1 && step < table->alloc);
    bool have_deleted = false;
    uint32_t first_deleted = 0;
    const uint16_t* digests = table->digests;
    const uint16_t digest = digests ? table->digestFunc(key) : 0;
    for (uint32_t n = 0; n < table->alloc; n++) {
        table->probes++;
        if (table->flags[i] != 0) {
            if (!have_deleted) {
                have_deleted = true;
                first_deleted = i;
            }
        } else if (table->items[i].key == nullptr) {
            return {have_deleted ? first_deleted : i, false};
        } else if ((!digests || digests[i] == digest) && table->compareFunc(table->items[i].key, key) == 0) {
            return {i, true};
        }
        i = (i + step) & mask;
    }
    probe_exhausted(__LINE__);
}

// Zeroed items and flags make each slot empty. The digests can stay uninitialised, because
// insertion writes one before its slot becomes visible as live.
void allocate_slots(XHashTable* table) {
    table->items = static_cast<XHashEntry*>(arena_calloc(table->arena, sizeof(XHashEntry) * std::size_t(table->alloc)));
    table->flags = static_cast<uint8_t*>(arena_calloc(table->arena, table->alloc));
    if (table->digestFunc)
        table->digests =
            static_cast<uint16_t*>(arena_alloc(table->arena, sizeof(uint16_t) * std::size_t(table->alloc)));
}

// Rebuilds at twice the size and leaves the tombstones behind. The old arrays stay in the arena,
// so entry pointers from earlier lookups no longer refer to the table, and iterator positions lose
// their meaning.
void double_table(XHashTable* table) {
    uint32_t saved_accesses = table->accesses;
    uint32_t saved_probes = table->probes;
    XHashEntry* old_items = table->items;
    uint8_t* old_flags = table->flags;
    uint32_t old_alloc = table->alloc;
    table->leaked += SLOT_REPORT_BYTES * old_alloc;
    // Keeps the doubled size within 32 bits; 0x80000000 slots is the largest table.
    SUPPORT_ASSERT(old_alloc <= 0x40000000u);
    table->alloc = old_alloc * 2;
    allocate_slots(table);
    table->count = 0;
    for (uint32_t i = 0; i < old_alloc; i++) {
        // Insertion runs its own load check here while deleted still holds the old number. That
        // cannot recurse: 10 live and 5 deleted of 16 slots add up to at most 15 of the new 32.
        if (old_items[i].key != nullptr && old_flags[i] == 0)
            xhashtable_insert(table, old_items[i].key, old_items[i].value);
    }
    table->deleted = 0;
    // The rebuild's own searches are kept out of the statistics.
    table->accesses = saved_accesses;
    table->probes = saved_probes;
}

// Only tombstones are left: start over at the same size.
void wipe_table(XHashTable* table) {
    uint32_t saved_accesses = table->accesses;
    uint32_t saved_probes = table->probes;
    arena_mark(table->arena);
    // No freeFunc call is needed: removal and clearing already made it for these entries. Old
    // digests may remain, as a slot with a null key is not compared.
    std::memset(table->items, 0, sizeof(XHashEntry) * std::size_t(table->alloc));
    std::memset(table->flags, 0, table->alloc);
    table->deleted = 0;
    arena_release(table->arena);
    table->accesses = saved_accesses;
    table->probes = saved_probes;
}

void check_load(XHashTable* table) {
    if (static_cast<double>(table->count + table->deleted) / table->alloc <= MAX_LOAD) return;
    // One live entry is enough to double, even among many tombstones: 1 live and 14 deleted of 16
    // slots give a table of 32.
    if (table->count >= 1) double_table(table);
    else wipe_table(table);
}

// The scan includes the slot at iter->index, so a caller that wants the following entry must
// advance the index first. At the end the entry is set to nulls.
int scan_live(XHashIter* iter, XHashEntry* entry) {
    const XHashTable* table = iter->table;
    for (uint32_t i = iter->index; i < table->alloc; i++) {
        if (is_live(table, i)) {
            iter->index = i;
            *entry = table->items[i];
            return 1;
        }
    }
    *entry = XHashEntry{nullptr, nullptr};
    return 0;
}

int compare_strings(const void* stored_key, const void* probe_key) {
    return std::strcmp(static_cast<const char*>(stored_key), static_cast<const char*>(probe_key));
}

}  // namespace

// Only the low six bits of a character count, so "a" (0x61) and "!" (0x21) hash alike: 0x21
// rotated left by 5 is 0x420.
uint32_t xhashtable_string_hash1(const void* key) {
    uint32_t h = 0;
    for (const unsigned char* p = static_cast<const unsigned char*>(key); *p != 0; p++) {
        h += *p & 0x3fu;
        h = (h << 5) | (h >> 27);
    }
    return h;
}

// Eight bits hold just the last two characters' influence: "ab" gives 0x61 * 16 + 0x62 = 0x672,
// cut to 0x72. In a 16-slot table find_slot turns that into step 3.
uint32_t xhashtable_string_hash2(const void* key) {
    uint8_t h = 0;
    for (const unsigned char* p = static_cast<const unsigned char*>(key); *p != 0; p++)
        h = static_cast<uint8_t>(h * 16u + *p);
    return h;
}

// With a null arena the table makes its own and later destroys it; otherwise the memory lives as
// long as the caller's arena. hashFunc2 and freeFunc may be null.
XHashTable* xhashtable_create(uint32_t nelements, Arena* arena, XHashFunc hashFunc1, XHashFunc hashFunc2,
                              XHashCompare compareFunc, XHashFree freeFunc) {
    SUPPORT_ASSERT(nelements > 0);
    SUPPORT_ASSERT(hashFunc1 != nullptr);
    SUPPORT_ASSERT(compareFunc != nullptr);
    bool owns_arena = arena == nullptr;
    if (owns_arena) arena = arena_create();
    // Zeroing starts the counters at 0 and leaves digestFunc null, so allocate_slots makes no
    // digest array yet.
    auto* table = static_cast<XHashTable*>(arena_calloc(arena, sizeof(XHashTable)));
    table->arena = arena;
    table->alloc = slot_count_for(nelements);
    table->hashFunc1 = hashFunc1;
    table->hashFunc2 = hashFunc2;
    table->compareFunc = compareFunc;
    table->freeFunc = freeFunc;
    table->owns_arena = owns_arena;
    allocate_slots(table);
    return table;
}

XHashTable* xhashtable_create_strings(uint32_t nelements, Arena* arena) {
    XHashTable* table =
        xhashtable_create(nelements, arena, xhashtable_string_hash1, xhashtable_string_hash2, compare_strings, nullptr);
    table->string_keys = true;
    return table;
}

// Must come before the first insertion, because a digest is stored only when a key goes in. Later
// rebuilds allocate and fill the digest array themselves.
void xhashtable_use_digest(XHashTable* table, XHashDigest digestFunc) {
    SUPPORT_ASSERT(table != nullptr && digestFunc != nullptr);
    SUPPORT_ASSERT(table->count == 0 && table->deleted == 0 && table->digests == nullptr);
    table->digestFunc = digestFunc;
    table->digests = static_cast<uint16_t*>(arena_alloc(table->arena, sizeof(uint16_t) * std::size_t(table->alloc)));
}

void xhashtable_destroy(XHashTable* table) {
    SUPPORT_ASSERT(table != nullptr);
    // Removed entries are skipped, since freeFunc has already seen them.
    if (table->freeFunc != nullptr) {
        for (uint32_t i = 0; i < table->alloc; i++)
            if (is_live(table, i)) table->freeFunc(&table->items[i]);
    }
    // The table record lies in this arena too, so the table pointer is dead afterwards.
    if (table->owns_arena) arena_destroy(table->arena);
}

uint32_t xhashtable_count(const XHashTable* table) {
    SUPPORT_ASSERT(table != nullptr);
    return table->count;
}

// The result points into the slot array and holds until an insertion rebuilds the table. Unlike
// the return value of an insertion, it tells a stored null value from a missing key.
XHashEntry* xhashtable_lookup(XHashTable* table, const void* key) {
    SUPPORT_ASSERT(table != nullptr);
    SUPPORT_ASSERT(key != nullptr);
    SlotSearch slot = find_slot(table, key);
    return slot.found ? &table->items[slot.index] : nullptr;
}

// Returns the replaced value, or null for a new key. On replacement the stored key stays and
// freeFunc is not called, so the old value is the caller's to handle.
void* xhashtable_insert(XHashTable* table, void* key, void* value) {
    SUPPORT_ASSERT(table != nullptr);
    SUPPORT_ASSERT(key != nullptr);
    // Has to precede the search: a rebuild would make the slot index found stale.
    check_load(table);
    SlotSearch slot = find_slot(table, key);
    XHashEntry& item = table->items[slot.index];
    if (slot.found) {
        void* old = item.value;
        item.value = value;
        return old;
    }
    item.key = key;
    item.value = value;
    if (table->digests) table->digests[slot.index] = table->digestFunc(key);
    table->count++;
    // Reusing a tombstone leaves the load unchanged: 10 live and 3 deleted become 11 and 2.
    if (table->flags[slot.index] != 0) {
        table->flags[slot.index] = 0;
        table->deleted--;
    }
    return nullptr;
}

void* xhashtable_insert_entry(XHashTable* table, const XHashEntry* entry) {
    SUPPORT_ASSERT(entry != nullptr);
    return xhashtable_insert(table, entry->key, entry->value);
}

// The table keeps its own copy, so the caller's buffer may change afterwards. If an equal key is
// present, the earlier copy remains the key.
void* xhashtable_insert_string(XHashTable* table, const char* key, void* value) {
    SUPPORT_ASSERT(table != nullptr);
    SUPPORT_ASSERT(key != nullptr);
    std::size_t size = std::strlen(key) + 1;
    char* copy = static_cast<char*>(arena_alloc(table->arena, size));
    std::memcpy(copy, key, size);
    return xhashtable_insert(table, copy, value);
}

void* xhashtable_remove(XHashTable* table, const void* key) {
    SUPPORT_ASSERT(table != nullptr);
    SUPPORT_ASSERT(key != nullptr);
    SlotSearch slot = find_slot(table, key);
    if (!slot.found) return nullptr;
    XHashEntry* item = &table->items[slot.index];
    void* value = item->value;
    if (table->freeFunc != nullptr) table->freeFunc(item);
    // Emptying the slot instead would end probe sequences here and hide keys that were placed
    // further along.
    table->flags[slot.index] = 1;
    table->deleted++;
    table->count--;
    return value;
}

// Clearing turns live slots into tombstones and keeps the size. After clearing 15 entries of 16
// slots, the next insertion finds no live entry and wipes the table.
void xhashtable_clear(XHashTable* table) {
    SUPPORT_ASSERT(table != nullptr);
    for (uint32_t i = 0; i < table->alloc; i++) {
        if (!is_live(table, i)) continue;
        if (table->freeFunc != nullptr) table->freeFunc(&table->items[i]);
        table->flags[i] = 1;
        table->deleted++;
        table->count--;
    }
    SUPPORT_ASSERT(table->count == 0);
}

int xhashtable_first(XHashTable* table, XHashIter* iter, XHashEntry* entry) {
    SUPPORT_ASSERT(table != nullptr);
    SUPPORT_ASSERT(iter != nullptr);
    SUPPORT_ASSERT(entry != nullptr);
    iter->table = table;
    iter->index = 0;
    iter->visited = 0;
    return scan_live(iter, entry);
}

// Compares the entries already passed with the current count, so removals during a walk can end it
// early: with three entries, removing each one as it is visited stops before the third. The return
// value of xhashtable_next does not depend on the count.
int xhashtable_more(const XHashIter* iter) {
    SUPPORT_ASSERT(iter != nullptr && iter->table != nullptr);
    return iter->visited < iter->table->count ? 1 : 0;
}

int xhashtable_next(XHashIter* iter, XHashEntry* entry) {
    SUPPORT_ASSERT(iter != nullptr && iter->table != nullptr);
    SUPPORT_ASSERT(entry != nullptr);
    iter->visited++;
    // Steps off the current slot, which scan_live would otherwise return again.
    iter->index++;
    return scan_live(iter, entry);
}

// Entries come out in slot order, not insertion order. A null table is reported, but a null stream
// is an assertion failure.
void xhashtable_dumpfile(const XHashTable* table, FILE* stream) {
    SUPPORT_ASSERT(stream != nullptr);
    if (table == nullptr) {
        std::fprintf(stream, "xhashtable_dumpfile: nil pointer\n");
        return;
    }
    for (uint32_t i = 0; i < table->alloc; i++) {
        if (!is_live(table, i)) continue;
        const XHashEntry& item = table->items[i];
        char number[64];
        const char* key_text = number;
        // Keys are opaque pointers unless the table was created for strings; others print as
        // hexadecimal and signed decimal, 16 as 0x10(16).
        if (table->string_keys) {
            key_text = static_cast<const char*>(item.key);
        } else {
            std::snprintf(number, sizeof number, "0x%" PRIxPTR "(%" PRIdPTR ")", reinterpret_cast<uintptr_t>(item.key),
                          reinterpret_cast<intptr_t>(item.key));
        }
        std::fprintf(stream, "%d: '%s' -> 0x%" PRIxPTR "(%" PRIdPTR ")\n", static_cast<int>(i), key_text,
                     reinterpret_cast<uintptr_t>(item.value), reinterpret_cast<intptr_t>(item.value));
    }
}

void xhashtable_dump(const XHashTable* table) { xhashtable_dumpfile(table, stderr); }

void xhashtable_print_stats(const XHashTable* table, FILE* stream) {
    SUPPORT_ASSERT(table != nullptr);
    SUPPORT_ASSERT(stream != nullptr);
    // The first number includes tombstones, the percentage does not: 10 live and 2 deleted of 16
    // slots print as 12 entries, 10 valid, 62.5% full.
    std::fprintf(stream, " %u entries (%u valid) of %u slots (%2.1f%% full)\n", table->count + table->deleted,
                 table->count, table->alloc, 100.0 * table->count / table->alloc);
    double average = table->accesses != 0 ? static_cast<double>(table->probes) / table->accesses : 0.0;
    std::fprintf(stream, " %u probes in %u accesses (avg %2.1f p/a)\n", table->probes, table->accesses, average);
    // Printed only once the table has grown: from 16 to 32 slots it shows 288 bytes total and 144
    // leaked. Digest arrays are not counted.
    if (table->leaked != 0)
        std::fprintf(stream, " %d bytes total, %d bytes leaked\n", static_cast<int>(SLOT_REPORT_BYTES * table->alloc),
                     static_cast<int>(table->leaked));
}

void xhashtable_print_stats(const XHashTable* table) { xhashtable_print_stats(table, stderr); }
