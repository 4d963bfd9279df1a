#pragma once
#ifndef QLINK_LAYER_LINK
#error "a header of the link core, included from a layer below it"
#endif
// The map file: the human-readable report of a link.
//
// It lists every area with its base, size and attributes and the symbols
// placed in it sorted by address, the input files with the modules taken from
// each, with -G the pieces dead-code removal dropped, the -d and base-address
// definitions, and any undefined symbols. All
// numbers are byte addresses except the symbols of the area "text", which are
// AVR word addresses (byte address / 2), because that is how AVR code is
// addressed by the instructions that reach it.

#include <cstdint>
#include <cstdio>

#include "link/output_files.h"

struct Area;
struct InputFile;

// What the map cannot learn from the link core: after a compression, where
// the created procedures start (a word address). The driver fills it in.
struct MapFacts {
    bool text_compressed = false;
    uint32_t created_procedures_start = 0;
};
extern MapFacts map_facts;

// The "mp" map is an output of the link like the HEX file: it appears under
// its name only when the whole link succeeds (commit_outputs).
extern OutputFile map_output;

// Writes the map with output_base and the extension. "mp" goes to map_output
// and, with -M, ends with the section "Memory Use" (the memory report); any other
// extension (the "mp2" picture before compression) is written and closed at
// once, whatever the link's outcome.
void write_map_file(InputFile* input_list, const char* extension);

// The whole map, written to an open stream.
void write_map(FILE* out, InputFile* input_list);

// One area block.
void write_map_area(FILE* out, Area* area);
