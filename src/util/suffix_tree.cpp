// Suffix tree construction (Ukkonen, with suffix links) and its printed forms.
//
// The construction keeps an active point (origin node, first index, last
// index): explicit when it ends at the origin itself (last < first), implicit
// when it ends inside the edge leaving the origin with text[first]. Each text
// index is added by one extension step, which splits edges and hangs leaves
// until the new symbol is already present below the active point.
//
// A split removes the edge and re-inserts its upper part into the same record,
// so the upper part keeps the old edge number and moves to the head of its
// parent's child list; the lower part takes a fresh record. Removal happens only
// inside a split, so at most one record is ever waiting for reuse.

#include "util/suffix_tree.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int32_t EDGE_POISON = static_cast<int32_t>(0xfeedfaceu);
constexpr uint32_t MAX_TEXT_LEN = 0x40000000u;  // 2 * textLen must stay a signed 32-bit number
constexpr int LABEL_BUFFER_SIZE = 32;

struct ActivePoint {
    int32_t origin;
    int32_t first;
    int32_t last;
};

bool is_explicit(const ActivePoint& s) { return s.last < s.first; }

int32_t symbol_at(const SuffixTree* tree, int32_t index) {
    SUPPORT_ASSERT(index >= 0 && static_cast<uint32_t>(index) < tree->textLen);
    return tree->text[index];
}

SuffixNode& node_at(SuffixTree* tree, int32_t node) {
    SUPPORT_ASSERT(node >= 0 && static_cast<uint32_t>(node) < tree->nodeCount);
    return tree->nodes[node];
}

const SuffixNode& node_at(const SuffixTree* tree, int32_t node) {
    SUPPORT_ASSERT(node >= 0 && static_cast<uint32_t>(node) < tree->nodeCount);
    return tree->nodes[node];
}

SuffixEdge& edge_at(SuffixTree* tree, int32_t edge) {
    SUPPORT_ASSERT(edge >= 0 && static_cast<uint32_t>(edge) < tree->edgeAlloc);
    return tree->edges[edge];
}

const SuffixEdge& edge_at(const SuffixTree* tree, int32_t edge) {
    SUPPORT_ASSERT(edge >= 0 && static_cast<uint32_t>(edge) < tree->edgeAlloc);
    return tree->edges[edge];
}

uint32_t edge_hash1(const void* key) {
    const auto* edge = static_cast<const SuffixEdge*>(key);
    return static_cast<uint32_t>(edge->first_symbol) + static_cast<uint32_t>(edge->start_node);
}

uint32_t edge_hash2(const void* key) {
    const auto* edge = static_cast<const SuffixEdge*>(key);
    return static_cast<uint32_t>(edge->first_symbol) ^ static_cast<uint32_t>(edge->start_node);
}

// Both key fields mixed into 16 bits, so that a probe rarely has to read the
// edge.
uint16_t edge_digest(const void* key) {
    const auto* edge = static_cast<const SuffixEdge*>(key);
    const uint32_t mixed = (static_cast<uint32_t>(edge->first_symbol) * 0x9E3779B1u) ^
                           (static_cast<uint32_t>(edge->start_node) * 0x85EBCA77u);
    return static_cast<uint16_t>(mixed >> 16);
}

int edge_compare(const void* stored_key, const void* probe_key) {
    const auto* a = static_cast<const SuffixEdge*>(stored_key);
    const auto* b = static_cast<const SuffixEdge*>(probe_key);
    return a->first_symbol == b->first_symbol && a->start_node == b->start_node ? 0 : 1;
}

SuffixEdge* find_edge(SuffixTree* tree, int32_t node, int32_t symbol) {
    SuffixEdge key{};
    key.first_symbol = symbol;
    key.start_node = node;
    XHashEntry* entry = xhashtable_lookup(tree->edge_table, &key);
    return entry ? static_cast<SuffixEdge*>(entry->value) : nullptr;
}

