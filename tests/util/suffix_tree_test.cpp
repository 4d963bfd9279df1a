// Suffix tree: exact numbering on small texts, iterators, dumps, preconditions,
// and a property test against brute force over many random and repetitive texts.

#include "util/suffix_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "arena_test_support.h"

namespace {

using Text = std::vector<int32_t>;

// Builds suffix trees over arrays of 32-bit symbols and checks them in two ways. Small texts pin
// down exact node and edge numbers, sibling order and printed output, while generated texts are
// checked for the properties that make a tree a suffix tree. Both read a node's outgoing edges
// through one helper that drains the edge iterator into a list. An edge stands for the inclusive
// span first..last of the text, node 0 is the root, and a node without edges is a leaf. The last
// symbol of a text must occur nowhere else in it.
struct Child {
    int32_t edge;
    int32_t first;
    int32_t last;
    int32_t end;
    bool operator==(const Child&) const = default;
};

// Shows an edge as E4[3..3]->N5 when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Child& c) {
    return os << "E" << c.edge << "[" << c.first << ".." << c.last << "]->N" << c.end;
}

// Keeps the order of the node's edge list, so comparing the result also checks how siblings are
// linked. A leaf gives an empty list, which other tests use to recognize one.
std::vector<Child> children(const SuffixTree* tree, int32_t node) {
    std::vector<Child> list;
    SuffixEdgeIter iter;
    for (suffixtree_edge_first(&iter, tree, node); suffixtree_edge_more(&iter); suffixtree_edge_next(&iter))
        list.push_back({iter.edge, iter.first_index, iter.last_index, iter.end_node});
    return list;
}

// A label renderer for the tree, called for one symbol at a time. The capacity leaves out the
// terminating NUL, hence the + 1 for snprintf.
void print_number(const int32_t* text, int index, int count, char* buffer, int capacity) {
    EXPECT_EQ(count, 1);
    EXPECT_EQ(capacity, 31);
    std::snprintf(buffer, std::size_t(capacity) + 1, "%d,", text[index]);
}

class SuffixTreeTest : public ArenaStateTest {};

TEST_F(SuffixTreeTest, OneSymbolGivesARootAndOneLeaf) {
    Text text = {42};
    SuffixTree* tree = suffixtree_create(nullptr, text.data(), 1, nullptr);
    EXPECT_EQ(tree->nodeCount, 2u);
    EXPECT_EQ(tree->edgeCount, 1);
    EXPECT_EQ(children(tree, 0), (std::vector<Child>{{0, 0, 0, 1}}));
    EXPECT_TRUE(children(tree, 1).empty());
    // The tree refers to the caller's array and does not copy it, so the text must outlive the
    // tree.
    EXPECT_EQ(suffixtree_text(tree), text.data());
    EXPECT_EQ(suffixtree_textlen(tree), 1u);
    suffixtree_destroy(tree);
}

TEST_F(SuffixTreeTest, NumberingForOneTwoOneThree) {
    // The suffixes are 1213, 213, 13 and 3. The first and third share the symbol 1, which forces
    // one internal node: root, four leaves and node 3 make six nodes.
    Text text = {1, 2, 1, 3};
    SuffixTree* tree = suffixtree_create(nullptr, text.data(), 4, nullptr);
    EXPECT_EQ(tree->nodeCount, 6u);
    EXPECT_EQ(tree->edgeCount, 5);
    EXPECT_EQ(tree->edgeUsed, 5);
    // Twice the text length. Only edges 0 to 4 are in use, which leaves 5 to 7 for the checks of
    // untouched records below.
    EXPECT_EQ(tree->edgeAlloc, 8u);
    // The split edge 0 keeps its number on the upper part and moved to the head,
    // in front of edge 1, which was inserted after the original edge 0.
    EXPECT_EQ(children(tree, 0), (std::vector<Child>{{4, 3, 3, 5}, {0, 0, 0, 3}, {1, 1, 3, 2}}));
    // Edge 2 is the lower part of the split edge and leads to the old leaf 1. Edge 3 is the new
    // branch for the suffix 13.
    EXPECT_EQ(children(tree, 3), (std::vector<Child>{{3, 3, 3, 4}, {2, 1, 3, 1}}));
    // Node 3 stands for the string 1. Without its first symbol that is the empty string, so the
    // link goes to the root.
    EXPECT_EQ(tree->nodes[3].suffix_link, 0);
    EXPECT_EQ(tree->nodes[0].suffix_link, -1);
    for (int leaf : {1, 2, 4, 5}) {
        EXPECT_EQ(tree->nodes[leaf].suffix_link, -1) << leaf;
        EXPECT_EQ(tree->nodes[leaf].first_edge, -1) << leaf;
    }
    EXPECT_EQ(suffixtree_edge_start(tree, 2), 3);
    EXPECT_EQ(suffixtree_edge_end(tree, 2), 1);
    // Records never handed out stay poisoned and unused.
    EXPECT_EQ(suffixtree_edge_start(tree, 5), ST_INVALID_NODE);
    EXPECT_EQ(tree->edges[7].first_index, static_cast<int32_t>(0xfeedface));
    EXPECT_EQ(tree->edges[7].end_node, static_cast<int32_t>(0xfeedface));
    // The number is filled in even for a record that was never handed out.
    EXPECT_EQ(tree->edges[7].edge_id, 7);
    EXPECT_EQ(tree->free_edge, nullptr);
    suffixtree_destroy(tree);
}

