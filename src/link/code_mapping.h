#pragma once
#ifndef QLINK_LAYER_LINK
#error "a header of the link core, included from a layer below it"
#endif
// Where code moved after a compression, for the writers of the link core.
//
// The Code Compressor lives in a layer above the link core, so the writers
// that must follow the moved code (debug file, COFF) cannot call it. The
// driver hands them the compressor's map_code_address here once a
// compression has been accepted; until then code addresses stay as linked.

#include <cstdint>

using CodeAddressMap = uint32_t (*)(uint32_t byte_address);

struct CodeMapping {
    CodeAddressMap map_code_address = nullptr;  // null: nothing moved
};

extern CodeMapping code_mapping;

// The byte address after compression (the address itself when nothing moved).
// With a mapping, 0xFFFFFFFF asks for the first byte after the compressed text.
uint32_t mapped_code_address(uint32_t byte_address);