SuffixEdge* require_edge(SuffixTree* tree, int32_t node, int32_t symbol) {
    SuffixEdge* edge = find_edge(tree, node, symbol);
    SUPPORT_ASSERT(edge != nullptr);
    return edge;
}

SuffixEdge* insert_edge(SuffixTree* tree, int32_t first_index, int32_t last_index, int32_t parent, bool new_end_node) {
    SUPPORT_ASSERT(parent >= 0);
    SuffixEdge* edge;
    if (tree->free_edge != nullptr) {
        edge = tree->free_edge;
        tree->free_edge = edge->free_link != -1 ? &edge_at(tree, edge->free_link) : nullptr;
    } else {
        edge = &edge_at(tree, tree->edgeUsed);
        tree->edgeUsed++;
    }
    edge->first_symbol = symbol_at(tree, first_index);
    edge->first_index = first_index;
    edge->last_index = last_index;
    edge->start_node = parent;
    edge->end_node = ST_INVALID_NODE;
    edge->next_edge = -1;
    edge->prev_edge = -1;
    edge->free_link = -1;
    tree->edgeCount++;

    void* previous = xhashtable_insert(tree->edge_table, edge, edge);
    SUPPORT_ASSERT(previous == nullptr);

    SuffixNode& parent_node = node_at(tree, parent);
    edge->next_edge = parent_node.first_edge;
    if (edge->next_edge != -1) {
        SuffixEdge& sibling = edge_at(tree, edge->next_edge);
        SUPPORT_ASSERT(sibling.prev_edge == -1);
        sibling.prev_edge = edge->edge_id;
    }
    parent_node.first_edge = edge->edge_id;

    if (new_end_node) {
        SUPPORT_ASSERT(tree->nodeCount < 2 * tree->textLen);
        edge->end_node = static_cast<int32_t>(tree->nodeCount);
        tree->nodeCount++;
    }
    return edge;
}

void remove_edge(SuffixTree* tree, SuffixEdge* edge) {
    if (edge->prev_edge == -1) {
        SuffixNode& start = node_at(tree, edge->start_node);
        SUPPORT_ASSERT(start.first_edge == edge->edge_id);
        start.first_edge = edge->next_edge;
    } else {
        SuffixEdge& previous = edge_at(tree, edge->prev_edge);
        SUPPORT_ASSERT(previous.next_edge == edge->edge_id);
        previous.next_edge = edge->next_edge;
    }
    if (edge->next_edge != -1) {
        SuffixEdge& next = edge_at(tree, edge->next_edge);
        SUPPORT_ASSERT(next.prev_edge == edge->edge_id);
        next.prev_edge = edge->prev_edge;
    }
    void* removed = xhashtable_remove(tree->edge_table, edge);
    SUPPORT_ASSERT(removed == edge);
    edge->start_node = ST_INVALID_NODE;
    edge->free_link = tree->free_edge ? tree->free_edge->edge_id : -1;
    tree->free_edge = edge;
    tree->edgeCount--;
}

// Splits edge at the implicit active point s; returns the new internal node.
int32_t split_edge(SuffixTree* tree, SuffixEdge* edge, const ActivePoint& s) {
    const SuffixEdge old = *edge;
    remove_edge(tree, edge);
    int32_t span = s.last - s.first;
    SuffixEdge* upper = insert_edge(tree, old.first_index, old.first_index + span, s.origin, true);
    // Provisional: the extension step always sets the real link afterwards.
    node_at(tree, upper->end_node).suffix_link = s.origin;
    SuffixEdge* lower = insert_edge(tree, old.first_index + span + 1, old.last_index, upper->end_node, false);
    lower->end_node = old.end_node;
    return upper->end_node;
}

