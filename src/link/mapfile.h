#pragma once
// The map file: the human-readable report of a link.
//
// It lists every area with its base, size and attributes and the symbols
// placed in it sorted by address, the input files with the modules taken from
// each, the -d and base-address definitions, and any undefined symbols. All
// numbers are byte addresses except the symbols of the area "text", which are
// AVR word addresses (byte address / 2), because that is how AVR code is
// addressed by the instructions that reach it.

#include <cstdio>

#include "link/lksubs.h"

struct Area;
struct InputFile;

// The "mp" map is an output of the link like the HEX file: it appears under
// its name only when the whole link succeeds (commit_outputs).
extern OutputFile map_output;

// Writes the map with output_base and the extension. "mp" goes to map_output;
// any other extension (the "mp2" picture before compression) is written and
// closed at once, whatever the link's outcome.
void write_map_file(InputFile* input_list, const char* extension);

// The whole map, written to an open stream.
void write_map(FILE* stream, InputFile* input_list);

// One area block.
void write_map_area(FILE* stream, Area* area);
