#pragma once
// The code image that pass two fills.

#include <cstdint>

void create_load_image(uint8_t fill, uint32_t size);
