// Constant data past the first 128 KiB of the atmega2560's flash. The tables
// fill the first page and go on into the second, while the last, smaller one
// still fits the rest of the first; so does some of the code. The plain link
// lets small code segments fill that rest (the text then spans the second
// page's table); with -O the text starts behind the data, so the Code
// Compressor reads nothing but code. Both images must read every table and
// print the same.
#include <stdio.h>

#include "farflash.h"
#include "uart.h"

static uint16_t checksum(uint_farptr_t table, uint16_t size) {
    uint16_t sum = 0;
    for (uint16_t i = 0; i < size; ++i) sum = (uint16_t)((sum << 1) | (sum >> 15)) ^ pgm_read_byte_far(table + i);
    return sum;
}

static uint16_t last(uint_farptr_t table, uint16_t size) { return pgm_read_byte_far(table + size - 1); }

char label[] = "farflash";

int main(void) {
    uart_init();
    printf("%s a=%04x b=%04x c=%04x\n", label, checksum(pgm_get_far_address(table_a), BIG),
           checksum(pgm_get_far_address(table_b), BIG), checksum(pgm_get_far_address(table_c), BIG));
    printf("d=%04x e=%04x f=%04x\n", checksum(pgm_get_far_address(table_d), BIG),
           checksum(pgm_get_far_address(table_e), BIG), checksum(pgm_get_far_address(table_f), SMALL));
    uint16_t ends = last(pgm_get_far_address(table_a), BIG) + last(pgm_get_far_address(table_e), BIG) +
                    last(pgm_get_far_address(table_f), SMALL);
    printf("ends=%u\n", ends);
    return (uint8_t)(ends & 0x7F);
}
