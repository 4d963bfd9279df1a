/* C code whose references cross modules: calls, data, function pointers in
   RAM and flash, a switch table and program-memory strings. */
#include <avr/pgmspace.h>

extern void asm_entry(void);
extern const unsigned flash_table[];
extern unsigned ram_table[];

volatile unsigned char counter_c = 3;
unsigned char big_buffer[300];
int initialised[5] = {1, 2, 3, 4, 5};
const char greeting[] PROGMEM = "hello";

__attribute__((noinline)) int helper_c(int x) { return x * 7 + counter_c; }

int (*const pointer_table[])(int) PROGMEM = {helper_c, helper_c};
int (*ram_pointer)(int) = helper_c;

/* main passes 0 to 8, so each case runs once and 8 takes the default. */
__attribute__((noinline)) int choose(int k) {
    switch (k) {
    case 0: return helper_c(1);
    case 1: return initialised[2];
    case 2: return big_buffer[200];
    /* k is 3 here, so this reads the second 'l' of "hello". */
    case 3: return pgm_read_byte(&greeting[k]);
    case 4: return pgm_read_word(&flash_table[0]) == (unsigned)helper_c ? 40 : 1;
    /* The sum is made on the address: two bytes past counter_c, not its value plus 2. */
    case 5: return ram_table[1] == (unsigned)&counter_c + 2 ? 50 : 1;
    case 6: return counter_c + 9;
    case 7: return ram_pointer(k) + (pgm_read_word(&pointer_table[1]) == (unsigned)ram_pointer ? 70 : 1);
    default: return -1;
    }
}

int main(void) {
    int sum = 0;
    for (int k = 0; k < 9; ++k) sum += choose(k);
    big_buffer[299] = (unsigned char)sum;
    /* If all address comparisons match, sum is 10+3+0+108+40+50+12+122-1 = 344, so the call is not
       made but its reference remains. */
    if (sum == 12345) asm_entry();
    return sum & 0xFF;
}
