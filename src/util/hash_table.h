#pragma once
// Generic open-addressing hash table of (key, value) pointer pairs.
//
// The caller supplies the hash and comparison functions, so one module serves
// both the suffix tree's edge lookup and the Code Compressor's table of repeated
// sequences. Slots are a power of two; the probe sequence is double hashing
// (step 1 without a second hash); removed entries stay as tombstones; the table
// doubles when 90 % of its slots are taken, or is wiped in place when only
// tombstones fill it. Iteration runs in slot order, and the compressor sees its
// candidates in that order, so sizing, probing and growth are deterministic and
// must not change.
//
// The table never copies or frees keys and values (xhashtable_insert_string
// copies its key string into the table's arena).

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "util/arena.h"

struct XHashEntry {
    void* key;  // null: the slot never held an entry
    void* value;
};

using XHashFunc = uint32_t (*)(const void* key);
using XHashCompare = int (*)(const void* stored_key, const void* probe_key);  // 0: equal
using XHashFree = void (*)(XHashEntry* entry);
// A 16-bit summary of a key: keys that compare equal have equal digests.
using XHashDigest = uint16_t (*)(const void* key);

struct XHashTable {
    Arena* arena;
    uint32_t alloc;    // slots, a power of two, at least 16
    uint32_t count;    // live entries
    uint32_t deleted;  // tombstones
    XHashEntry* items;
    uint8_t* flags;  // 1: the slot's entry was removed
    XHashFunc hashFunc1;
    XHashFunc hashFunc2;  // null: probe step 1
    XHashCompare compareFunc;
    XHashFree freeFunc;
    // With a digest function each slot keeps its key's digest, and a probe
    // compares keys only where the digests agree: the comparison need not
    // look at a key stored far away in memory for every slot it passes.
    XHashDigest digestFunc;
    uint16_t* digests;
    uint32_t accesses;
    uint32_t probes;
    uint32_t leaked;  // bytes of slot arrays abandoned in the arena by growth
    bool string_keys;
    bool owns_arena;
};

struct XHashIter {
    XHashTable* table;
    uint32_t index;
    uint32_t visited;
};

XHashTable* xhashtable_create(uint32_t nelements, Arena* arena, XHashFunc hashFunc1, XHashFunc hashFunc2,
                              XHashCompare compareFunc, XHashFree freeFunc);
XHashTable* xhashtable_create_strings(uint32_t nelements, Arena* arena);
// Gives an empty table a digest function (probes and statistics stay the same).
void xhashtable_use_digest(XHashTable* table, XHashDigest digestFunc);
void xhashtable_destroy(XHashTable* table);
uint32_t xhashtable_count(const XHashTable* table);
XHashEntry* xhashtable_lookup(XHashTable* table, const void* key);
void* xhashtable_insert(XHashTable* table, void* key, void* value);
void* xhashtable_insert_entry(XHashTable* table, const XHashEntry* entry);
void* xhashtable_insert_string(XHashTable* table, const char* key, void* value);
void* xhashtable_remove(XHashTable* table, const void* key);
void xhashtable_clear(XHashTable* table);

int xhashtable_first(XHashTable* table, XHashIter* iter, XHashEntry* entry);
int xhashtable_more(const XHashIter* iter);
int xhashtable_next(XHashIter* iter, XHashEntry* entry);

void xhashtable_dumpfile(const XHashTable* table, FILE* stream);
void xhashtable_dump(const XHashTable* table);
void xhashtable_print_stats(const XHashTable* table, FILE* stream);
void xhashtable_print_stats(const XHashTable* table);

// The two hashes of string-keyed tables, exposed for tests and other users.
uint32_t xhashtable_string_hash1(const void* key);
uint32_t xhashtable_string_hash2(const void* key);