TEST_F(SuffixTreeTest, NumberingForOneOneNine) {
    // The second 1 only follows the existing edge and creates nothing, so the split comes before
    // any other edge is added. Its lower part therefore gets number 1, where it got 2 in the text
    // above.
    Text text = {1, 1, 9};
    SuffixTree* tree = suffixtree_create(nullptr, text.data(), 3, nullptr);
    EXPECT_EQ(tree->nodeCount, 5u);
    EXPECT_EQ(tree->edgeCount, 4);
    EXPECT_EQ(children(tree, 0), (std::vector<Child>{{3, 2, 2, 4}, {0, 0, 0, 2}}));
    EXPECT_EQ(children(tree, 2), (std::vector<Child>{{2, 2, 2, 3}, {1, 1, 2, 1}}));
    EXPECT_EQ(tree->nodes[2].suffix_link, 0);
    suffixtree_destroy(tree);
}

TEST_F(SuffixTreeTest, RunOfSevensGivesAChainOfInternalNodes) {
    Text text = {7, 7, 7, 7, 9};
    SuffixTree* tree = suffixtree_create(nullptr, text.data(), 5, nullptr);
    // The root, five leaves, and internal nodes for 7, 77 and 777. The string 7777 occurs once and
    // needs no node.
    EXPECT_EQ(tree->nodeCount, 9u);
    // Walk down the edges labelled 7: each ends in an internal node one deeper.
    std::vector<int> depths;
    int leaves = 0;
    int32_t node = 0;
    int depth = 0;
    for (;;) {
        int32_t next = -1;
        for (const Child& c : children(tree, node)) {
            if (children(tree, c.end).empty()) {
                leaves++;
            } else {
                // A second internal child on the same level would mean that the tree is not a
                // chain.
                EXPECT_EQ(next, -1);
                EXPECT_EQ(text[c.first], 7);
                EXPECT_EQ(c.last, c.first);
                next = c.end;
            }
        }
        if (next == -1) break;
        depth++;
        depths.push_back(depth);
        EXPECT_EQ(children(tree, next).size(), 2u);
        node = next;
    }
    EXPECT_EQ(depths, (std::vector<int>{1, 2, 3}));
    // One leaf hangs off the root and off each of the nodes 7 and 77, and two off 777, which is
    // followed once by 7 and once by 9.
    EXPECT_EQ(leaves, 5);
    suffixtree_destroy(tree);
}

TEST_F(SuffixTreeTest, EdgeIteratorOnALeafEndsAtOnce) {
    Text text = {1, 2, 1, 3};
    SuffixTree* tree = suffixtree_create(nullptr, text.data(), 4, nullptr);
    SuffixEdgeIter iter;
    suffixtree_edge_first(&iter, tree, 5);
    EXPECT_EQ(suffixtree_edge_more(&iter), 0);
    EXPECT_EQ(iter.edge, -1);
    EXPECT_EQ(iter.end_node, -1);
    EXPECT_EQ(iter.first_index, -1);
    EXPECT_EQ(iter.last_index, -1);
    // The iterator still remembers the node it was started on, although its edge fields are all
    // -1.
    EXPECT_EQ(iter.src_node, 5);
    suffixtree_destroy(tree);
}

