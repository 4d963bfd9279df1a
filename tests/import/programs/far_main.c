/* Code above 128 KiB of flash (atmega2560): the tables of far_pad_*.c come
   first in flash in both links, so these functions lie beyond the reach of
   16-bit word addresses and every call to them needs all 22 bits. */
volatile int start_value = 5;

__attribute__((noinline)) int far_twice(int x) { return 2 * x + 1; }
__attribute__((noinline)) int far_sum(int a, int b) { return far_twice(a) + b; }

int main(void) { return far_sum(start_value, 3) + far_twice(start_value); }
