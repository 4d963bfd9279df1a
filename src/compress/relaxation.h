#pragma once
#ifndef QLINK_LAYER_COMPRESS
#error "a header of the compressor, included from a layer below it"
#endif
// Relaxation: long calls and jumps whose targets lie within relative reach
// become RCALL and RJMP.
//
// Each shortened instruction frees one word, which becomes a NOP marked as
// dropped; the NOP keeps every address in place until the new text is built,
// so the repeat search sees the short forms. The words are those of the load
// image: the short forms stand there from now on, whether or not the run goes
// on to compress.

#include "compress/disassembler.h"

void relax_long_branches(CodeSegment& text);
