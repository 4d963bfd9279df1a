// The big tables and the far code of the bigflash program.
#pragma once

#include <avr/pgmspace.h>
#include <stdint.h>

#define TABLE_SIZE 30000U

extern const uint8_t table_a[TABLE_SIZE] PROGMEM;
extern const uint8_t table_b[TABLE_SIZE] PROGMEM;
extern const uint8_t table_c[TABLE_SIZE] PROGMEM;

uint16_t checksum(uint_farptr_t table, uint16_t size);
int16_t transform(uint8_t op, int16_t x);
