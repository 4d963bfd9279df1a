// Dead-code removal: the item bases of pass one, the roots, the walk from
// them and the removal of what it does not reach.
//
// The walk runs over a graph of the linked segments (another module's copies
// of a group take no part). Its edges come from the noted item bases and from
// the rules that tie segments together: code that runs on, the pieces of one
// group in one module, and a module's idata segments paired in order with its
// data segments (the k-th holds the initial values of the k-th; a module whose
// idata and data do not pair up that way keeps or loses all of them at once).

#include "link/reachability.h"

#include <algorithm>
#include <unordered_map>

#include "avr/relocation_modes.h"
#include "link/areas.h"
#include "link/input_files.h"
#include "link/lexer.h"
#include "link/library_search.h"
#include "link/line_reader.h"
#include "link/settings.h"
#include "link/symbols.h"
#include "util/records.h"

Reachability reachability;

namespace {

// A number in the module's radix; false (nothing consumed) when none comes next.
bool scan_number(uint32_t& value) {
    const int c = next_nonblank();
    unread_char(c);
    if (c == 0 || c == ';' || digit_value(c, reader.radix) < 0) return false;
    value = parse_radix_number();
    return true;
}

// Two values forming a 16-bit word in the module's byte order.
bool scan_word(uint32_t& value) {
    uint32_t first = 0, second = 0;
    if (!scan_number(first) || !scan_number(second)) return false;
    value = reader.high_byte_first ? (first << 8) + second : first + (second << 8);
    return true;
}

// The areas that a GNU link keeps whatever refers to them (its script's KEEP
// sections and the vector table).
bool kept_area(const Area* area) {
    static const char* const kept[] = {"vector", "func_lit", "ctors", "dtors", "eeprom"};
    return (area->flags & AREA_ABS) ||
           std::ranges::any_of(kept, [area](const char* name) { return area->name == name; });
}

// The start-up module's file: the first input, unless -R, when it is still
// there (one named like an archive left the list in the library search).
const InputFile* startup_input() {
    const InputFile* first = reader.input_list;
    if (settings.no_default_files || !first) return nullptr;
    const std::string& name = settings.startup_module;
    if (first->name == name || first->name == settings.library_dir + name) return first;
    return nullptr;
}

class PieceGraph {
public:
    PieceGraph() {
        for (Header* h = reader.header_list; h; h = h->next)
            for (AreaSegment* s : h->areas)
                if (s && !s->discarded) number_.emplace(s, number_.size());
        edges_.resize(number_.size());
        reached_.assign(number_.size(), false);
    }

    void add_edge(const AreaSegment* from, const AreaSegment* to) {
        auto a = number_.find(from), b = number_.find(to);
        if (a != number_.end() && b != number_.end()) edges_[a->second].push_back(b->second);
    }
    void add_both(const AreaSegment* a, const AreaSegment* b) {
        add_edge(a, b);
        add_edge(b, a);
    }
    void add_root(const AreaSegment* s) {
        auto it = number_.find(s);
        if (it != number_.end()) roots_.push_back(it->second);
    }

    // Depth first from the roots, with an explicit stack.
    void walk() {
        std::vector<std::size_t> pending = roots_;
        while (!pending.empty()) {
            const std::size_t n = pending.back();
            pending.pop_back();
            if (reached_[n]) continue;
            reached_[n] = true;
            for (std::size_t m : edges_[n])
                if (!reached_[m]) pending.push_back(m);
        }
    }

