#pragma once
#ifndef QLINK_LAYER_LINK
#error "a header of the link core, included from a layer below it"
#endif
// The whole state of the link core, cleared at once.
//
// A link keeps its state in process-wide structs (one per subsystem), which
// is all one link per process needs. A test that runs several links, or parts
// of one, starts each from this clean state.

// Discards every staged output, frees every record and resets every struct of
// the link core to its initial value. Settings are reset too.
void reset_link_state();
