// 16- and 32-bit (and a little 64-bit) integer arithmetic: multiplication,
// division and modulo come from the compiler's support library. The operands
// are volatile so that nothing is folded at compile time.
#include <stdint.h>

#include "uart.h"

// Runs integer operations on volatile operands, prints each group of results, then folds further
// products and quotients into one 32-bit value that is printed and determines the exit status.
static volatile int16_t s16[] = {1234, -567, 32767, -32768, 7, -1};
static volatile uint16_t u16[] = {65535, 1000, 255, 40000, 3};
// The minimum is written as a subtraction because 2147483648 does not fit a 32-bit long.
static volatile int32_t s32[] = {123456789L, -987654L, 2147483647L, -2147483647L - 1, 97L};
static volatile uint32_t u32[] = {4294967295UL, 3000000000UL, 65536UL, 12345UL};
static volatile uint8_t shift = 13;
static volatile uint64_t u64a = 0x123456789ABCDEFULL;
static volatile uint64_t u64b = 1000003ULL;

static uint32_t mix = 0;
// Rotating left by 5 before the XOR makes the order of the folded values matter.
static void fold(uint32_t v) { mix = (mix << 5) ^ (mix >> 27) ^ v; }

int main(void) {
    uart_init();
    int16_t a = s16[0], b = s16[1];
    printf("s16: %d %d %d %d\n", a * b, a / b, a % b, s16[2] / s16[4]);
    printf("s16 edge: %d %d %d\n", s16[3] / s16[4], s16[3] % s16[4], s16[2] * s16[5]);
    uint16_t c = u16[0], d = u16[1];
    printf("u16: %u %u %u %u\n", c * d, c / d, c % d, u16[3] / u16[4]);
    int32_t e = s32[0], f = s32[1];
    printf("s32: %ld %ld %ld %ld\n", (long)(e * 3), (long)(e / f), (long)(e % f), (long)(s32[2] / s32[4]));
    printf("s32 edge: %ld %ld\n", (long)(s32[3] / 2), (long)(s32[3] % s32[4]));
    uint32_t g = u32[0], h = u32[1];
    printf("u32: %lu %lu %lu %lu\n", (unsigned long)(g / h), (unsigned long)(g % h), (unsigned long)(u32[2] * u32[3]),
           (unsigned long)(h / u32[3]));
    printf("shifts: %lx %lx %ld\n", (unsigned long)(g >> shift), (unsigned long)(u32[3] << shift),
           (long)(s32[1] >> shift));
    uint64_t q = u64a / u64b, r = u64a % u64b;
    // The quotient is printed as two 32-bit halves, the lower one padded to keep its leading
    // zeros; the remainder is below 1000003 and fits in one.
    printf("u64: %lx%08lx %lu\n", (unsigned long)(q >> 32), (unsigned long)q, (unsigned long)r);
    for (uint8_t i = 0; i < 5; ++i) {
        fold((uint32_t)(s32[i] * (int32_t)s16[i % 6]));
        // The OR keeps the divisor odd and so never zero: 1000 becomes 1001.
        fold(u32[i % 4] / (uint32_t)(u16[i] | 1));
    }
    printf("mix=%08lx\n", (unsigned long)mix);
    return (uint8_t)(mix % 199);
}
