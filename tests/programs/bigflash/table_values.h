// The generator of the bigflash tables: each entry is a simple function of
// its index, so that the checksums the program prints can be computed
// independently.
#pragma once

#define V(t, i) (uint8_t)(((uint32_t)(i) * (t) + ((uint32_t)(i) >> 8)) & 0xFF)
#define R10(t, i) V(t, i), V(t, i + 1), V(t, i + 2), V(t, i + 3), V(t, i + 4), V(t, i + 5), V(t, i + 6), V(t, i + 7), \
    V(t, i + 8), V(t, i + 9)
#define R100(t, i) R10(t, i), R10(t, i + 10), R10(t, i + 20), R10(t, i + 30), R10(t, i + 40), R10(t, i + 50), \
    R10(t, i + 60), R10(t, i + 70), R10(t, i + 80), R10(t, i + 90)
#define R1000(t, i) R100(t, i), R100(t, i + 100), R100(t, i + 200), R100(t, i + 300), R100(t, i + 400), \
    R100(t, i + 500), R100(t, i + 600), R100(t, i + 700), R100(t, i + 800), R100(t, i + 900)
#define R10000(t, i) R1000(t, i), R1000(t, i + 1000), R1000(t, i + 2000), R1000(t, i + 3000), R1000(t, i + 4000), \
    R1000(t, i + 5000), R1000(t, i + 6000), R1000(t, i + 7000), R1000(t, i + 8000), R1000(t, i + 9000)
#define R30000(t) R10000(t, 0), R10000(t, 10000), R10000(t, 20000)

