// The suffix tree over the text and the candidates found in it.

#include "compress/repeat_search.h"

#include "util/failures.h"

namespace {

// Finds repeats by walking a suffix tree once and recording the qualifying nodes as their subtrees
// are finished. build_symbol_text and create_repeat_table must both run before
// enumerate_candidates, which calls add_candidate on the way back up; that copies the subtree's
// suffix starts out of the shared leaf_order and puts the candidate into the table. Candidates lie
// in the arena and die with release, while their position lists stay in position_lists.
constexpr const char* MODULE = "optimize";

uint32_t edge_span(const SuffixEdgeIter& it) { return uint32_t(it.last_index - it.first_index + 1); }

}  // namespace

void RepeatSearch::release() {
    // The table goes first because it points into the arena, and the symbols go after the tree
    // built over them. Clearing the pointers lets the destructor call this again without effect.
    table.reset();
    if (candidate_arena) arena_destroy(candidate_arena);
    if (tree) suffixtree_destroy(tree);
    candidate_arena = nullptr;
    tree = nullptr;
    symbols = std::vector<int32_t>();
    leaf_order = std::vector<uint32_t>();
}

void build_symbol_text(RepeatSearch& search, const CodeSegment& text) {
    search.symbols.resize(std::size_t(text.size) + 1);
    for (uint32_t i = 0; i < text.size; ++i) search.symbols[i] = int32_t(text.code[i]);
    // The unique last symbol keeps any suffix from being a prefix of another, so each one ends in
    // its own leaf.
    search.symbols[text.size] = int32_t(TEXT_TERMINATOR);
    search.tree = suffixtree_create(nullptr, search.symbols.data(), text.size + 1, nullptr);
}

void create_repeat_table(RepeatSearch& search, uint32_t text_size) {
    // A text shorter than 32 words would ask for no slots at all.
    const uint32_t expected = text_size / 32 > 0 ? text_size / 32 : 1;
    search.table = std::make_unique<RepeatTable>(expected);
    search.candidate_arena = arena_create();
}

uint32_t enumerate_candidates(RepeatSearch& search, int32_t node, uint32_t depth) {
    struct Frame {
        SuffixEdgeIter it;
        uint32_t depth;
        uint32_t children;
        uint32_t leaves;
        std::size_t first_leaf;  // where this node's leaves begin in the walk's leaf order
    };
    std::vector<uint32_t>& leaf_order = search.leaf_order;
    leaf_order.clear();
    const uint32_t text_len = suffixtree_textlen(search.tree);
    std::vector<Frame> stack;
    stack.push_back(Frame{{}, depth, 0, 0, 0});
    suffixtree_edge_first(&stack.back().it, search.tree, node);
    for (;;) {
        Frame& f = stack.back();
        if (suffixtree_edge_more(&f.it)) {
            // Down into the next child.
            ++f.children;
            // Depth and child are copied out before the push, which may reallocate the stack and
            // leave f dangling.
            const uint32_t d = f.depth + edge_span(f.it);
            const int32_t child = f.it.end_node;
            stack.push_back(Frame{{}, d, 0, 0, leaf_order.size()});
            suffixtree_edge_first(&stack.back().it, search.tree, child);
            continue;
        }
        // A leaf is the suffix that starts where its string depth ends the text.
        if (f.children == 0) leaf_order.push_back(text_len - f.depth);
        const uint32_t c = f.children > 0 ? f.leaves : 1;
        const std::size_t first_leaf = f.first_leaf;
        stack.pop_back();
        if (stack.empty()) return c;
        // Back in the parent, at the edge just walked.
        Frame& parent = stack.back();
        // parent.it still stands on the edge to the finished child, so this is the child's depth
        // again; the iterator advances only after the candidate is entered.
        const uint32_t d = parent.depth + edge_span(parent.it);
        parent.leaves += c;
        if (c > 1 && d >= MIN_REPEAT_LENGTH && d <= MAX_REPEAT_LENGTH)
            add_candidate(search, parent.it.edge, d, c, first_leaf);
        suffixtree_edge_next(&parent.it);
    }
}

void add_candidate(RepeatSearch& search, int32_t edge, uint32_t length, uint32_t leaves, std::size_t first_leaf) {
    if (suffixtree_edge_end(search.tree, edge) == ST_INVALID_NODE)
        internal_check_failed("node_id != ST_INVALID_NODE", MODULE, __LINE__);
    auto* candidate = static_cast<Candidate*>(arena_calloc(search.candidate_arena, sizeof(Candidate)));
    // A deque does not move its elements when it grows at the end, so the pointer kept in the
    // candidate stays valid.
    std::vector<uint32_t>& list = search.position_lists.emplace_back(leaves, 0u);
    uint32_t index = 0;
    collect_positions(search, first_leaf, list.data(), &index, leaves);
    candidate->length = length;
    candidate->count = int32_t(leaves);
    candidate->positions = &list;
    move_min_first(list);
    candidate->start = list[0];
    // Every tree node is a different sequence, so a key is never met twice.
    search.table->insert(candidate);
}

void collect_positions(const RepeatSearch& search, std::size_t first_leaf, uint32_t* list, uint32_t* index,
                       uint32_t max_index) {
    const std::vector<uint32_t>& leaf_order = search.leaf_order;
    // Running to the end is right only while the finished node's leaves are the last ones
    // recorded: with 9, 2, 7, 4 and first_leaf 2 it copies 7 and 4.
    for (std::size_t k = first_leaf; k < leaf_order.size(); ++k) {
        if (!(*index < max_index)) internal_check_failed("*index < max_index", MODULE, __LINE__);
        list[(*index)++] = leaf_order[k];
    }
}

void move_min_first(std::vector<uint32_t>& positions) {
    // 7, 4, 9, 2 becomes 4, 7, 9, 2 and then 2, 7, 9, 4.
    for (std::size_t i = 1; i < positions.size(); ++i)
        if (positions[i] < positions[0]) std::swap(positions[i], positions[0]);
}
