// Prints the first bytes of the EEPROM: the runner must have loaded the .eep file.
#include <avr/eeprom.h>
#include <stdint.h>

#include "uart.h"

uint8_t EEMEM stored[4] = {0xDE, 0xAD, 0x5A, 0x01};

int main(void) {
    uart_init();
    for (uint8_t i = 0; i < 4; ++i) printf("%02X", eeprom_read_byte(&stored[i]));
    uart_putc('\n');
    return eeprom_read_byte(&stored[3]);
}