void canonize(SuffixTree* tree, ActivePoint& s) {
    if (is_explicit(s)) return;
    const SuffixEdge* edge = require_edge(tree, s.origin, symbol_at(tree, s.first));
    int32_t span = edge->last_index - edge->first_index;
    while (s.last - s.first >= span) {
        s.first += span + 1;
        s.origin = edge->end_node;
        if (s.first <= s.last) {
            edge = require_edge(tree, s.origin, symbol_at(tree, s.first));
            span = edge->last_index - edge->first_index;
        }
    }
}

void extend(SuffixTree* tree, ActivePoint& active, int32_t i) {
    const int32_t symbol = symbol_at(tree, i);
    const int32_t leaf_last = static_cast<int32_t>(tree->textLen) - 1;
    int32_t last_parent = -1;
    int32_t parent;
    for (;;) {
        parent = active.origin;
        if (is_explicit(active)) {
            if (find_edge(tree, active.origin, symbol) != nullptr) break;
        } else {
            SuffixEdge* edge = require_edge(tree, active.origin, symbol_at(tree, active.first));
            int32_t span = active.last - active.first;
            if (symbol_at(tree, edge->first_index + span + 1) == symbol) break;
            parent = split_edge(tree, edge, active);
        }
        insert_edge(tree, i, leaf_last, parent, true);
        // Both tests leave out the root (0) and the initial -1.
        if (last_parent > 0) node_at(tree, last_parent).suffix_link = parent;
        last_parent = parent;
        if (active.origin == 0) active.first++;
        else active.origin = node_at(tree, active.origin).suffix_link;
        canonize(tree, active);
    }
    if (last_parent > 0) node_at(tree, last_parent).suffix_link = parent;
    active.last++;
    canonize(tree, active);
}

void refresh(SuffixEdgeIter* iter) {
    if (iter->edge == -1) {
        iter->end_node = -1;
        iter->first_index = -1;
        iter->last_index = -1;
        return;
    }
    const SuffixEdge& edge = edge_at(iter->tree, iter->edge);
    SUPPORT_ASSERT(edge.start_node == iter->src_node);
    iter->end_node = edge.end_node;
    iter->first_index = edge.first_index;
    iter->last_index = edge.last_index;
}

// A working copy of every edge record, ordered by start node, then end node.
SuffixEdge* sorted_edges(const SuffixTree* tree) {
    auto* copy = static_cast<SuffixEdge*>(arena_alloc(tree->arena, sizeof(SuffixEdge) * std::size_t(tree->edgeAlloc)));
    std::memcpy(copy, tree->edges, sizeof(SuffixEdge) * std::size_t(tree->edgeAlloc));
    std::sort(copy, copy + tree->edgeAlloc, [](const SuffixEdge& a, const SuffixEdge& b) {
        if (a.start_node != b.start_node) return a.start_node < b.start_node;
        return a.end_node < b.end_node;
    });
    return copy;
}

void print_edge_line(const SuffixTree* tree, const SuffixEdge& edge, FILE* stream) {
    std::fprintf(stream, "E%-4d N%-4d N%-4d %-4d %-3d/%-3d %-5d %-4d     ", edge.edge_id, edge.start_node,
                 edge.end_node, node_at(tree, edge.end_node).suffix_link, edge.next_edge, edge.prev_edge,
                 edge.first_index, edge.last_index);
}

void print_label(const SuffixTree* tree, const SuffixEdge& edge, FILE* stream) {
    SUPPORT_ASSERT(tree->printFunc != nullptr);
    int32_t last = std::min(edge.last_index, static_cast<int32_t>(tree->textLen) - 1);
    for (int32_t j = edge.first_index; j <= last; j++) {
        char buffer[LABEL_BUFFER_SIZE];
        buffer[0] = '\0';
        tree->printFunc(tree->text, j, 1, buffer, LABEL_BUFFER_SIZE - 1);
        buffer[LABEL_BUFFER_SIZE - 1] = '\0';  // a careless renderer cannot run past the buffer
        std::fprintf(stream, "%s", buffer);
    }
}

