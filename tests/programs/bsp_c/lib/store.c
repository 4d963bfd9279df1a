// Settings kept in the EEPROM, guarded by a checksum byte.
#include <avr/eeprom.h>

#include "bsp.h"

// Loads a settings record from EEPROM into the caller's struct, falling back to defaults in RAM
// when the checksum disagrees, and saves it with a freshly computed checksum.
static struct settings EEMEM stored = {1, 50, 1000, 0};

static uint8_t sum(const struct settings* s) {
    const uint8_t* p = (const uint8_t*)s;
    uint8_t c = 0x5A;
    // The last byte is skipped, so check has to be the final byte of the struct. Multiplying by 3
    // makes the order of bytes matter.
    for (uint8_t i = 0; i < sizeof *s - 1; ++i) c = (uint8_t)(c * 3 + p[i]);
    return c;
}

void store_defaults(struct settings* s) {
    s->version = 1;
    s->brightness = 50;
    s->interval = 1000;
    s->check = sum(s);
}

uint8_t store_valid(const struct settings* s) { return s->check == sum(s); }

uint8_t store_load(struct settings* s) {
    eeprom_read_block(s, &stored, sizeof *s);
    if (store_valid(s)) return 1;
    store_defaults(s);
    return 0;
}

void store_save(const struct settings* s) {
    struct settings copy = *s;
    copy.check = sum(&copy);
    eeprom_update_block(&copy, &stored, sizeof copy);
}

void store_erase(void) {
    for (uint8_t i = 0; i < sizeof stored; ++i) eeprom_update_byte((uint8_t*)&stored + i, 0xFF);
}

uint16_t store_size(void) { return sizeof stored; }
