#pragma once
#ifndef QLINK_LAYER_COMPRESS
#error "a header of the compressor, included from a layer below it"
#endif
// The occurrences and the calls that replace them.
//
// Every kept position of every repeat with two or more becomes an
// Occurrence. Placing the calls marks each occurrence's first call_width
// words as the call and the rest as dropped, computes every instruction's
// offset in the new text, moves the target map along, and writes the calls
// into the text.

#include <cstdint>
#include <vector>

#include "compress/compressor.h"
#include "compress/selection.h"

struct Occurrence {
    uint32_t pos = 0;          // offset of the occurrence in the text
    uint32_t length = 0;       // words
    uint32_t proc_offset = 0;  // offset of its procedure in the procedure block
};

using OccurrenceList = std::vector<Occurrence>;

// Sorted by pos; releases the repeat list.
OccurrenceList build_occurrences(RepeatList& repeats);

// Places the calls and makes the new text segment (its size, start and
// arrays; build_new_text fills it). False, with a warning and nothing
// written, when an inserted RCALL could not reach its procedure.
bool place_calls(CodeSegment& text, CodeSegment& miniprocs, const OccurrenceList& occurrences, TargetMap& map,
                 CodeSegment& new_text);

// The words of the instruction at offset i that lie in the text: a two-word
// instruction at its last word (data that looks like one) keeps only that word.
uint32_t words_in_text(const CodeSegment& text, uint32_t i);

// Writes a call at offset pos of the segment's code: from the word address
// `from` to the word address `target` (CALL or RCALL by call_width).
void emit_call(CodeSegment& segment, uint32_t pos, uint32_t from, uint32_t target);