const char* const DUMP_HEADER = "  Id  Start End  Suf Nxt/Prv  1st  Last  String\n";

}  // namespace

SuffixTree* suffixtree_create(Arena* arena, const int32_t* text, uint32_t textLen, SuffixPrintFunc printFunc) {
    SUPPORT_ASSERT(textLen > 0);
    SUPPORT_ASSERT(textLen <= MAX_TEXT_LEN);
    SUPPORT_ASSERT(text != nullptr);
    Arena* owned = nullptr;
    if (arena == nullptr) owned = arena = arena_create();
    auto* tree = static_cast<SuffixTree*>(arena_calloc(arena, sizeof(SuffixTree)));
    tree->arena = arena;
    tree->owned_arena = owned;
    const uint32_t entries = 2 * textLen;
    tree->nodes = static_cast<SuffixNode*>(arena_alloc(arena, sizeof(SuffixNode) * std::size_t(entries)));
    tree->edges = static_cast<SuffixEdge*>(arena_alloc(arena, sizeof(SuffixEdge) * std::size_t(entries)));
    for (uint32_t n = 0; n < entries; n++) tree->nodes[n] = SuffixNode{-1, -1};
    for (uint32_t e = 0; e < entries; e++) {
        tree->edges[e] = SuffixEdge{
            EDGE_POISON, EDGE_POISON, EDGE_POISON, ST_INVALID_NODE, EDGE_POISON, static_cast<int32_t>(e), -1, -1, -1};
    }
    tree->nodeCount = 1;
    tree->edgeCount = 0;
    tree->edgeAlloc = entries;
    tree->edgeUsed = 0;
    tree->free_edge = nullptr;
    tree->text = text;
    tree->textLen = textLen;
    tree->printFunc = printFunc;

    const int32_t terminator = text[textLen - 1];
    for (uint32_t i = 0; i + 1 < textLen; i++) SUPPORT_ASSERT(text[i] != terminator);

    tree->edge_table = xhashtable_create(textLen, arena, edge_hash1, edge_hash2, edge_compare, nullptr);
    xhashtable_use_digest(tree->edge_table, edge_digest);

    ActivePoint active{0, 0, -1};
    for (uint32_t i = 0; i < textLen; i++) extend(tree, active, static_cast<int32_t>(i));
    return tree;
}

void suffixtree_destroy(SuffixTree* tree) {
    SUPPORT_ASSERT(tree != nullptr);
    if (tree->owned_arena != nullptr) arena_destroy(tree->owned_arena);
}

const int32_t* suffixtree_text(const SuffixTree* tree) {
    SUPPORT_ASSERT(tree != nullptr);
    return tree->text;
}

uint32_t suffixtree_textlen(const SuffixTree* tree) {
    SUPPORT_ASSERT(tree != nullptr);
    return tree->textLen;
}

int32_t suffixtree_edge_start(const SuffixTree* tree, int32_t edge) {
    SUPPORT_ASSERT(tree != nullptr);
    return edge_at(tree, edge).start_node;
}

int32_t suffixtree_edge_end(const SuffixTree* tree, int32_t edge) {
    SUPPORT_ASSERT(tree != nullptr);
    return edge_at(tree, edge).end_node;
}

void suffixtree_edge_first(SuffixEdgeIter* iter, const SuffixTree* tree, int32_t node) {
    SUPPORT_ASSERT(iter != nullptr);
    SUPPORT_ASSERT(tree != nullptr);
    iter->tree = tree;
    iter->src_node = node;
    iter->edge = node_at(tree, node).first_edge;
    refresh(iter);
}

int suffixtree_edge_more(const SuffixEdgeIter* iter) {
    SUPPORT_ASSERT(iter != nullptr);
    return iter->edge != -1 ? 1 : 0;
}

