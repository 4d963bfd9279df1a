// The mapping of code addresses that the driver sets after a compression.

#include "link/code_mapping.h"

CodeMapping code_mapping;

uint32_t mapped_code_address(uint32_t byte_address) {
    return code_mapping.map_code_address ? code_mapping.map_code_address(byte_address) : byte_address;
}
