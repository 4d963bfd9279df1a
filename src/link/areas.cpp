// Areas: A lines, free-range lists and placement.
//
// Placement walks the areas in the order their names first appeared. An area
// with a base-address definition draws on its own ranges; a relocatable area
// without one shares the list of the relocatable area placed before it, so its
// segments follow that area's; the first such area gets the whole code space.
// Every relocatable area then gets the end symbol __<name>_end. "idata" (the
// initial values, in flash) and "data" (the RAM they are copied to) must each
// come from one range node and have the same size, so the start-up code can copy
// them as one block. A segment whose A line says that its code runs on into the
// next segment is placed together with it, and so are the pieces of one
// module's contribution (its kept pieces, each at its alignment, when
// dead-code removal dropped some); one of a group that an earlier module has
// linked already is left out (size 0, no definitions, no bytes), and so is a
// piece that dead-code removal dropped.

#include "link/areas.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_set>

#include "avr/object_lines.h"
#include "link/diagnostics.h"
#include "link/lexer.h"
#include "link/settings.h"
#include "link/symbols.h"
#include "util/failures.h"
#include "util/fatal.h"
#include "util/records.h"

AreaTable area_table;

namespace {
// A failed allocation stops the link at the fourth report.
constexpr int MAX_ALLOC_FAILURES = 3;
// Pages of a range above 64 KiB; the first EAGER_PAGES of a range are made at
// once (every code space up to 128 KiB, and the common cases above), the rest
// when the allocator reaches them.
constexpr uint64_t LARGE_PAGE = 0x20000;
constexpr uint64_t EAGER_PAGES = 2;
// The largest alignment an A line may ask for, as the importer keeps them.
constexpr uint32_t MAX_PIECE_ALIGN = 256;

bool is_empty(const AddressRange* r) { return r->hi < r->lo; }

// The node's first free address at the alignment (lo itself for 1).
uint64_t aligned_start(const AddressRange* r, uint32_t align) {
    return (uint64_t{r->lo} + align - 1) & ~uint64_t{align - 1};
}

// Whether size bytes fit the node from its first free address at the
// alignment on (a size of 0 still needs a non-empty node).
bool fits_node(const AddressRange* r, uint64_t size, uint32_t align) {
    const uint64_t start = aligned_start(r, align);
    return !is_empty(r) && start <= r->hi && uint64_t{r->hi} - start + 1 >= size;
}
}  // namespace

Area* find_area(const char* name) {
    for (Area* a = area_table.area_list; a; a = a->next)
        if (a->name == name) return a;
    return nullptr;
}

void find_or_add_area(const char* name) {
    std::string key(name, strnlen(name, MAX_NAME));
    AreaSegment* seg = new_record<AreaSegment>();
    seg->header = reader.current_header;
    Area* area = nullptr;
    Area** tail = &area_table.area_list;
    for (Area* a = area_table.area_list; a; a = a->next) {
        if (a->name == key) {
            area = a;
            break;
        }
        tail = &a->next;
    }
    if (area) {
        // From the last segment appended on: a module per A line would
        // otherwise walk every segment before it.
        AreaSegment** s = area->segments_tail ? &area->segments_tail->next : &area->segments;
        while (*s) s = &(*s)->next;
        *s = seg;
    } else {
        area = new_record<Area>();
        area->name = std::move(key);
        *tail = area;
        area->segments = seg;
    }
    area->segments_tail = seg;
    seg->area = area;
    area_table.current_area = area;
    area_table.current_segment = seg;
}

bool expect_number(char kind, const char* what) {
    const int c = peek_nonblank();
    if (c == 0 || c == ';') {
        emit_error("%c line cut short", kind);
        return false;
    }
    if (digit_value(c, reader.radix) < 0) {
        emit_error("%c line: %s expected", kind, what);
        return false;
    }
    return true;
}

