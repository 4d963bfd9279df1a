#pragma once
#ifndef QLINK_LAYER_COMPRESS
#error "a header of the compressor, included from a layer below it"
#endif
// The new text: the kept instructions of the text, every control transfer
// redirected, followed by the procedure block.

#include "compress/compressor.h"
#include "compress/occurrences.h"

// Runs place_calls and writes the new text into `new_text`. False when the
// calls could not be placed (nothing was written then).
bool build_new_text(CodeSegment& text, CodeSegment& miniprocs, const OccurrenceList& occurrences, TargetMap& map,
                    CodeSegment& new_text);
