// Benchmarks of the Code Compressor's containers.
//
// The suffix tree is the one that must scale: the compressor builds it over
// every code word of a program, so its construction has to stay linear in the
// text length. Two kinds of text are measured: code-like (instruction phrases
// drawn from a small vocabulary of frequent words, with rare words mixed in,
// the way linked AVR code repeats prologues, loads and calls) and uniformly
// random 16-bit words. Each run reports nanoseconds per symbol and the peak
// arena bytes per symbol.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "util/arena.h"
#include "util/hash_table.h"
#include "util/range_set.h"
#include "util/suffix_tree.h"

namespace {

constexpr int32_t TERMINATOR = 0x10000;  // no 16-bit code word equals it

std::vector<int32_t> code_like_text(std::size_t length) {
    std::mt19937 rng(1);
    std::uniform_int_distribution<int32_t> any_word(0, 0xFFFF);
    std::vector<int32_t> vocabulary(64);
    for (int32_t& w : vocabulary) w = any_word(rng);
    // Frequent words follow a skewed distribution, as opcodes of real code do.
    std::vector<double> weights;
    for (std::size_t i = 0; i < vocabulary.size(); i++) weights.push_back(1.0 / double(i + 1));
    std::discrete_distribution<std::size_t> pick_word(weights.begin(), weights.end());
    std::vector<std::vector<int32_t>> phrases(300);
    for (auto& phrase : phrases) {
        std::size_t n = std::uniform_int_distribution<std::size_t>(2, 8)(rng);
        for (std::size_t i = 0; i < n; i++) phrase.push_back(vocabulary[pick_word(rng)]);
    }
    std::uniform_int_distribution<std::size_t> pick_phrase(0, phrases.size() - 1);
    std::uniform_int_distribution<int> percent(0, 99);
    std::vector<int32_t> text;
    text.reserve(length);
    while (text.size() + 1 < length) {
        if (percent(rng) < 15) {
            text.push_back(any_word(rng));  // a rare word: an address, a constant
        } else {
            for (int32_t w : phrases[pick_phrase(rng)])
                if (text.size() + 1 < length) text.push_back(w);
        }
    }
    text.push_back(TERMINATOR);
    return text;
}

std::vector<int32_t> random_text(std::size_t length) {
    std::mt19937 rng(2);
    std::uniform_int_distribution<int32_t> any_word(0, 0xFFFF);
    std::vector<int32_t> text(length);
    for (std::size_t i = 0; i + 1 < length; i++) text[i] = any_word(rng);
    text[length - 1] = TERMINATOR;
    return text;
}

void build_tree(benchmark::State& state, const std::vector<int32_t>& text) {
    uint32_t peak = 0;
    double accesses = 0;
    double probes = 0;
    for (auto _ : state) {
        SuffixTree* tree = suffixtree_create(nullptr, text.data(), static_cast<uint32_t>(text.size()), nullptr);
        benchmark::DoNotOptimize(tree->nodeCount);
        peak = tree->arena->peak;
        accesses = tree->edge_table->accesses;
        probes = tree->edge_table->probes;
        suffixtree_destroy(tree);
    }
    double n = static_cast<double>(text.size());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    // Shown in seconds per symbol with an SI prefix ("95n" is 95 ns per symbol).
    state.counters["time_per_symbol"] =
        benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["arena_bytes_per_symbol"] = static_cast<double>(peak) / n;
    // The algorithmic work: edge searches per symbol stay flat when construction is linear.
    state.counters["searches_per_symbol"] = accesses / n;
    state.counters["probes_per_search"] = accesses > 0 ? probes / accesses : 0.0;
}

void BM_SuffixTreeCodeLike(benchmark::State& state) {
    build_tree(state, code_like_text(static_cast<std::size_t>(state.range(0))));
}

void BM_SuffixTreeRandom(benchmark::State& state) {
    build_tree(state, random_text(static_cast<std::size_t>(state.range(0))));
}

BENCHMARK(BM_SuffixTreeCodeLike)->RangeMultiplier(4)->Range(1 << 10, 1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SuffixTreeRandom)->RangeMultiplier(4)->Range(1 << 10, 1 << 20)->Unit(benchmark::kMillisecond);

uint32_t int_hash(const void* key) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key)); }
int int_compare(const void* a, const void* b) { return a == b ? 0 : 1; }

// The compressor's repeat table: no second hash, so probing steps by one.
void BM_HashTableInsertLookup(benchmark::State& state) {
    const auto n = static_cast<uintptr_t>(state.range(0));
    for (auto _ : state) {
        XHashTable* table = xhashtable_create(16, nullptr, int_hash, nullptr, int_compare, nullptr);
        for (uintptr_t k = 1; k <= n; k++)
            xhashtable_insert(table, reinterpret_cast<void*>(k * 2654435761u), reinterpret_cast<void*>(k));
        for (uintptr_t k = 1; k <= n; k++)
            benchmark::DoNotOptimize(xhashtable_lookup(table, reinterpret_cast<void*>(k * 2654435761u)));
        xhashtable_destroy(table);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}
BENCHMARK(BM_HashTableInsertLookup)->Range(1 << 10, 1 << 18);

// Claimed spans in program order, as the compressor adds them.
void BM_RangeSetAdd(benchmark::State& state) {
    const auto n = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        RangeSet* set = rangeset_create(nullptr, 16);
        for (uint32_t i = 0; i < n; i++) benchmark::DoNotOptimize(rangeset_add(set, 8 * i, 8 * i + 5, 0, nullptr));
        rangeset_destroy(set);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
}
BENCHMARK(BM_RangeSetAdd)->Range(1 << 10, 1 << 16);

void BM_ArenaSmallBlocks(benchmark::State& state) {
    for (auto _ : state) {
        Arena* arena = arena_create();
        for (int i = 0; i < 10000; i++) benchmark::DoNotOptimize(arena_alloc(arena, 24));
        arena_destroy(arena);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 10000);
}
BENCHMARK(BM_ArenaSmallBlocks);

}  // namespace

BENCHMARK_MAIN();