TEST_F(SuffixTreeTest, NodeIteratorVisitsEveryNodeInOrder) {
    Text text = {1, 1, 9};
    SuffixTree* tree = suffixtree_create(nullptr, text.data(), 3, nullptr);
    std::vector<int32_t> seen;
    SuffixNodeIter iter;
    for (suffixtree_node_first(&iter, tree); suffixtree_node_more(&iter); suffixtree_node_next(&iter))
        seen.push_back(iter.node);
    // Leaves and internal nodes come in order of number, whatever their place in the tree.
    EXPECT_EQ(seen, (std::vector<int32_t>{0, 1, 2, 3, 4}));
    suffixtree_destroy(tree);
}

TEST_F(SuffixTreeTest, ArenaOwnership) {
    Text text = {5, 6, 5, 6, 7};
    Arena* arena = arena_create();
    SuffixTree* shared = suffixtree_create(arena, text.data(), 5, nullptr);
    EXPECT_EQ(shared->arena, arena);
    EXPECT_EQ(shared->owned_arena, nullptr);
    // The hash table for edge lookups must share the arena too, or it would outlive or leak past
    // the tree.
    EXPECT_EQ(shared->edge_table->arena, arena);
    suffixtree_destroy(shared);
    EXPECT_EQ(arena->magic, ARENA_MAGIC);
    arena_destroy(arena);

    SuffixTree* own = suffixtree_create(nullptr, text.data(), 5, nullptr);
    // Taken before the destroy, because the tree must not be read afterwards.
    Arena* private_arena = own->arena;
    EXPECT_EQ(own->owned_arena, private_arena);
    suffixtree_destroy(own);
    EXPECT_EQ(private_arena->magic, 0u);
}

TEST_F(SuffixTreeTest, BrokenPreconditionsStopWithAnAssertionReport) {
    Arena* arena = arena_create();
    // The final 1 also starts the text, so the suffix 1 is a prefix of 121 and would end inside an
    // edge without a leaf of its own.
    Text repeated_last = {1, 2, 1};
    std::string err = expect_fatal(1, [&] { suffixtree_create(arena, repeated_last.data(), 3, nullptr); });
    EXPECT_EQ(err.rfind("Assertion failed: ", 0), 0u) << err;
    expect_fatal(1, [&] { suffixtree_create(arena, repeated_last.data(), 0, nullptr); });

    Text text = {1, 2, 1, 3};
    SuffixTree* tree = suffixtree_create(arena, text.data(), 4, nullptr);
    // 8 is the first number past the allocated edges. Number 5 would be accepted, since it is
    // allocated though unused.
    expect_fatal(1, [&] { suffixtree_edge_start(tree, 8); });
    expect_fatal(1, [&] { suffixtree_edge_end(tree, -1); });
    SuffixEdgeIter iter;
    // The nodes are 0 to 5, so 6 is the first one out of range.
    expect_fatal(1, [&] { suffixtree_edge_first(&iter, tree, 6); });
    expect_fatal(1, [&] { suffixtree_edge_first(nullptr, tree, 0); });
    // An iterator whose edge does not leave its node.
    suffixtree_edge_first(&iter, tree, 0);
    // The iterator still holds edge 4, which leaves node 0.
    iter.src_node = 3;
    expect_fatal(1, [&] { suffixtree_edge_next(&iter); });
    // Labels cannot be printed without a renderer.
    CapturedStream out;
    expect_fatal(1, [&] { suffixtree_dump(tree, out.file()); });
    arena_destroy(arena);
}

TEST_F(SuffixTreeTest, DumpListsLiveEdgesByStartThenEndNode) {
    Text text = {1, 2, 1, 3};
    SuffixTree* tree = suffixtree_create(nullptr, text.data(), 4, print_number);
    // Remembered so that the end of the test can show that the dump took nothing from the arena
    // for good.
    char* free_before = tree->arena->free;
    CapturedStream out;
    suffixtree_dump(tree, out.file());
    // Rows are sorted by start node and then by end node, so E1 to N2 precedes E0 to N3 although
    // the sibling list runs 4, 0, 1. The Suf column gives the suffix link of the end node, and
    // Nxt/Prv give the neighbours in the sibling list.
    EXPECT_EQ(out.text(),
              "  Id  Start End  Suf Nxt/Prv  1st  Last  String\n"
              "E1    N0    N2    -1   -1 /0   1     3        2,1,3,\n"
              "E0    N0    N3    0    1  /4   0     0        1,\n"
              "E4    N0    N5    -1   0  /-1  3     3        3,\n"
              "E2    N3    N1    -1   -1 /3   1     3        2,1,3,\n"
              "E3    N3    N4    -1   2  /-1  3     3        3,\n");
    EXPECT_EQ(tree->arena->free, free_before);  // the sorted copy is given back
    suffixtree_destroy(tree);
}