namespace {
// A number of an A line. A missing one reads as 0 and a token in its place is
// passed over; only the first gap of a line is reported, and the line is still
// taken so that the module's later area indexes stay in step.
uint32_t area_line_number(bool& reported) {
    const int c = peek_nonblank();
    if (digit_value(c, reader.radix) >= 0) return parse_radix_number();
    if (!reported) expect_number('A', "number");
    reported = true;
    if (c != 0 && c != ';') skip_identifier(0);
    return 0;
}

// The segment belongs to a group (a COMDAT group of a GNU object): the first
// module that names the group links its segments, every later one is left
// out, with its definitions.
void join_group(AreaSegment* seg, bool& reported) {
    skip_identifier(0);  // the word "group"
    char name[MAX_NAME + 1];
    read_identifier(name, 0);
    if (name[0] == '\0') {
        if (!reported) emit_error("A line: group name expected");
        reported = true;
        return;
    }
    auto [first, is_new] = area_table.groups.emplace(name, reader.current_header);
    seg->group = &first->first;
    if (!is_new && first->second != reader.current_header) seg->discarded = true;
}

// The piece's name, for the map's list of removed pieces.
void read_piece_name(AreaSegment* seg, bool& reported) {
    skip_identifier(0);  // the word "piece"
    char name[MAX_NAME + 1];
    read_identifier(name, 0);
    if (name[0] == '\0') {
        if (!reported) emit_error("A line: piece name expected");
        reported = true;
        return;
    }
    seg->piece_name = name;
}

// The piece's alignment, which dead-code removal keeps when it moves pieces.
void read_alignment(AreaSegment* seg, bool& reported) {
    skip_identifier(0);  // the word "align"
    const int c = next_nonblank();
    unread_char(c);
    const uint32_t align = digit_value(c, reader.radix) >= 0 ? parse_radix_number() : 0;
    if (align == 0 || (align & (align - 1)) != 0 || align > MAX_PIECE_ALIGN) {
        if (!reported) emit_error("A line: alignment expected (a power of two up to %u)", MAX_PIECE_ALIGN);
        reported = true;
        return;
    }
    seg->align = align;
}

}  // namespace

void read_area_line() {
    char name[MAX_NAME + 1];
    read_identifier(name, 0);
    bool reported = false;
    if (name[0] == '\0') {
        emit_error("A line cut short");
        reported = true;
    }
    find_or_add_area(name);
    AreaSegment* seg = area_table.current_segment;
    Area* area = area_table.current_area;
    skip_identifier(0);
    seg->size = area_line_number(reported);
    skip_identifier(0);
    const bool area_is_new = area->segments == seg;
    uint32_t flags = area_line_number(reported);
    // The bits above the attributes belong to this segment alone.
    seg->continues = (flags & objfmt::SEGMENT_CONTINUES) != 0;
    seg->joins_next = (flags & objfmt::SEGMENT_JOINS_NEXT) != 0;
    if (flags & objfmt::SEGMENT_GROUP) join_group(seg, reported);
    if (flags & objfmt::SEGMENT_NAMED) read_piece_name(seg, reported);
    if (flags & objfmt::SEGMENT_ALIGNED) read_alignment(seg, reported);
    flags &= ~(objfmt::SEGMENT_CONTINUES | objfmt::SEGMENT_GROUP | objfmt::SEGMENT_JOINS_NEXT | objfmt::SEGMENT_NAMED |
               objfmt::SEGMENT_ALIGNED);
    if (area_is_new) {
        area->flags = static_cast<uint8_t>(flags);
    } else if (flags != 0 && flags != area->flags) {
        emit_error("conflicting flags in area '%s'", area->name.c_str());
    }
    if (seg->discarded) seg->size = 0;
    if (!reader.header_list || !reader.current_header) {
        emit_error("no header defined");
        fatal_exit(1);
    }
    Header* header = reader.current_header;
    if (header->areas.size() < static_cast<std::size_t>(std::max(header->area_count, 0))) {
        header->areas.push_back(seg);
        return;
    }
    emit_error("header area list overflow");
    fatal_exit(1);
}

void add_address_range(Area* area, uint32_t lo, uint32_t hi) {
    const uint64_t page = hi > 0xFFFF ? LARGE_PAGE : 0x10000;
    AddressRange** tail = &area->address_range;
    AddressRange* last_made = nullptr;
    while (*tail) tail = &(*tail)->next;
    const uint64_t first = lo / page, last = hi / page;
    for (uint64_t p = first; p <= last; ++p) {
        if (p - first == EAGER_PAGES) {
            // Only a range of more than one page gets here, so its pages
            // are LARGE_PAGE bytes.
            last_made->pending = true;
            last_made->pending_hi = hi;
            break;
        }
        AddressRange* r = new_record<AddressRange>();
        r->lo = p == first ? lo : static_cast<uint32_t>(p * page);
        r->hi = p == last ? hi : static_cast<uint32_t>(p * page + page - 1);
        r->page_of_previous = p != first;
        *tail = r;
        tail = &r->next;
        last_made = r;
    }
}

