// The address mapping, the relinked text symbols and the rewritten image.

#include "compress/relinking.h"

#include <cstdio>
#include <vector>

#include "compress/compressor.h"
#include "compress/target_map.h"
#include "link/areas.h"
#include "link/load_image.h"
#include "link/settings.h"
#include "link/symbols.h"
#include "util/failures.h"

namespace {
// Carries the finished compression over to the symbols and the load image. map_code_address turns
// an old byte address into a word offset, asks the target map first and otherwise takes new_pc of
// the next surviving instruction; relink_text_symbols applies it to the symbols of the area.
// rewrite_image copies new_text into the image independently of that. compressor.state must be set
// and its new_text complete for all of this, and the mapping needs the target map too.
constexpr const char* MODULE = "optimize";
constexpr uint32_t END_OF_TEXT = 0xFFFFFFFFu;
}  // namespace

uint32_t map_code_address(uint32_t a) {
    const CompressorState* state = compressor.state;
    QLINK_CHECK(state && compressor.target_map);
    const CodeSegment& T = state->text;
    const CodeSegment& N = state->new_text;
    const uint32_t end = (N.start_pc + N.size) * 2;
    // Tested before the halving, since 0x7FFFFFFF would be refused as out of range.
    if (a == END_OF_TEXT) return end;
    const uint32_t w = a / 2;
    // The word just past the old text is accepted, so a symbol standing at its end can still be
    // mapped.
    if (w < T.start_pc || w > T.start_pc + T.size) {
        std::fputs("Internal Error - lookup target out of range.\n", stderr);
        compressor_abort();
    }
    uint32_t o = w - T.start_pc;
    int32_t n = 0;
    if (!find_target(int32_t(o), *compressor.target_map, &n)) {
        while (o < T.size && T.info[o].has(WI_DELETED | WI_PROC_CALL | WI_SECOND_WORD)) ++o;
        // Past the last kept instruction (or at the old end): after all the code.
        if (o >= T.size) return end;
        // With words 10 and 11 dropped and word 12 at new offset 8, byte address 20 gives 16 when
        // start_pc is 0.
        n = T.new_pc[o];
    }
    return (uint32_t(n) + T.start_pc) * 2;
}

void relink_text_symbols() {
    Area* rp = find_area("text");
    if (!rp) internal_check_failed("rp", MODULE, __LINE__);
    const CompressorState* state = compressor.state;
    QLINK_CHECK(state);
    rp->size = state->new_text.size * 2;
    // Every new address is computed from the old ones before any is stored.
    std::vector<std::pair<Symbol*, uint32_t>> moved;
    for_each_symbol([&](Symbol* s) {
        if (!s->segment || s->segment->area != rp) return;
        moved.emplace_back(s,
                           s->name == "__text_end" ? map_code_address(END_OF_TEXT) : map_code_address(symbol_value(s)));
    });
    for (auto& [symbol, address] : moved) set_relinked_value(symbol, address);
}

void rewrite_image() {
    LoadImage* image = find_load_image(0);
    const CompressorState* state = compressor.state;
    QLINK_CHECK(image && state);
    const CodeSegment& T = state->text;
    const CodeSegment& N = state->new_text;
    const uint64_t old_first = uint64_t(T.start_pc) * 2, old_end = old_first + uint64_t(T.size) * 2;
    const uint64_t new_first = uint64_t(N.start_pc) * 2, new_end = new_first + uint64_t(N.size) * 2;
    QLINK_CHECK(old_end <= image->data.size() && new_end <= image->data.size());
    // Clearing comes first so that the tail left by a shorter text is unused fill: from 100 words
    // down to 80, that is bytes 160 to 199 past the start.
    for (uint64_t b = old_first; b < old_end; ++b) {
        image->used[b] = 0;
        image->data[b] = settings.fill_byte;
    }
    for (uint32_t i = 0; i < N.size; ++i) {
        const uint16_t word = N.code[i];
        const uint64_t at = new_first + 2 * uint64_t(i);
        image->used[at] = 1;
        image->used[at + 1] = 1;
        image->data[at] = uint8_t(word & 0xFF);
        image->data[at + 1] = uint8_t(word >> 8);
    }
}
