// A program larger than 64 KiB for atmega128: far table reads, far code and
// initialised data copied from the upper half of flash.
#include "bigflash.h"
#include "uart.h"

static int16_t step_a(int16_t x) { return transform(1, x); }
static int16_t step_b(int16_t x) { return transform(6, x); }
int16_t (*steps[])(int16_t) = {step_a, step_b, step_a};
char banner[] = "bigflash";

int main(void) {
    uart_init();
    printf("%s a=%04x b=%04x c=%04x\n", banner, checksum(pgm_get_far_address(table_a), TABLE_SIZE),
           checksum(pgm_get_far_address(table_b), TABLE_SIZE), checksum(pgm_get_far_address(table_c), TABLE_SIZE));
    printf("ends: %u %u %u\n", pgm_read_byte_far(pgm_get_far_address(table_a) + TABLE_SIZE - 1),
           pgm_read_byte_far(pgm_get_far_address(table_b) + TABLE_SIZE - 1),
           pgm_read_byte_far(pgm_get_far_address(table_c) + TABLE_SIZE - 1));
    int16_t x = 10;
    for (uint8_t op = 0; op < 10; ++op) printf("%d ", transform(op, x + op));
    for (uint8_t i = 0; i < 3; ++i) x = steps[i](x);
    printf("\nsteps=%d\n", x);
    return (uint8_t)(x & 0x7F);
}
