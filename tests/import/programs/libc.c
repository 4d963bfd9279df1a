/* Library code from libcAVR.a (formatting, heap, sorting, strings, long
   arithmetic), an interrupt handler and EEPROM and noinit data: the result
   depends only on what the code computes, not on where it was placed. */
#include <avr/eeprom.h>
#include <avr/interrupt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

volatile unsigned char ticks;
unsigned char kept __attribute__((section(".noinit")));
unsigned char stored EEMEM = 42;

ISR(INT0_vect) { ++ticks; }

static int by_value(const void* a, const void* b) { return *(const int*)a - *(const int*)b; }

int main(void) {
    char text[32];
    int values[6] = {9, -4, 17, 0, 3, 8};
    qsort(values, 6, sizeof values[0], by_value);
    int n = sprintf(text, "%d:%x:%s", values[0] * 100, 0xBEEF, "ok");
    char* copy = malloc(n + 1);
    if (!copy) return 1;
    memcpy(copy, text, n + 1);
    long big = 123456789L;
    big = big / 1000 + big % 7;
    unsigned sum = (unsigned)strlen(copy) + (unsigned)(big & 0xFF) + values[5] + (ticks == 0 ? 5 : 0);
    free(copy);
    return sum & 0xFF;
}
