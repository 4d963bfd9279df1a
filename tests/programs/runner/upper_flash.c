// More than 64 KiB of flash: big tables push the code and the initialised
// data above 0x10000, so the HEX file needs address records to load.
#include <avr/pgmspace.h>
#include <stdint.h>

#include "uart.h"

#define TABLE_SIZE 30000U
const uint8_t table_a[TABLE_SIZE] PROGMEM = {[0] = 1, [TABLE_SIZE - 1] = 2};
const uint8_t table_b[TABLE_SIZE] PROGMEM = {[TABLE_SIZE - 1] = 3};
const uint8_t table_c[TABLE_SIZE] PROGMEM = {[TABLE_SIZE - 1] = 4};
char message[] = "far\n";

int main(void) {
    uart_init();
    uart_puts(message);
    return pgm_read_byte_far(pgm_get_far_address(table_a)) + pgm_read_byte_far(pgm_get_far_address(table_a) + TABLE_SIZE - 1) +
           pgm_read_byte_far(pgm_get_far_address(table_b) + TABLE_SIZE - 1) +
           pgm_read_byte_far(pgm_get_far_address(table_c) + TABLE_SIZE - 1);
}
