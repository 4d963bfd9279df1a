#pragma once
#ifndef QLINK_LAYER_LINK
#error "a header of the link core, included from a layer below it"
#endif
// The text debug file ("dbg") and the walk over the debug records that also
// feeds the COFF writer's symbols and line numbers.
//
// Every source of every area is written once: its directory (when it changed),
// its name, its structures, its functions with their blocks, line numbers and
// variables, and its statics and globals, all at final byte addresses.

#include <cstdint>

#include "link/debug_info.h"
#include "link/output_files.h"

// The debug file is an output of the link like the HEX file: it appears under
// its name only when the whole link succeeds.
extern OutputFile debug_output;

// Relocates the records and writes the debug file; with COFF output, drives
// the COFF writer's symbol and line operations for the same walk.
void write_debug_file();

// COFF symbol number of the structure with that tag, as far as it is known:
// the function's structs, then the file's, then (unless final) those of the
// earlier sources of the same path. -1 when none answers.
int32_t find_struct_tag(const char* tag, bool final);
