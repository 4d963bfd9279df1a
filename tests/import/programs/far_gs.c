/* gs() references to code above 128 KiB of flash (atmega2560): the modules
   far_code_pad_*.c come first and, with the filler below, put more than
   128 KiB of code in front of these functions, beyond the reach of a 16-bit
   word address. (This module's code, the filler included, is too large for
   the room the pads leave below 128 KiB, so qlink too places it above.)
   Function pointers in initialised data, one taken with an LDI pair and the
   jump table of a switch all reach them through jump stubs. */
typedef int (*operation)(int);

__attribute__((used, noinline)) void far_filler(void) { __asm__ volatile(".skip 40000"); }

__attribute__((noinline)) int far_inc(int x) { return x + 1; }
__attribute__((noinline)) int far_double(int x) { return 2 * x; }
__attribute__((noinline)) int far_negate(int x) { return -x; }

operation operations[] = {far_inc, far_double, far_negate};
volatile operation chosen;
volatile int selector = 3;

__attribute__((noinline)) int far_classify(int k) {
    switch (k) {
        case 0: return 11;
        case 1: return far_inc(k) * 3;
        case 2: return 17;
        case 3: return far_double(k) + 19;
        case 4: return 23;
        case 5: return far_negate(k) + 40;
        case 6: return 29;
        case 7: return 31;
        default: return 0;
    }
}

int main(void) {
    chosen = far_double;
    int sum = 0;
    for (unsigned i = 0; i < sizeof operations / sizeof operations[0]; ++i) sum += operations[i](5);
    sum += chosen(7);
    sum += far_classify(selector) + far_classify(selector + 2);
    return sum & 0x7F;
}
