// The flash tables of the farflash program.
#pragma once

#include <avr/pgmspace.h>
#include <stdint.h>

// Element counts that the declarations, the table definitions and main's checksum loops share;
// both fit a uint16_t index.
#define BIG 30000U
#define SMALL 10000U

extern const uint8_t table_a[BIG] PROGMEM;
extern const uint8_t table_b[BIG] PROGMEM;
extern const uint8_t table_c[BIG] PROGMEM;
extern const uint8_t table_d[BIG] PROGMEM;
extern const uint8_t table_e[BIG] PROGMEM;
extern const uint8_t table_f[SMALL] PROGMEM;
