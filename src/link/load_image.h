#pragma once
#ifndef QLINK_LAYER_LINK
#error "a header of the link core, included from a layer below it"
#endif
// The load image: the in-memory copy of the code space (flash).
//
// Pass two stores relocated text lines into it; the HEX writer and the Code
// Compressor read it. Next to each byte the image keeps a "used" flag, so that
// writers can skip memory nothing wrote and two modules writing different values
// to one code address are noticed. Indexes are byte addresses; an AVR word at
// word address W occupies bytes 2W (low) and 2W + 1 (high).

#include <cstdint>
#include <vector>

struct LoadImage {
    LoadImage* next = nullptr;  // always null: there is one image
    int id = 0;                 // the code image is 0
    uint32_t size = 0;
    std::vector<uint8_t> used;  // 1 where a text line stored a byte
    std::vector<uint8_t> data;
};

struct ImageList {
    LoadImage* images = nullptr;
};

extern ImageList image_list;

LoadImage* create_load_image(uint8_t fill, uint32_t size);
// The image with that id; reports and ends the link when there is none.
LoadImage* find_load_image(int id);
// Stores one relocated text line at address: count values with their keep
// flags; dropped values occupy no byte.
void store_text_line(int id, uint32_t address, const int32_t* values, const uint8_t* keep, int count);