TEST_F(SuffixTreeTest, DumpEdgesWalksNodesAndChildLists) {
    Text text = {1, 2, 1, 3};
    SuffixTree* tree = suffixtree_create(nullptr, text.data(), 4, nullptr);
    ::testing::internal::CaptureStdout();
    suffixtree_dump_edges(tree);
    std::fflush(stdout);
    // The order here is that of the child lists, node by node, not sorted by end node. Without a
    // renderer the last column stays empty, where suffixtree_dump stops instead.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "  Id  Start End  Suf Nxt/Prv  1st  Last  String\n"
              "E4    N0    N5    -1   0  /-1  3     3        \n"
              "E0    N0    N3    0    1  /4   0     0        \n"
              "E1    N0    N2    -1   -1 /0   1     3        \n"
              "E3    N3    N4    -1   2  /-1  3     3        \n"
              "E2    N3    N1    -1   -1 /3   1     3        \n");
    suffixtree_destroy(tree);
}

TEST_F(SuffixTreeTest, GraphDescription) {
    Text text = {1, 1, 9};
    SuffixTree* tree = suffixtree_create(nullptr, text.data(), 3, print_number);
    CapturedStream out;
    suffixtree_graph(tree, out.file());
    // Edges come by start node and then end node. Each writes its target node first, labelled with
    // the symbols of the edge that leads to it, and then the connection. The root has no incoming
    // edge and gets a blank label.
    EXPECT_EQ(out.text(),
              "graph: {\ndisplay_edge_labels:yes\n"
              "node:{ title:\"N0\" label:\" \"}\n"
              "node:{ title:\"N2\" label:\"1,\"}\n"
              "edge:{sourcename:\"N0\" targetname:\"N2\"}\n"
              "node:{ title:\"N4\" label:\"9,\"}\n"
              "edge:{sourcename:\"N0\" targetname:\"N4\"}\n"
              "node:{ title:\"N1\" label:\"1,9,\"}\n"
              "edge:{sourcename:\"N2\" targetname:\"N1\"}\n"
              "node:{ title:\"N3\" label:\"9,\"}\n"
              "edge:{sourcename:\"N2\" targetname:\"N3\"}\n"
              "}\n");
    suffixtree_destroy(tree);
}

void print_overlong(const int32_t*, int, int, char* buffer, int capacity) {
    // Fills every byte it may use; the NUL must still fit.
    for (int i = 0; i < capacity; i++) buffer[i] = 'x';
    // Index capacity itself must be writable, so the buffer is one byte larger than the capacity
    // passed in.
    buffer[capacity] = '\0';
}

TEST_F(SuffixTreeTest, LabelsUseAThirtyTwoByteBuffer) {
    Text text = {3};
    SuffixTree* tree = suffixtree_create(nullptr, text.data(), 1, print_overlong);
    CapturedStream out;
    suffixtree_dump(tree, out.file());
    std::string text_out = out.text();
    // All 31 characters must arrive, followed directly by the line end.
    EXPECT_NE(text_out.find(std::string(31, 'x') + "\n"), std::string::npos) << text_out;
    suffixtree_destroy(tree);
}

TEST_F(SuffixTreeTest, StatsLineThenTheEdgeTable) {
    Text text = {1, 2, 1, 3};
    SuffixTree* tree = suffixtree_create(nullptr, text.data(), 4, nullptr);
    CapturedStream out;
    suffixtree_stats(tree, out.file());
    // 16 edge searches; re-inserting the split edge passes its own tombstone and
    // one live slot before it finds an empty one, hence two extra probes.
    EXPECT_EQ(out.text(),
              " textlen=4, edges=5, nodes=6\n"
              " 5 entries (5 valid) of 16 slots (31.2% full)\n"
              " 18 probes in 16 accesses (avg 1.1 p/a)\n");
    suffixtree_destroy(tree);
}

// ---- Property test against brute force ----

