// A switch dense enough to become a jump table (a table of code addresses
// read by the library's table-jump helper), next to a sparse one that stays
// a chain of comparisons.
#include <stdint.h>

#include "uart.h"

int16_t dense(uint8_t op, int16_t x) __attribute__((noinline));
int16_t dense(uint8_t op, int16_t x) {
    switch (op) {
    case 0: return x + 1;
    case 1: return x - 1;
    case 2: return x * 2;
    case 3: return x / 2;
    case 4: return x * x;
    case 5: return -x;
    case 6: return x ^ 0x55;
    case 7: return x | 0x100;
    case 8: return x & 0x0F;
    case 9: return x << 3;
    case 10: return x >> 2;
    case 11: return x % 7;
    case 12: return 1000 - x;
    case 13: return x * 3 + 1;
    case 14: return x + 100;
    case 15: return x - 100;
    case 16: return 42;
    case 17: return x * 10;
    case 18: return x / 10;
    case 19: return ~x;
    default: return -1;
    }
}

int16_t sparse(int16_t key) __attribute__((noinline));
int16_t sparse(int16_t key) {
    switch (key) {
    case -500: return 1;
    case 3: return 2;
    case 1000: return 3;
    case 20000: return 4;
    default: return 0;
    }
}

int main(void) {
    uart_init();
    int16_t sum = 0;
    for (uint8_t op = 0; op < 22; ++op) {
        int16_t r = dense(op, 37);
        printf("%u:%d%c", op, r, op % 6 == 5 ? '\n' : ' ');
        sum += r;
    }
    printf("\nsum=%d\n", sum);
    static const int16_t keys[] = {-500, 3, 4, 1000, 20000, -1};
    for (uint8_t i = 0; i < 6; ++i) printf("%d ", sparse(keys[i]));
    uart_putc('\n');
    return (uint8_t)sum;
}
