#pragma once
#ifndef QLINK_LAYER_COMPRESS
#error "a header of the compressor, included from a layer below it"
#endif
// The repeat search: every word sequence of 4 to 255 words that occurs more
// than once in the text.
//
// The text's code words, followed by the terminator 0x10000 that no word can
// equal, form the symbol text of a suffix tree. Every internal node of the
// tree whose string depth is 4 to 255 words stands for one repeated sequence,
// and the leaves below it are its occurrences. Two occurrences match only
// when they are equal word for word, operands and displacements included.
// Each such node becomes a Candidate in the repeat table (repeat_table.h),
// keyed by its smallest position and its length.
//
// The walk over the tree is depth first in the tree's child order, the order
// in which candidates enter the table and in which each candidate's
// positions are listed; it keeps its own stack, so a very repetitive text (a
// long run of equal words makes a deep tree) cannot exhaust the process
// stack.

#include <cstdint>
#include <deque>
#include <vector>

#include <memory>

#include "compress/disassembler.h"
#include "compress/repeat_table.h"
#include "util/arena.h"
#include "util/suffix_tree.h"

constexpr uint32_t TEXT_TERMINATOR = 0x10000;
constexpr uint32_t MIN_REPEAT_LENGTH = 4;
constexpr uint32_t MAX_REPEAT_LENGTH = 255;

struct Candidate {
    uint32_t start = 0;   // the smallest of its positions
    uint32_t length = 0;  // words, 4 to 255
    int32_t count = 0;    // positions
    std::vector<uint32_t>* positions = nullptr;
};

// What the search holds while it runs; whatever is left is released when it
// goes, also when the run is abandoned.
struct RepeatSearch {
    std::vector<int32_t> symbols;  // the symbol text; must outlive the tree
    SuffixTree* tree = nullptr;
    std::unique_ptr<RepeatTable> table;
    Arena* candidate_arena = nullptr;
    std::deque<std::vector<uint32_t>> position_lists;  // taken over by the repeat list
    std::vector<uint32_t> leaf_order;                  // suffix starts in the order the walk meets leaves

    RepeatSearch() = default;
    RepeatSearch(const RepeatSearch&) = delete;
    RepeatSearch& operator=(const RepeatSearch&) = delete;
    ~RepeatSearch() { release(); }
    // Destroys the tree, the table and the candidate arena (step 14 of the run).
    void release();
};

// The symbol text of the text segment and the suffix tree over it.
void build_symbol_text(RepeatSearch& search, const CodeSegment& text);

// The repeat table for a text of that many words and the arena of its candidates.
void create_repeat_table(RepeatSearch& search, uint32_t text_size);

// Enters every candidate below the node; returns the number of leaves below it.
uint32_t enumerate_candidates(RepeatSearch& search, int32_t node, uint32_t depth);

// Enters the candidate of the edge's end node: length words, `leaves`
// positions, which begin at first_leaf in the walk's leaf order.
void add_candidate(RepeatSearch& search, int32_t edge, uint32_t length, uint32_t leaves, std::size_t first_leaf);

// Fills list[*index ...] with the start of every suffix below a node, in the
// order of a depth-first walk over the tree's child lists: the leaves below
// a node are consecutive in the leaf order of enumerate_candidates's walk,
// from first_leaf to the end of what the walk has found so far, so no
// subtree is walked twice.
void collect_positions(const RepeatSearch& search, std::size_t first_leaf, uint32_t* list, uint32_t* index,
                       uint32_t max_index);

// Swaps every position smaller than the first one to the front, so the
// smallest ends up first and the others keep the walk's order otherwise.
void move_min_first(std::vector<uint32_t>& positions);
