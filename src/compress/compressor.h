#pragma once
#ifndef QLINK_LAYER_COMPRESS
#error "a header of the compressor, included from a layer below it"
#endif
// The Code Compressor's driver.
//
// After a normal link the compressor shrinks the program by procedural
// abstraction: word sequences that occur several times in the area "text" are
// moved once into a created procedure ending in RET, and every occurrence
// becomes a call to it. Before anything can move, every control-flow target of
// the text must be known: transfers inside the text, interrupt vectors and the
// function-address table of indirect calls all name words that must stay
// addressable. This module checks that the link has what the compressor needs,
// builds the segments over the load image, runs the analysis steps in order and
// hands the result back to the link driver.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "compress/disassembler.h"

struct CompressorState {
    CodeSegment vectors;   // the area "vector"
    CodeSegment func_lit;  // the function-address table; only code, info and target
    CodeSegment text;      // "__text_start" to "__text_end"
    CodeSegment new_text;  // the compressed text, set when a run succeeds
    uint32_t procs_start = 0;
};

// Where every control-flow target of the text moved: filled by the rewriting
// steps, sorted by old_offset.
struct TargetMapEntry {
    int32_t old_offset = 0;
    int32_t new_offset = 0;
};
struct TargetMap {
    std::vector<TargetMapEntry> entries;
};

// The compressor run's non-local exit; the link driver catches it.
struct CompressorAbort {};

struct FileCloser {
    void operator()(FILE* f) const {
        if (f) std::fclose(f);
    }
};

struct CompressorGlobals {
    int call_width = 1;       // words of a vector entry and of an inserted call
    bool compressed = false;  // the driver accepted a run that saved words
    CompressorState* state = nullptr;
    TargetMap* target_map = nullptr;                 // of the last run that compressed
    bool missing_target = false;                     // a diagnostic run met a target the map lacks
    std::unique_ptr<FILE, FileCloser> mini_listing;  // ".mini", open to the end of the process
};

extern CompressorGlobals compressor;

// The state over the linked program, or null when the link lacks the area
// "vector" or one of the text and function-table symbols, or (after a
// warning) when the device has the reduced core or the text does not begin
// and end on a word boundary.
CompressorState* compressor_setup();

// Runs the compressor. Returns the target map when the text was compressed,
// else null; *saving receives the words saved (0 when none).
TargetMap* compressor_run(CompressorState* state, const char* output_base, int32_t* saving);

// Abandons the run; resumes the driver where it called compressor_run.
[[noreturn]] void compressor_abort();

// Chooses call_width from the first vector word (JMP vectors: 2 words).
void select_call_width(const CodeSegment& vectors);

void mark_entry_targets(CodeSegment& vectors, CodeSegment& func_lit, CodeSegment& text);
void mark_regions(CodeSegment& text);

// Pass two leaves every deferred RJMP/RCALL as a bare JMP/CALL opcode; the
// decoder folds those it meets in the vectors and the text. This folds the rest
// (other code areas such as jump tables, or every one when the compressor did
// not run), so the image never keeps a placeholder.
void restore_deferred_jumps();

bool is_compressed();
// procs_start of the state: the word address of the first created procedure.
uint32_t procedures_start();

// Clears the compressor's and the decoder's process-wide state.
void reset_compressor_state();
