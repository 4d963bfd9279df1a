#pragma once
#ifndef QLINK_LAYER_COMPRESS
#error "a header of the compressor, included from a layer below it"
#endif
// Re-encoding the control transfers of the text for the new text.
//
// Each function writes the instruction at old offset i of the text to offset
// newi of the new text, aimed at where its target moved. Relative transfers
// keep the low bits of their displacement (on an 8 KB device the 12-bit field
// wraps around the whole memory); absolute ones receive all 22 address bits
// (see long_first_word_for), so a target that moves across a 64 K-word
// boundary stays reached.

#include <cstdint>

#include "compress/compressor.h"

// RCALL, RJMP.
void reencode_relative(const CodeSegment& text, CodeSegment& new_text, const TargetMap& map, uint32_t i, uint32_t newi);
// The first word of a JMP/CALL aimed at new_target (absolute word address)
// whose decoded target was old_target: all address bits when the stored bits
// above bit 15 show old_target, else (the decoder's high-memory rules guessed
// bits the instruction does not hold) those bits stay, as they were linked.
uint16_t long_first_word_for(uint16_t first, uint32_t old_target, uint32_t new_target);

// CALL, JMP.
void reencode_absolute(const CodeSegment& text, CodeSegment& new_text, const TargetMap& map, uint32_t i, uint32_t newi);
// Conditional branches.
void reencode_branch(const CodeSegment& text, CodeSegment& new_text, const TargetMap& map, uint32_t i, uint32_t newi);
// A CALL at offset b of the procedure block, written to offset newb of the new text.
void reencode_proc_call(const CodeSegment& text, const CodeSegment& miniprocs, CodeSegment& new_text,
                        const TargetMap& map, uint32_t b, uint32_t newb);
