// Flash tables of the progmem program.
#pragma once

#include <avr/pgmspace.h>
#include <stdint.h>

// Declares tables that live in flash, so readers must copy or fetch elements with pgm_read or _P
// functions.
struct Point {
    int16_t x;
    int16_t y;
    char label[4];
};

extern const uint8_t squares[16] PROGMEM;
extern const uint16_t powers[8] PROGMEM;
extern const uint32_t big[4] PROGMEM;
extern const float halves[4] PROGMEM;
extern PGM_P const names[3] PROGMEM;
extern const struct Point points[3] PROGMEM;
