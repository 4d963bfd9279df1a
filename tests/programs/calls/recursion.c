// Plain and mutual recursion (is_even and is_odd live in different modules).
#include "calls.h"

uint16_t fib(uint8_t n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

uint16_t ackermann(uint8_t m, uint16_t n) {
    if (m == 0) return n + 1;
    if (n == 0) return ackermann(m - 1, 1);
    return ackermann(m - 1, ackermann(m, n - 1));
}

uint8_t is_even(uint16_t n) { return n == 0 ? 1 : is_odd(n - 1); }
