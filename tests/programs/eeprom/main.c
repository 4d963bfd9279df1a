// EEPROM data placed by EEMEM and loaded from the .eep output: the program
// only sees it when the linker put the bytes at the addresses the code uses.
#include <avr/eeprom.h>
#include <stdint.h>

#include "uart.h"

struct Settings {
    uint8_t version;
    uint16_t baud;
    char name[6];
};

uint8_t EEMEM ee_byte = 0x5A;
uint16_t EEMEM ee_word = 0xBEEF;
uint32_t EEMEM ee_dword = 0x12345678UL;
struct Settings EEMEM ee_settings = {3, 9600, "qlink"};
uint8_t EEMEM ee_scratch;

int main(void) {
    uart_init();
    printf("byte=%02X word=%04X dword=%08lX\n", eeprom_read_byte(&ee_byte), eeprom_read_word(&ee_word),
           (unsigned long)eeprom_read_dword(&ee_dword));
    struct Settings s;
    eeprom_read_block(&s, &ee_settings, sizeof s);
    printf("settings: v%u %u %s\n", s.version, s.baud, s.name);

    eeprom_write_byte(&ee_scratch, 0xA5);
    uint8_t back = eeprom_read_byte(&ee_scratch);
    printf("scratch=%02X\n", back);
    return s.version + (back == 0xA5 ? 100 : 0);
}
