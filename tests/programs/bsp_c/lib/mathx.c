// Integer arithmetic for code without floating point.
#include "bsp.h"

// Offers small integer helpers without shared state; lcm16 builds on gcd16, and isqrt32 finds the
// rounded-down root one binary digit at a time, so 10 gives 3.
uint16_t isqrt32(uint32_t v) {
    uint32_t root = 0, bit = 1ul << 30;
    while (bit > v) bit >>= 2;
    while (bit) {
        if (v >= root + bit) {
            v -= root + bit;
            root = (root >> 1) + bit;
        } else {
            root >>= 1;
        }
        bit >>= 2;
    }
    return (uint16_t)root;
}

uint32_t ipow(uint16_t base, uint8_t exp) {
    uint32_t r = 1;
    while (exp--) r *= base;
    return r;
}

uint16_t gcd16(uint16_t a, uint16_t b) {
    while (b) {
        uint16_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// Dividing before multiplying keeps the result within 32 bits, and the zero test avoids dividing
// by gcd16(0, 0), which is 0.
uint32_t lcm16(uint16_t a, uint16_t b) { return a && b ? (uint32_t)a / gcd16(a, b) * b : 0; }

int16_t clamp16(int16_t v, int16_t lo, int16_t hi) { return v < lo ? lo : v > hi ? hi : v; }

int32_t map_range(int32_t v, int32_t in_lo, int32_t in_hi, int32_t out_lo, int32_t out_hi) {
    return (v - in_lo) * (out_hi - out_lo) / (in_hi - in_lo) + out_lo;
}

// Values carry 8 fraction bits, so 256 stands for 1: 384 * 512 >> 8 = 768, that is 1.5 * 2 = 3.
int16_t fixed_mul(int16_t a, int16_t b) { return (int16_t)(((int32_t)a * b) >> 8); }

int16_t fixed_div(int16_t a, int16_t b) { return b ? (int16_t)(((int32_t)a << 8) / b) : 0; }

uint8_t bit_count(uint16_t v) {
    uint8_t n = 0;
    for (; v; v &= v - 1) ++n;
    return n;
}

uint16_t bit_reverse16(uint16_t v) {
    uint16_t r = 0;
    for (uint8_t i = 0; i < 16; ++i, v >>= 1) r = (uint16_t)(r << 1 | (v & 1));
    return r;
}

int16_t median3(int16_t a, int16_t b, int16_t c) {
    if (a > b) {
        int16_t t = a;
        a = b;
        b = t;
    }
    // After the swap a <= b, so c clamped to that range is the median.
    return c < a ? a : c > b ? b : c;
}
