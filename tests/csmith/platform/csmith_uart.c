// csmith_printf for csmith's random programs (see csmith_uart.h), on top of
// the program suite's UART0 routines. The UART is set up on the first call:
// a csmith main calls nothing of ours before it prints.
#include "csmith_uart.h"

#include <stdarg.h>
#include <stdint.h>

#include "uart.h"

// Without leading zeros, as printf prints it.
static void put_hex32(uint32_t value) {
    int shift = 28;
    while (shift > 0 && !(value >> shift)) shift -= 4;
    for (; shift >= 0; shift -= 4) uart_putc("0123456789ABCDEF"[(value >> shift) & 0xF]);
}

static void put_decimal(int value) {
    char digits[6];
    int n = 0;
    unsigned magnitude = value < 0 ? 0u - (unsigned)value : (unsigned)value;
    if (value < 0) uart_putc('-');
    do {
        digits[n++] = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    while (n) uart_putc(digits[--n]);
}

int csmith_printf(const char* format, ...) {
    static char started;
    if (!started) {
        uart_init();
        started = 1;
    }
    va_list ap;
    va_start(ap, format);
    for (const char* p = format; *p; ++p) {
        if (*p != '%') {
            uart_putc(*p);
            continue;
        }
        ++p;
        if (*p == 'l') ++p;
        switch (*p) {
            case 'X': put_hex32(va_arg(ap, uint32_t)); break;
            case 'd': put_decimal(va_arg(ap, int)); break;
            case 's': uart_puts(va_arg(ap, const char*)); break;
            case '%': uart_putc('%'); break;
            default:  // not produced by csmith: show it as it stands
                uart_putc('%');
                if (!*p) {
                    va_end(ap);
                    return 0;
                }
                uart_putc(*p);
        }
    }
    va_end(ap);
    return 0;
}