namespace {
// Makes the next page of node's range right behind it.
void make_next_page(AddressRange* node) {
    const uint64_t p = uint64_t{node->hi} / LARGE_PAGE + 1;
    const uint64_t last = node->pending_hi / LARGE_PAGE;
    AddressRange* r = new_record<AddressRange>();
    r->lo = static_cast<uint32_t>(p * LARGE_PAGE);
    r->hi = p == last ? node->pending_hi : static_cast<uint32_t>(p * LARGE_PAGE + LARGE_PAGE - 1);
    r->page_of_previous = true;
    if (p < last) {
        r->pending = true;
        r->pending_hi = node->pending_hi;
    }
    r->next = node->next;
    node->next = r;
    node->pending = false;
}
}  // namespace

uint32_t alloc_in_ranges(AddressRange* list, uint32_t size, const char* name) {
    return alloc_aligned_in_ranges(list, size, name, 1);
}

uint32_t alloc_aligned_in_ranges(AddressRange* list, uint32_t size, const char* name, uint32_t align) {
    if (!list) {
        emit_error("no space left in section '%s'", name);
        return 0;
    }
    AddressRange* node = list;
    while (node && !fits_node(node, size, align)) {
        // A page not made yet is empty and starts on a page boundary, so it
        // takes any segment that fits a page; a larger one fits none of them.
        if (node->pending && size <= LARGE_PAGE) make_next_page(node);
        node = node->next;
    }
    if (!node) {
        // What was wanted and what each range had left belong to the
        // message, not to untagged lines before it.
        std::string ranges;
        char part[80];
        for (AddressRange* r = list; r; r = r->next) {
            std::snprintf(part, sizeof part, "; lo %d hi %d size %d", static_cast<int>(r->lo), static_cast<int>(r->hi),
                          static_cast<int>(r->hi - r->lo + 1));
            ranges += part;
            if (r->pending) {
                // The pages not made yet, as one stretch.
                const uint32_t from = r->hi + 1;
                std::snprintf(part, sizeof part, "; lo %d hi %d size %d", static_cast<int>(from),
                              static_cast<int>(r->pending_hi), static_cast<int>(r->pending_hi - from + 1));
                ranges += part;
            }
        }
        emit_error("area '%s' not large enough (want size %d%s)", name, static_cast<int>(size), ranges.c_str());
        if (++area_table.alloc_failures > MAX_ALLOC_FAILURES) fatal_exit(1);
        return 0;
    }
    const bool block_area = std::strcmp(name, "idata") == 0 || std::strcmp(name, "data") == 0;
    if (!area_table.have_last_alloc || area_table.last_alloc_name != name) {
        area_table.last_alloc_name = name;
        area_table.have_last_alloc = true;
        area_table.last_alloc_node = block_area ? node : nullptr;
    } else if (area_table.last_alloc_node && area_table.last_alloc_node != node) {
        emit_error("area '%s' must be contiguous", name);
    }
    const uint32_t addr = static_cast<uint32_t>(aligned_start(node, align));
    node->lo = addr + size;
    node->used = true;
    return addr;
}

