#pragma once
#ifndef QLINK_LAYER_COMPRESS
#error "a header of the compressor, included from a layer below it"
#endif
// Redirecting the interrupt vectors and the function-address table to the
// new text. Both lie in the load image, so their words change there directly.

#include "compress/compressor.h"

void rewrite_entries(CodeSegment& vectors, CodeSegment& func_lit, const CodeSegment& new_text, const TargetMap& map);
