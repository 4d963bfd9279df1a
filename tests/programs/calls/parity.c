// The other half of the mutual recursion, and a tail call into another module.
#include "calls.h"

uint8_t is_odd(uint16_t n) { return n == 0 ? 0 : is_even(n - 1); }

// Compiles to a jump, not a call: the return goes straight back to our caller.
int16_t forward(int16_t x) { return stage1(x + 1); }