namespace {
// The first segment from s on that takes part in placement.
AreaSegment* next_placed(AreaSegment* s) {
    while (s && s->removed) s = s->next;
    return s;
}

// The segment that must follow s in the same block, or nullptr: the next one
// when s runs on into it; the module's next kept piece of the contribution
// when every piece from s to it joins the next.
AreaSegment* placed_with(const AreaSegment* s) {
    if (s->continues) return s->next;
    if (!s->joins_next) return nullptr;
    for (AreaSegment* t = s->next; t && t->header == s->header; t = t->next) {
        if (!t->removed) return t;
        if (!t->joins_next) return nullptr;
    }
    return nullptr;
}

// A run of segments drawn from the ranges as one block: code that runs on
// into the next segment needs that segment right behind it, and the pieces
// of one contribution stay together. With -G, whose removals move pieces,
// each piece of the block starts at its alignment (the block at the
// largest): without it the pieces lie where the module laid them out.
struct Block {
    AreaSegment* last = nullptr;
    uint64_t size = 0;
    uint32_t align = 1;
};

Block block_from(AreaSegment* s) {
    const bool aligned = settings.remove_unreachable;
    Block b;
    for (AreaSegment* t = s; t; t = placed_with(t)) {
        if (aligned) {
            b.size = (b.size + t->align - 1) & ~uint64_t{t->align - 1};
            b.align = std::max(b.align, t->align);
        }
        b.size += t->size;
        b.last = t;
    }
    return b;
}

// Whether every block of the area from first on fits the node, laid out as
// place_area_segments lays them out.
bool holds_area(const AddressRange* node, AreaSegment* first) {
    if (is_empty(node)) return false;
    uint64_t at = node->lo;
    for (AreaSegment* s = first; s;) {
        const Block b = block_from(s);
        at = ((at + b.align - 1) & ~uint64_t{b.align - 1}) + b.size;
        s = next_placed(b.last->next);
    }
    return at <= uint64_t{node->hi} + 1;
}

// The node that first fit gives a block, making pages as it goes.
AddressRange* first_fit(AddressRange* list, const Block& block) {
    AddressRange* node = list;
    while (node && !fits_node(node, block.size, block.align)) {
        if (node->pending && block.size <= LARGE_PAGE) make_next_page(node);
        node = node->next;
    }
    return node;
}

// The node where first fit puts the area's first block (first), when that
// node cannot hold the whole area; nullptr when it can or nothing is placed.
AddressRange* overflowing_first_node(const Area* area, AreaSegment*& first) {
    first = next_placed(area->segments);
    if (!first) return nullptr;
    AddressRange* node = first_fit(area->address_range, block_from(first));
    return node && !holds_area(node, first) ? node : nullptr;
}

// The compressor reads the text as one stretch of code. When an area before
// it in the same ranges went on into a later page and the text does not fit
// the rest of the page where first fit puts its first segment, the text
// would run from that page into the later one, around the other area's
// bytes: with -O it starts in the last page used so far instead.
AddressRange* ranges_for_text(const Area* area) {
    AddressRange* list = area->address_range;
    AreaSegment* first = nullptr;
    AddressRange* node = overflowing_first_node(area, first);
    if (!node) return list;
    AddressRange* last_used = nullptr;
    for (AddressRange* n = node->next; n; n = n->next)
        if (n->used) last_used = n;
    return last_used ? last_used : list;
}

// "idata" and "data" are copied by the start-up code as one block, so all
// their segments must come from one node. When the node that first fit gives
// the first block cannot hold the whole area but a later page of the same
// range can, the area starts on that page: a range cut at a page boundary
// would otherwise split the area ("must be contiguous") although the range
// has room for it. Separate ranges keep the report; and where the first node
// holds the whole area, placement is first fit's.
AddressRange* ranges_for_copied_area(const Area* area) {
    AddressRange* list = area->address_range;
    AreaSegment* first = nullptr;
    AddressRange* node = overflowing_first_node(area, first);
    if (!node) return list;
    for (AddressRange* n = node;;) {
        if (n->pending) make_next_page(n);
        n = n->next;
        if (!n || !n->page_of_previous) return list;
        if (holds_area(n, first)) return n;
    }
}

// Where an area's segments are drawn from: its ranges, or for these two
// cases a later node of them.
AddressRange* ranges_for_area(const Area* area) {
    if (area->name == "text" && settings.compress_requested) return ranges_for_text(area);
    if (area->name == "idata" || area->name == "data") return ranges_for_copied_area(area);
    return area->address_range;
}
}  // namespace

