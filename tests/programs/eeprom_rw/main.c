// avr-libc's EEPROM routines, which live in the device library lib<mcu>.a:
// words, double words, floats and blocks written, updated and read back,
// next to initial values loaded from the .eep output.
#include <avr/eeprom.h>
#include <stdint.h>

#include "uart.h"

uint16_t EEMEM ee_counter = 7;
uint8_t EEMEM ee_flags[4] = {1, 2, 3, 4};
uint32_t EEMEM ee_total;
float EEMEM ee_ratio;
char EEMEM ee_text[13];

int main(void) {
    uart_init();
    uint16_t before = eeprom_read_word(&ee_counter);
    eeprom_write_word(&ee_counter, before + 35);
    eeprom_write_dword(&ee_total, 0xCAFEF00DUL);
    eeprom_write_float(&ee_ratio, 0.75f);
    eeprom_write_block("hello, flash", ee_text, sizeof ee_text);
    eeprom_update_byte(&ee_flags[2], 30);
    eeprom_update_word((uint16_t*)&ee_flags[0], 0x0A0B);
    eeprom_update_dword(&ee_total, 0xCAFEF00DUL);  // unchanged: nothing written
    eeprom_busy_wait();

    char text[sizeof ee_text];
    eeprom_read_block(text, ee_text, sizeof text);
    uint8_t flags[4];
    eeprom_read_block(flags, ee_flags, sizeof flags);
    uint16_t after = eeprom_read_word(&ee_counter);
    printf("counter %u -> %u\n", before, after);
    printf("total %08lX\n", (unsigned long)eeprom_read_dword(&ee_total));
    printf("ratio x100 = %d\n", (int)(eeprom_read_float(&ee_ratio) * 100));
    printf("text [%s]\n", text);
    printf("flags %u %u %u %u\n", flags[0], flags[1], flags[2], flags[3]);
    printf("ready %d\n", eeprom_is_ready() ? 1 : 0);
    return after + flags[2];
}
