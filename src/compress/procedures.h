#pragma once
#ifndef QLINK_LAYER_COMPRESS
#error "a header of the compressor, included from a layer below it"
#endif
// The procedure block: one created procedure per chosen repeat, a copy of its
// occurrence at the smallest position followed by RET, in the order of the
// repeat list (largest weight first).

#include "compress/disassembler.h"
#include "compress/selection.h"

constexpr uint16_t RET_INSTRUCTION = 0x9508;

// `miniprocs`, with start_pc 0 until the calls are placed. Fills each
// repeat's proc_offset; target holds, for each copied CALL, its old target.
void build_procedures(const CodeSegment& text, RepeatList& repeats, CodeSegment& miniprocs);
