// A chain of calls that crosses modules at every step and ends in tail calls.
#include "calls.h"

static int16_t helper(int16_t x) __attribute__((noinline));
static int16_t helper(int16_t x) { return x * 2; }

int16_t stage1(int16_t x) { return stage2(helper(x)) + 1; }
int16_t stage2(int16_t x) { return stage3(x + 10); }
int16_t stage3(int16_t x) { return chain_finish(x - 3); }
int16_t chain_finish(int16_t x) { return x * 3; }
