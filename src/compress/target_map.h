#pragma once
#ifndef QLINK_LAYER_COMPRESS
#error "a header of the compressor, included from a layer below it"
#endif
// The target map: where every control-flow target of the text moves.
//
// Every word that a transfer, a vector, a function address or a recorded code
// address names is a target. The map is taken once, after relaxation and
// before the repeat selection touches any mark, with each target's old offset;
// placing the calls fills in the new offsets. Rewriting and relinking look
// targets up here, so a target keeps its exact place in the moved code.

#include <cstdint>

#include "compress/compressor.h"

TargetMap* build_target_map(const CodeSegment& text);

// The new offset of the target at old offset o, when the map holds it.
bool find_target(int32_t o, const TargetMap& map, int32_t* new_offset);

// The new offset of the target at old offset o. One the map does not hold is
// an internal error: loud, it is reported and abandons the run (with -D the
// lookup gives 0 and the run goes on to the end, where it is abandoned, so a
// diagnostic run shows every such target); quiet, it gives 0.
int32_t lookup_target(int32_t o, const TargetMap& map, bool quiet = false);