struct Checker {
    // Text and tree are only referred to, so both must live until run has finished.
    const Text& text;
    const SuffixTree* tree;
    // Maps the symbols on the way from the root to the node they reach. The suffix links are
    // looked up here after the walk.
    std::map<std::vector<int32_t>, int32_t> node_of_string;
    std::vector<std::vector<int32_t>> string_of_node;
    std::vector<int> leaves_below;
    // Start positions of the suffixes that have a leaf. A failed insert exposes two leaves for one
    // suffix.
    std::set<int> suffix_starts;
    int visited = 0;

    // Counts by trying each position, overlaps included. The sum in the loop condition avoids a
    // subtraction that would wrap when s is longer than the text.
    int occurrences(const std::vector<int32_t>& s) const {
        int n = 0;
        for (std::size_t p = 0; p + s.size() <= text.size(); p++)
            if (std::equal(s.begin(), s.end(), text.begin() + static_cast<long>(p))) n++;
        return n;
    }

    // Goes depth first and returns the number of leaves below the node. The path holds the symbols
    // from the root to here and is shared by the whole recursion, so each level must leave it as
    // it was.
    int walk(int32_t node, std::vector<int32_t>& path) {
        visited++;
        string_of_node[node] = path;
        node_of_string[path] = node;
        std::vector<Child> kids = children(tree, node);
        if (kids.empty()) {
            // A leaf must spell a suffix, so its length fixes where it starts: the path 1,3 in a
            // text of four symbols starts at 2.
            int start = static_cast<int>(text.size() - path.size());
            EXPECT_TRUE(std::equal(path.begin(), path.end(), text.begin() + start)) << "leaf " << node;
            EXPECT_TRUE(suffix_starts.insert(start).second) << "two leaves for suffix " << start;
            EXPECT_EQ(tree->nodes[node].suffix_link, -1);
            return leaves_below[node] = 1;
        }
        // The root is exempt, since a text of one symbol gives it a single child.
        if (node != 0) {
            EXPECT_GE(kids.size(), 2u) << "internal node " << node;
        }
        std::set<int32_t> first_symbols;
        int leaves = 0;
        for (const Child& c : kids) {
            EXPECT_EQ(suffixtree_edge_start(tree, c.edge), node);
            EXPECT_LE(0, c.first);
            EXPECT_LE(c.first, c.last);
            EXPECT_LT(c.last, static_cast<int32_t>(text.size()));
            EXPECT_TRUE(first_symbols.insert(text[c.first]).second) << "two children start alike";
            std::size_t depth = path.size();
            // The + 1 is there because last is inclusive while the range end of insert is not.
            path.insert(path.end(), text.begin() + c.first, text.begin() + c.last + 1);
            leaves += walk(c.end, path);
            // Removes this edge's symbols so that the next sibling starts from the same prefix.
            path.resize(depth);
        }
        // Each occurrence of a string begins one suffix, so it must equal one leaf below: in
        // 7,7,7,7,9 the string 7 occurs four times and has four leaves. The root is left out
        // because its empty string also matches behind the last symbol and would count one too
        // many.
        if (node != 0) {
            EXPECT_EQ(occurrences(path), leaves) << "internal node " << node;
        }
        return leaves_below[node] = leaves;
    }

    void run() {
        // Both lists are indexed by node number during the walk and must have their full size
        // first.
        string_of_node.assign(tree->nodeCount, {});
        leaves_below.assign(tree->nodeCount, 0);
        std::vector<int32_t> path;
        walk(0, path);
        // Fewer visits would mean nodes that cannot be reached from the root.
        EXPECT_EQ(visited, static_cast<int>(tree->nodeCount));
        EXPECT_EQ(tree->edgeCount, static_cast<int32_t>(tree->nodeCount) - 1);
        // Together with the check for duplicates in walk, this shows that each suffix has exactly
        // one leaf.
        EXPECT_EQ(static_cast<std::size_t>(suffix_starts.size()), text.size());
        // The suffix link of an internal node leads to its string minus the first symbol.
        for (uint32_t node = 1; node < tree->nodeCount; node++) {
            // Leaves carry no link, and walk has already checked theirs for -1.
            if (leaves_below[node] == 1 && tree->nodes[node].first_edge == -1) continue;
            const std::vector<int32_t>& s = string_of_node[node];
            // For a string of one symbol the tail is empty, which walk entered as the root.
            std::vector<int32_t> tail(s.begin() + 1, s.end());
            auto it = node_of_string.find(tail);
            ASSERT_NE(it, node_of_string.end()) << "no node for the tail of node " << node;
            EXPECT_EQ(tree->nodes[node].suffix_link, it->second) << "node " << node;
        }
    }
};