    bool reached(const AreaSegment* s) const {
        auto it = number_.find(s);
        return it == number_.end() || reached_[it->second];
    }

private:
    std::unordered_map<const AreaSegment*, std::size_t> number_;
    std::vector<std::vector<std::size_t>> edges_;
    std::vector<std::size_t> roots_;
    std::vector<bool> reached_;
};

AreaSegment* segment_of(const Header* h, uint32_t index) { return index < h->areas.size() ? h->areas[index] : nullptr; }

// The piece an item base leads to: a segment, or the piece that defines a
// symbol (none for an absolute or undefined one).
const AreaSegment* target_of(const PieceReference& r) {
    if (!r.symbol) return segment_of(r.header, r.index);
    if (r.index >= r.header->symbols.size()) return nullptr;
    const Symbol* s = r.header->symbols[r.index];
    if (!s || !(s->flags & S_DEFINED) || (s->flags & S_ABSOLUTE)) return nullptr;
    return s->segment;
}

void add_reference_edges(PieceGraph& graph) {
    for (const PieceReference& r : reachability.references) {
        const AreaSegment* from = segment_of(r.header, r.from);
        const AreaSegment* to = target_of(r);
        if (from && to) graph.add_edge(from, to);
    }
}

void add_rule_edges(PieceGraph& graph) {
    for (Area* area = area_table.area_list; area; area = area->next)
        for (AreaSegment* s = area->segments; s; s = s->next)
            if (s->continues && s->next) graph.add_edge(s, s->next);
    for (Header* h = reader.header_list; h; h = h->next) {
        std::vector<const AreaSegment*> idata, data;
        std::unordered_map<const std::string*, const AreaSegment*> group_member;
        for (const AreaSegment* s : h->areas) {
            if (!s || s->discarded) continue;
            if (s->area->name == "idata") idata.push_back(s);
            if (s->area->name == "data") data.push_back(s);
            if (s->group) {
                auto [first, is_new] = group_member.emplace(s->group, s);
                if (!is_new) graph.add_both(first->second, s);
            }
        }
        bool paired = idata.size() == data.size();
        for (std::size_t k = 0; paired && k < idata.size(); ++k) paired = idata[k]->size == data[k]->size;
        if (paired) {
            for (std::size_t k = 0; k < idata.size(); ++k) graph.add_both(idata[k], data[k]);
        } else {
            std::vector<const AreaSegment*> all = idata;
            all.insert(all.end(), data.begin(), data.end());
            for (std::size_t k = 1; k < all.size(); ++k) graph.add_both(all[0], all[k]);
        }
    }
}

void add_roots(PieceGraph& graph) {
    for (Area* area = area_table.area_list; area; area = area->next)
        if (kept_area(area))
            for (AreaSegment* s = area->segments; s; s = s->next) graph.add_root(s);
    if (const InputFile* startup = startup_input())
        for (Header* h = reader.header_list; h; h = h->next)
            if (h->file == startup)
                for (AreaSegment* s : h->areas)
                    if (s) graph.add_root(s);
    for (const std::string& name : settings.root_symbols) {
        const Symbol* s = find_symbol(name.c_str(), false);
        if (s && (s->flags & S_DEFINED) && !(s->flags & S_ABSOLUTE) && s->segment) graph.add_root(s->segment);
    }
}

// What the map calls a removed piece: its own name, else its first symbol.
std::string piece_name(const AreaSegment* s) {
    if (!s->piece_name.empty()) return s->piece_name;
    for (const Symbol* sym : s->header->symbols)
        if (sym && sym->segment == s && !(sym->flags & S_ABSOLUTE)) return sym->name;
    return std::string();
}

void note_removed_only_references(const PieceGraph& graph) {
    std::set<std::pair<const Header*, uint32_t>> kept, removed;
    for (const PieceReference& r : reachability.references) {
        const AreaSegment* from = segment_of(r.header, r.from);
        if (!r.symbol || !from) continue;
        (graph.reached(from) ? kept : removed).emplace(r.header, r.index);
    }
    for (const auto& slot : removed)
        if (!kept.contains(slot)) reachability.removed_only_references.insert(slot);
}

}  // namespace

bool only_removed_pieces_refer(const Header* header, std::size_t slot) {
    return reachability.removed_only_references.contains({header, static_cast<uint32_t>(slot)});
}

void record_piece_references(int kind) {
    Header* h = reader.current_header;
    if (!h) return;
    uint32_t leading = 0, from = 0;
    if (!scan_number(leading) || !scan_number(leading) || !scan_word(from)) return;
    while (line_has_more()) {
        uint32_t mode = 0, position = 0, index = 0, addend = 0;
        if (!scan_number(mode) || !scan_number(position) || !scan_word(index)) return;
        if (kind == 'R' && item_has_addend_word(mode) && !scan_word(addend)) return;
        reachability.references.push_back(PieceReference{h, from, index, (mode & R_SYMBOL) != 0});
    }
}

void add_root_references() {
    for (const std::string& name : settings.root_symbols) {
        auto* reference = new_record<LibrarySymbol>();
        reference->name = name;
        reference->kind = LIBSYM_REFERENCE;
        reference->next = library_search.object_references;
        library_search.object_references = reference;
    }
}

void remove_unreachable_pieces() {
    if (!settings.remove_unreachable) return;
    PieceGraph graph;
    add_reference_edges(graph);
    add_rule_edges(graph);
    add_roots(graph);
    graph.walk();
    note_removed_only_references(graph);
    for (Area* area = area_table.area_list; area; area = area->next) {
        for (AreaSegment* s = area->segments; s; s = s->next) {
            if (s->discarded || graph.reached(s)) continue;
            reachability.removed.push_back(RemovedPiece{s, s->size, piece_name(s)});
        }
    }
    // Marked only now: the names above look at the symbols' segments.
    for (RemovedPiece& piece : reachability.removed) {
        piece.segment->removed = true;
        piece.segment->size = 0;
    }
    for_each_symbol([](Symbol* s) {
        if (!s->segment || !s->segment->removed || (s->flags & S_ABSOLUTE)) return;
        s->segment = nullptr;
        s->value = 0;
        s->removed = true;
    });
}
