#pragma once
#ifndef QLINK_LAYER_COMPRESS
#error "a header of the compressor, included from a layer below it"
#endif
// The code addresses that pass two recorded outside the text, the vectors and
// the function-address table (link/code_address_table.h), followed through
// the compression: words and immediates of code word addresses, the
// RJMP/RCALL and JMP/CALL instructions of jump tables in other areas, and the
// jump stubs of gs() references above 128 KiB.
//
// Before the search each recorded target inside the text is marked like a
// function-table entry, so it stays addressable and keeps its exact place;
// each recorded LDI in the text is excluded from abstraction, so it stays
// where it can be patched. After relinking every site is rewritten with the
// moved address. A site that can no longer be rewritten (a record already
// written to the EEPROM file) makes the compressor decline.

#include <vector>

#include "compress/disassembler.h"
#include "link/code_address_table.h"

// The recorded sites and the jump stubs that the link made for gs()
// references above 128 KiB (each a JMP with its whole address).
std::vector<CodeAddressSite> code_address_sites();

// False, after a warning, when some site with a target inside the text
// cannot be patched after compression.
bool code_address_sites_patchable(const CodeSegment& text);

void mark_code_address_sites(CodeSegment& text);

// Marks the moved targets in the new text (for its listing); `text` is the old text.
void mark_code_address_targets(const CodeSegment& text, CodeSegment& new_text);

// Rewrites every site whose target lay in the old text; after relink_text_symbols
// and rewrite_image.
void patch_code_address_sites();
