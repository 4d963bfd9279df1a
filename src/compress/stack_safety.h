#pragma once
#ifndef QLINK_LAYER_COMPRESS
#error "a header of the compressor, included from a layer below it"
#endif
// What a created procedure must not hold in code that uses the hardware
// stack for more than return addresses.
//
// Inside a created procedure the stack pointer lies one return address lower
// than at the occurrence it replaces. Code compiled by GNU tools reads and
// writes the stack pointer to make and drop frames, and passes arguments on
// the stack that the callee finds above its return address; moved into a
// procedure, such code would see the wrong stack. So, before the repeat
// search, these are excluded from every abstracted sequence:
// - IN and OUT of SPL/SPH and LDS/STS of their data addresses;
// - ICALL and EICALL, whose callee is not known;
// - every CALL whose callee, or code it jumps or branches to before it
//   returns, looks at the stack pointer or leaves through IJMP/EIJMP or
//   outside the text (such a callee may read arguments from the stack).
// Code that uses none of this is searched as before.

#include "compress/disassembler.h"

void mark_stack_sensitive(CodeSegment& text);

// Whether the instruction word (with its second word) reads or writes the stack pointer.
bool accesses_stack_pointer(uint16_t word, uint16_t second_word, bool two_words);
