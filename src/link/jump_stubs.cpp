// Jump stubs for gs() references to code above 128 KiB: the extra read that
// collects the stub items, the placement rounds, the stub table and its JMPs.
//
// A stub is needed for every distinct target (a symbol or a segment, plus the
// addend) that lies at or above 128 KiB. The stubs' segment sits in front of
// the code, so growing it moves code up: a target above stays above, and one
// below may cross. The set of targets that need a stub therefore only grows
// from one placement to the next, and the rounds end when it stops growing.

#include "link/jump_stubs.h"

#include "avr/encodings.h"

#include <algorithm>

#include "link/areas.h"
#include "link/diagnostics.h"
#include "link/dispatch.h"
#include "link/lexer.h"
#include "link/line_reader.h"
#include "link/load_image.h"
#include "link/symbols.h"
#include "util/records.h"

JumpStubs jump_stubs;

namespace {

constexpr uint32_t REACH = avr::WORD_POINTER_REACH_BYTES;
constexpr const char* STUB_AREA = "stubs";

// A target as placement moves it: its base (a Symbol or an AreaSegment) and
// the addend.
struct StubKey {
    const void* base;
    bool symbol;
    uint32_t addend;
    bool operator<(const StubKey& other) const {
        return base != other.base ? std::less<const void*>()(base, other.base) : addend < other.addend;
    }
    bool operator==(const StubKey& other) const { return base == other.base && addend == other.addend; }
};

uint32_t key_address(const StubKey& key) {
    const uint32_t base = key.symbol ? symbol_value(static_cast<const Symbol*>(key.base))
                                     : static_cast<const AreaSegment*>(key.base)->addr;
    return base + key.addend;
}

// The keys of the references whose base the module has (pass two reports the others).
std::vector<StubKey> reference_keys() {
    std::vector<StubKey> keys;
    for (const StubReference& r : jump_stubs.references) {
        const Header* h = r.header;
        if (r.symbol) {
            if (r.index < h->symbols.size() && h->symbols[r.index])
                keys.push_back({h->symbols[r.index], true, r.addend});
        } else if (r.index < h->areas.size() && h->areas[r.index]) {
            keys.push_back({h->areas[r.index], false, r.addend});
        }
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

// Code above the reach of a word address: some flash area ends beyond it.
bool code_above_reach() {
    for (Area* area = area_table.area_list; area; area = area->next) {
        if (area->flags & (AREA_RAM | AREA_ABS) || area->name == "eeprom") continue;
        for (AreaSegment* s = area->segments; s; s = s->next)
            if (uint64_t{s->addr} + s->size > REACH) return true;
    }
    return false;
}

// The extra read: every R line's R_GS_STUB items, module by module.
void scan_references() {
    reset_reader();
    Header* header = nullptr;
    bool started = false;  // an input that grew an H line since pass one leaves header null from then on
    while (read_next_line()) {
        set_input(reader.line_buffer.c_str());
        switch (line_start_char()) {
            case 'H':
                header = started ? (header ? header->next : nullptr) : reader.header_list;
                started = true;
                break;
            case 'X': read_radix_line(16); break;
            case 'D': read_radix_line(10); break;
            case 'Q': read_radix_line(8); break;
            case 'R':
                if (header) scan_stub_items(header);
                break;
            default: break;
        }
    }
    close_reader();
}

}  // namespace

void place_jump_stubs(const PlacementSnapshot& before_placement) {
    jump_stubs.targets.clear();
    if (diagnostics.error_count != 0 || !code_above_reach()) return;
    scan_references();
    Area* area = find_area(STUB_AREA);
    if (jump_stubs.references.empty() || !area || !area->segments) return;  // pass two reports each reference

    const std::vector<StubKey> keys = reference_keys();
    std::vector<StubKey> stubbed;
    for (;;) {
        std::vector<StubKey> needed;
        for (const StubKey& key : keys)
            if (key_address(key) >= REACH) needed.push_back(key);
        std::vector<StubKey> grown;
        std::set_union(stubbed.begin(), stubbed.end(), needed.begin(), needed.end(), std::back_inserter(grown));
        if (grown.size() == stubbed.size()) break;
        stubbed = std::move(grown);
        if (!jump_stubs.segment) {
            // Behind the area's own segments (the end marker of the first
            // placement goes away with the restore).
            AreaSegment* last = area->segments;
            while (last->next) last = last->next;
            AreaSegment* segment = new_record<AreaSegment>();
            segment->area = area;
            segment->header = last->header;
            last->next = segment;
            jump_stubs.segment = segment;
        }
        jump_stubs.segment->size = static_cast<uint32_t>(stubbed.size() * JUMP_STUB_SIZE);
        restore_placement(before_placement);
        const int errors = diagnostics.error_count;
        link_areas();
        if (diagnostics.error_count != errors) break;  // reported once; the link fails
    }
    for (const StubKey& key : stubbed) jump_stubs.targets.push_back(key_address(key));
    std::sort(jump_stubs.targets.begin(), jump_stubs.targets.end());
    jump_stubs.targets.erase(std::unique(jump_stubs.targets.begin(), jump_stubs.targets.end()),
                             jump_stubs.targets.end());
}

void write_jump_stubs() {
    const AreaSegment* segment = jump_stubs.segment;
    if (!segment || jump_stubs.targets.empty()) return;
    // Two bases may name one address; a slot left over repeats the last stub.
    const uint32_t slots = segment->size / JUMP_STUB_SIZE;
    for (uint32_t i = 0; i < slots; ++i) {
        const uint32_t k = jump_stubs.targets[std::min<std::size_t>(i, jump_stubs.targets.size() - 1)] / 2;
        const uint16_t first = avr::long_first_word(avr::JMP, k);
        const uint16_t second = avr::long_second_word(k);
        const int32_t values[JUMP_STUB_SIZE] = {first & 0xFF, first >> 8, second & 0xFF, second >> 8};
        const uint8_t keep[JUMP_STUB_SIZE] = {1, 1, 1, 1};
        store_text_line(0, segment->addr + i * JUMP_STUB_SIZE, values, keep, JUMP_STUB_SIZE);
    }
}

uint32_t stub_item_address(uint32_t target, const char* name) {
    if (target < REACH) return target;
    const auto& targets = jump_stubs.targets;
    const auto it = std::lower_bound(targets.begin(), targets.end(), target);
    if (it == targets.end() || *it != target || !jump_stubs.segment) {
        emit_error("gs() reference to '%s' (%#x) beyond the first 128 KiB, and no jump stub for it (no area '%s')",
                   name, target, STUB_AREA);
        return target;
    }
    const uint32_t stub = jump_stubs.segment->addr + static_cast<uint32_t>(it - targets.begin()) * JUMP_STUB_SIZE;
    if (stub + JUMP_STUB_SIZE > REACH)
        emit_error("gs() reference to '%s' (%#x): its jump stub at %#x lies beyond the first 128 KiB", name, target,
                   stub);
    return stub;
}