// QLINK_SUFFIXTREE_TEXTS overrides the number of texts, e.g. for a longer soak.
int property_text_count() {
    const char* env = std::getenv("QLINK_SUFFIXTREE_TEXTS");
    // Text that is not a number reads as 0 and falls through to the default, as do zero and
    // negative values.
    if (env != nullptr && std::atoi(env) > 0) return std::atoi(env);
#if defined(__SANITIZE_ADDRESS__)
    return 1000;  // the sanitizer build runs several times slower
#else
    return 3000;
#endif
}

// The kind picks the pattern by its remainder modulo 4 and the length limit by its remainder
// modulo 50. Each text ends in a symbol found nowhere else in it, as the tree requires.
Text make_text(std::mt19937& rng, int kind) {
    // Mostly short texts, where every shape of tree comes up; now and then a longer one.
    std::uniform_int_distribution<int> length_dist(1, kind % 50 == 49 ? 400 : 60);
    int length = length_dist(rng);
    Text text;
    switch (kind % 4) {
        case 0: {  // uniform over a small alphabet
            // An alphabet of one gives a single run, the deepest chain of internal nodes for its
            // length.
            int alphabet = std::uniform_int_distribution<int>(1, 4)(rng);
            for (int i = 0; i < length; i++) text.push_back(std::uniform_int_distribution<int>(0, alphabet - 1)(rng));
            break;
        }
        case 1: {  // long runs
            // The length is checked only between runs, so the text can end up to 11 symbols longer
            // than drawn.
            while (static_cast<int>(text.size()) < length) {
                int symbol = std::uniform_int_distribution<int>(0, 2)(rng);
                int run = std::uniform_int_distribution<int>(1, 12)(rng);
                for (int i = 0; i < run; i++) text.push_back(symbol);
            }
            break;
        }
        case 2: {  // a short pattern repeated, with rare changes
            int period = std::uniform_int_distribution<int>(1, 5)(rng);
            Text pattern;
            for (int i = 0; i < period; i++) pattern.push_back(std::uniform_int_distribution<int>(0, 3)(rng));
            for (int i = 0; i < length; i++) {
                int symbol = pattern[i % period];
                // 4 is never part of the pattern, so on average one symbol in sixteen breaks the
                // repetition.
                if (std::uniform_int_distribution<int>(0, 15)(rng) == 0) symbol = 4;
                text.push_back(symbol);
            }
            break;
        }
        default: {  // code-like: 16-bit words from a small set, terminator 0x10000
            int32_t words[] = {0x0000, 0x940e, 0xffff, 0x8f0f, 0x1234, 0xe0a0};
            for (int i = 0; i < length; i++) text.push_back(words[std::uniform_int_distribution<int>(0, 5)(rng)]);
            // One above the largest 16-bit word, so no word can equal it. The return skips the
            // common terminator below.
            text.push_back(0x10000);
            return text;
        }
    }
    text.push_back(-7);  // a terminator no other symbol equals
    return text;
}

TEST_F(SuffixTreeTest, AgreesWithBruteForceOnManyTexts) {
    // The fixed seed makes a failing text number reproducible with the same standard library.
    std::mt19937 rng(20261220);
    int count = property_text_count();
    for (int n = 0; n < count; n++) {
        Text text = make_text(rng, n);
        SuffixTree* tree = suffixtree_create(nullptr, text.data(), static_cast<uint32_t>(text.size()), nullptr);
        // The four empty braces are the maps and lists that run fills, and visited keeps its
        // default of 0.
        Checker checker{text, tree, {}, {}, {}, {}};
        checker.run();
        suffixtree_destroy(tree);
        // Looked at after the destroy, because FAIL leaves the test at once. It stops at the first
        // bad text and prints its symbols, so the case can be rebuilt by hand.
        if (::testing::Test::HasFailure()) {
            std::string shown;
            for (int32_t s : text) shown += std::to_string(s) + " ";
            FAIL() << "text #" << n << ": " << shown;
        }
    }
}

}  // namespace
