// Reads flash tables with pgm_read_byte/word/dword/float and the _P string functions.
#include <string.h>

#include "tables.h"
#include "uart.h"

// Fetches each flash table through the matching pgm_read or _P call, prints it, and returns 124
// (the squares' sum 1240 / 10) if names[2] reads as "gamma", else 0.
int main(void) {
    uart_init();
    uint16_t sum = 0;
    for (uint8_t i = 0; i < 16; ++i) sum += pgm_read_byte(&squares[i]);
    printf_P(PSTR("squares=%u\n"), sum);
    for (uint8_t i = 0; i < 8; ++i) printf_P(PSTR("%u "), pgm_read_word(&powers[i]));
    printf_P(PSTR("\n"));
    for (uint8_t i = 0; i < 4; ++i) printf_P(PSTR("%lx "), (unsigned long)pgm_read_dword(&big[i]));
    printf_P(PSTR("\n"));
    int16_t tenths = 0;
    // The cast truncates toward zero, so -3.25 adds -32 and the total is 5 + 15 + 25 - 32 = 13.
    for (uint8_t i = 0; i < 4; ++i) tenths += (int16_t)(pgm_read_float(&halves[i]) * 10);
    printf_P(PSTR("halves*10=%d\n"), tenths);

    char buf[8];
    for (uint8_t i = 0; i < 3; ++i) {
        // The pointer array is in flash too, so the address is fetched first.
        PGM_P name = (PGM_P)pgm_read_word(&names[i]);
        strcpy_P(buf, name);
        printf_P(PSTR("%s:%u "), buf, (unsigned)strlen_P(name));
    }
    printf_P(PSTR("\n"));
    struct Point p;
    for (uint8_t i = 0; i < 3; ++i) {
        memcpy_P(&p, &points[i], sizeof p);
        printf_P(PSTR("%s(%d,%d) "), p.label, p.x, p.y);
    }
    printf_P(PSTR("\n"));
    return strcmp_P("gamma", (PGM_P)pgm_read_word(&names[2])) == 0 ? sum / 10 : 0;
}