uint32_t place_area_segments(Area* area) {
    const uint32_t base = area->addr;
    if ((area->flags & AREA_PAG) && (base & 0xFF) != 0)
        emit_error("paged area '%s' boundary error", area->name.c_str());
    uint32_t end = 0;
    if (area->flags & AREA_OVR) {
        uint32_t largest = 0;
        for (AreaSegment* s = area->segments; s; s = s->next) {
            if (s->removed) continue;
            s->addr = base;
            if (s->size > largest) largest = s->size;
        }
        area->size = largest;
        end = base + largest;
    } else {
        uint32_t total = 0;
        const bool aligned = settings.remove_unreachable;
        AddressRange* ranges = ranges_for_area(area);
        for (AreaSegment* s = next_placed(area->segments); s;) {
            const Block block = block_from(s);
            AreaSegment* last = block.last;
            if (last->continues)
                emit_error("code of module '%s' runs on past the end of area '%s'",
                           last->header ? last->header->module_name.c_str() : "", area->name.c_str());
            const uint32_t addr =
                alloc_aligned_in_ranges(ranges, static_cast<uint32_t>(std::min<uint64_t>(block.size, UINT32_MAX)),
                                        area->name.c_str(), block.align);
            uint32_t at = addr;
            for (AreaSegment* t = s;; t = next_placed(t->next)) {
                if (aligned) at = (at + t->align - 1) & ~(t->align - 1);
                t->addr = at;
                at += t->size;
                total += t->size;
                if (t->addr + t->size > end) end = t->addr + t->size;
                if (t == last) break;
            }
            s = next_placed(last->next);
        }
        area->size = total;
    }
    if ((area->flags & AREA_PAG) && area->size > 256) emit_error("paged area '%s' length error", area->name.c_str());
    return end;
}

void link_areas() {
    Area* last_ap = nullptr;
    uint32_t idata_size = 0, data_size = 0;
    for (Area* area = area_table.area_list; area; area = area->next) {
        if (area->flags & AREA_ABS) {
            place_area_segments(area);
        } else {
            if (!(area->link_flags & AREA_BASED)) {
                if (!last_ap) {
                    add_address_range(area, 0, settings.flash_end);
                } else {
                    // The area before has no ranges when its only base range
                    // was invalid (already reported): this one has none
                    // either, and its placement says so.
                    area->address_range = last_ap->address_range;
                    if (area->address_range) {
                        if (area->name == "text") area->address_range->lo = (area->address_range->lo + 1) & ~1u;
                        area->addr = area->address_range->lo;
                    }
                }
            }
            const uint32_t end = place_area_segments(area);
            AreaSegment* marker = new_record<AreaSegment>();
            marker->area = area;
            marker->header = area->segments ? area->segments->header : nullptr;
            marker->addr = end;
            marker->next = area->segments;
            area->segments = marker;
            std::string end_name = "__" + area->name + "_end";
            Symbol* s = find_symbol(end_name.c_str(), true);
            s->value = 0;
            s->segment = marker;
            s->flags = S_DEFINED;
            last_ap = area;
        }
        if (area->name == "idata") idata_size = area->size;
        if (area->name == "data") data_size = area->size;
    }
    if (idata_size != data_size) {
        emit_error("idata area %d bytes not the same size as data area %d bytes!", static_cast<int>(idata_size),
                   static_cast<int>(data_size));
        fatal_exit(1);
    }
}

PlacementSnapshot save_placement() {
    PlacementSnapshot snapshot;
    snapshot.last_alloc_name = area_table.last_alloc_name;
    snapshot.have_last_alloc = area_table.have_last_alloc;
    snapshot.last_alloc_node = area_table.last_alloc_node;
    snapshot.alloc_failures = area_table.alloc_failures;
    // Areas share lists, and a list is saved once: the walk stays linear in
    // the nodes, however many areas share them.
    std::unordered_set<const AddressRange*> saved;
    for (Area* area = area_table.area_list; area; area = area->next) {
        snapshot.areas.push_back({area, area->segments, area->address_range, area->addr, area->size});
        for (AddressRange* r = area->address_range; r && saved.insert(r).second; r = r->next)
            snapshot.ranges.push_back({r, r->next, r->lo, r->hi, r->pending, r->pending_hi, r->used});
    }
    return snapshot;
}

void restore_placement(const PlacementSnapshot& snapshot) {
    for (const auto& saved : snapshot.areas) {
        saved.area->segments = saved.segments;
        saved.area->address_range = saved.address_range;
        saved.area->addr = saved.addr;
        saved.area->size = saved.size;
    }
    for (const auto& saved : snapshot.ranges) {
        saved.node->next = saved.next;
        saved.node->lo = saved.lo;
        saved.node->hi = saved.hi;
        saved.node->pending = saved.pending;
        saved.node->pending_hi = saved.pending_hi;
        saved.node->used = saved.used;
    }
    area_table.last_alloc_name = snapshot.last_alloc_name;
    area_table.have_last_alloc = snapshot.have_last_alloc;
    area_table.last_alloc_node = snapshot.last_alloc_node;
    area_table.alloc_failures = snapshot.alloc_failures;
}
