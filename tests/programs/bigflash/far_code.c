// Code that ends up above 64 KiB: called directly, through a function
// pointer table, and with a jump table inside.
#include "bigflash.h"

uint16_t checksum(uint_farptr_t table, uint16_t size) {
    uint16_t sum = 0;
    for (uint16_t i = 0; i < size; ++i) sum = (uint16_t)((sum << 1) | (sum >> 15)) ^ pgm_read_byte_far(table + i);
    return sum;
}

int16_t transform(uint8_t op, int16_t x) {
    switch (op) {
    case 0: return x + 3;
    case 1: return x * 5;
    case 2: return x - 11;
    case 3: return x / 3;
    case 4: return x << 2;
    case 5: return -x;
    case 6: return x ^ 0x0F0F;
    case 7: return x % 13;
    case 8: return 77;
    default: return 0;
    }
}
