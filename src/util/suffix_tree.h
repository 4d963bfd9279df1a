#pragma once
// Suffix tree over a text of integer symbols, the index in which the Code
// Compressor finds repeated instruction sequences.
//
// The compressor's text is one symbol per 16-bit code word followed by a
// terminator that no code word can equal, so every suffix ends at a leaf. The
// tree is built in one call by Ukkonen's online algorithm with suffix links,
// in time linear in the text length. The alphabet is far too large for child
// arrays, so edges are found by hashing (start node, first symbol); every node
// also keeps its children in a doubly linked list, most recent first, so the
// tree can be walked depth first. A suffix tree over n symbols with a unique
// last symbol has n leaves and at most n - 1 internal nodes besides the root,
// so 2n node entries and 2n edge records are allocated up front and never grow.
//
// Node 0 is the root and nodes are numbered in creation order. Edge labels are
// inclusive spans [first_index, last_index] of the caller's text, which is not
// copied and must outlive the tree.

#include <cstdint>
#include <cstdio>

#include "util/arena.h"
#include "util/hash_table.h"

constexpr int32_t ST_INVALID_NODE = -1;

struct SuffixNode {
    int32_t suffix_link;  // -1 for the root and for leaves
    int32_t first_edge;   // head of the child list; -1 for a leaf
};

struct SuffixEdge {
    int32_t first_symbol;  // text[first_index]; part of the hash key
    int32_t first_index;
    int32_t last_index;
    int32_t start_node;  // -1 while the record is not in use; part of the hash key
    int32_t end_node;
    int32_t edge_id;  // the record's own index, fixed when the tree is created
    int32_t next_edge;
    int32_t prev_edge;
    int32_t free_link;  // the next record waiting for reuse, -1 for none; set only while this one waits
};

// Renders the symbol at text[index] (count is always 1) into buffer, NUL
// terminated, writing at most capacity characters before the NUL.
using SuffixPrintFunc = void (*)(const int32_t* text, int index, int count, char* buffer, int capacity);

struct SuffixTree {
    Arena* arena;
    Arena* owned_arena;  // the same arena when the tree created it, else null
    XHashTable* edge_table;
    SuffixNode* nodes;  // 2 * textLen entries
    uint32_t nodeCount;
    SuffixEdge* edges;  // 2 * textLen records
    SuffixEdge* free_edge;
    int32_t edgeCount;
    uint32_t edgeAlloc;
    int32_t edgeUsed;
    const int32_t* text;
    uint32_t textLen;
    SuffixPrintFunc printFunc;
};

struct SuffixEdgeIter {
    const SuffixTree* tree;
    int32_t edge;  // -1 at the end
    int32_t src_node;
    int32_t end_node;  // copies of the current edge's fields, -1 at the end
    int32_t first_index;
    int32_t last_index;
};

struct SuffixNodeIter {
    const SuffixTree* tree;
    int32_t node;
};

SuffixTree* suffixtree_create(Arena* arena, const int32_t* text, uint32_t textLen, SuffixPrintFunc printFunc);
void suffixtree_destroy(SuffixTree* tree);
const int32_t* suffixtree_text(const SuffixTree* tree);
uint32_t suffixtree_textlen(const SuffixTree* tree);
int32_t suffixtree_edge_start(const SuffixTree* tree, int32_t edge);
int32_t suffixtree_edge_end(const SuffixTree* tree, int32_t edge);

void suffixtree_edge_first(SuffixEdgeIter* iter, const SuffixTree* tree, int32_t node);
int suffixtree_edge_more(const SuffixEdgeIter* iter);
void suffixtree_edge_next(SuffixEdgeIter* iter);

void suffixtree_node_first(SuffixNodeIter* iter, const SuffixTree* tree);
int suffixtree_node_more(const SuffixNodeIter* iter);
void suffixtree_node_next(SuffixNodeIter* iter);

void suffixtree_stats(const SuffixTree* tree, FILE* stream);
void suffixtree_stats(const SuffixTree* tree);  // to standard error
void suffixtree_dump(const SuffixTree* tree, FILE* stream);
void suffixtree_dump(const SuffixTree* tree);  // to standard output
void suffixtree_dump_edges(const SuffixTree* tree);
void suffixtree_graph(const SuffixTree* tree, FILE* stream);
