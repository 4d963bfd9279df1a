#pragma once
#ifndef QLINK_LAYER_COMPRESS
#error "a header of the compressor, included from a layer below it"
#endif
// Relinking after compression: the symbols of the area "text" move to where
// their code now lies, the area shrinks, and the load image receives the new
// text. Everything here works on byte addresses, as symbols and the image do.

#include <cstdint>

// The byte address after compression of the byte address a of the old text; 0xFFFFFFFF
// gives the first byte after the new text. A control-flow target moves exactly
// as the rewriting moved it; any other address moves to the next instruction
// that survived as itself. An address outside the old text abandons the run.
uint32_t map_code_address(uint32_t a);

void relink_text_symbols();
void rewrite_image();
