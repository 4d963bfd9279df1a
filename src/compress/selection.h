#pragma once
#ifndef QLINK_LAYER_COMPRESS
#error "a header of the compressor, included from a layer below it"
#endif
// The selection: which occurrences of the repeated sequences are moved into
// procedures.
//
// Repeats are taken by the number of words they cover, largest first; an
// occurrence is accepted when its words may be moved into a procedure and
// none of them was claimed by an occurrence accepted before. Repeats of
// equal weight keep the repeat table's iteration order (a stable sort), so
// the choice is the same from run to run.

#include <cstdint>
#include <vector>

#include "compress/disassembler.h"
#include "compress/repeat_table.h"

struct Repeat {
    uint32_t start = 0;   // smallest remaining position
    uint32_t length = 0;  // words
    int32_t count = 0;    // remaining positions
    std::vector<uint32_t> positions;
    int32_t weight = 0;        // count * length when the list was made
    uint32_t proc_offset = 0;  // where its procedure starts in the procedure block
};

using RepeatList = std::vector<Repeat>;

// Fills `repeats` from the repeat table and selects the occurrences. False
// (with `repeats` empty) when no repeat keeps two or more occurrences.
bool select_repeats(CodeSegment& text, const RepeatTable& table, RepeatList& repeats);

// Whether the words s..e (indexes into the text, e included) may be moved
// into a procedure.
bool sequence_allowed(CodeSegment& text, uint32_t s, uint32_t e);

// How many inner branch targets one test may set aside.
constexpr int MAX_SET_ASIDE = 10;