void suffixtree_edge_next(SuffixEdgeIter* iter) {
    SUPPORT_ASSERT(iter != nullptr && iter->tree != nullptr);
    SUPPORT_ASSERT(iter->edge != -1);
    iter->edge = edge_at(iter->tree, iter->edge).next_edge;
    refresh(iter);
}

void suffixtree_node_first(SuffixNodeIter* iter, const SuffixTree* tree) {
    SUPPORT_ASSERT(iter != nullptr);
    SUPPORT_ASSERT(tree != nullptr);
    iter->tree = tree;
    iter->node = 0;
}

int suffixtree_node_more(const SuffixNodeIter* iter) {
    SUPPORT_ASSERT(iter != nullptr && iter->tree != nullptr);
    return static_cast<uint32_t>(iter->node) < iter->tree->nodeCount ? 1 : 0;
}

void suffixtree_node_next(SuffixNodeIter* iter) {
    SUPPORT_ASSERT(iter != nullptr);
    iter->node++;
}

void suffixtree_stats(const SuffixTree* tree, FILE* stream) {
    SUPPORT_ASSERT(tree != nullptr);
    SUPPORT_ASSERT(stream != nullptr);
    std::fprintf(stream, " textlen=%d, edges=%d, nodes=%d\n", static_cast<int>(tree->textLen), tree->edgeCount,
                 static_cast<int>(tree->nodeCount));
    xhashtable_print_stats(tree->edge_table, stream);
}

void suffixtree_stats(const SuffixTree* tree) { suffixtree_stats(tree, stderr); }

void suffixtree_dump(const SuffixTree* tree, FILE* stream) {
    SUPPORT_ASSERT(tree != nullptr);
    SUPPORT_ASSERT(stream != nullptr);
    arena_mark(tree->arena);
    const SuffixEdge* sorted = sorted_edges(tree);
    std::fprintf(stream, "%s", DUMP_HEADER);
    for (uint32_t k = 0; k < tree->edgeAlloc; k++) {
        if (sorted[k].start_node == ST_INVALID_NODE) continue;
        print_edge_line(tree, sorted[k], stream);
        print_label(tree, sorted[k], stream);
        std::fprintf(stream, "\n");
    }
    arena_release(tree->arena);
}

void suffixtree_dump(const SuffixTree* tree) { suffixtree_dump(tree, stdout); }

void suffixtree_dump_edges(const SuffixTree* tree) {
    SUPPORT_ASSERT(tree != nullptr);
    std::fprintf(stdout, "%s", DUMP_HEADER);
    for (uint32_t node = 0; node < tree->nodeCount; node++) {
        for (int32_t e = tree->nodes[node].first_edge; e != -1; e = edge_at(tree, e).next_edge) {
            print_edge_line(tree, edge_at(tree, e), stdout);
            std::fprintf(stdout, "\n");
        }
    }
}

void suffixtree_graph(const SuffixTree* tree, FILE* stream) {
    SUPPORT_ASSERT(tree != nullptr);
    SUPPORT_ASSERT(stream != nullptr);
    arena_mark(tree->arena);
    const SuffixEdge* sorted = sorted_edges(tree);
    std::fprintf(stream, "graph: {\ndisplay_edge_labels:yes\n");
    std::fprintf(stream, "node:{ title:\"N0\" label:\" \"}\n");
    for (uint32_t k = 0; k < tree->edgeAlloc; k++) {
        const SuffixEdge& edge = sorted[k];
        if (edge.start_node == ST_INVALID_NODE) continue;
        std::fprintf(stream, "node:{ title:\"N%d\" label:\"", edge.end_node);
        print_label(tree, edge, stream);
        std::fprintf(stream, "\"}\n");
        std::fprintf(stream, "edge:{sourcename:\"N%d\" targetname:\"N%d\"}\n", edge.start_node, edge.end_node);
    }
    std::fprintf(stream, "}\n");
    arena_release(tree->arena);
}
