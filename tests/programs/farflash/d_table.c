// Small enough for the rest of the first page, which it nearly fills.
#include "farflash.h"
#include "../bigflash/table_values.h"

const uint8_t table_f[SMALL] PROGMEM = {R10000(13, 0)};
