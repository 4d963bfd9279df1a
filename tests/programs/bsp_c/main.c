// A hobby program over the board-support library in lib/: it uses a few of
// the library's functions, and the rest of every linked module is dead code
// that -G removes.
#include <stdio.h>

#include "bsp.h"

static const uint8_t message[] = "board support";

int main(void) {
    serial_begin();
    serial_println("bsp_c");

    char text[24];
    str_copy(text, "qlink");
    str_cat(text, " gc");
    serial_print(str_reverse(text));
    serial_write(' ');
    serial_print_uint(str_len(text));
    serial_write('\n');

    // The C library's printf shares UART0 with the library's buffered output,
    // which has sent everything up to its last line end.
    uint16_t crc = crc16_ccitt(message, sizeof message - 1);
    printf("crc 0x%04X\n", crc);

    serial_print("sqrt ");
    serial_print_uint(isqrt32(1000000ul));
    serial_print(" gcd ");
    serial_print_uint(gcd16(1071, 462));
    serial_write('\n');

    struct settings s;
    uint8_t loaded = store_load(&s);
    serial_print("settings ");
    serial_print_uint(loaded);
    serial_write(' ');
    serial_print_uint(s.interval);
    serial_write('\n');

    serial_print("ticks ");
    serial_print_uint(timer_ticks());
    serial_write('\n');
    serial_flush();
    return (int)((crc ^ serial_written()) & 0x7F);
}
