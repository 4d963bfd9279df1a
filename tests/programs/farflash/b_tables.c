// The other two tables that fill most of the first 128 KiB page.
#include "farflash.h"
#include "../bigflash/table_values.h"

const uint8_t table_c[BIG] PROGMEM = {R30000(7)};
const uint8_t table_d[BIG] PROGMEM = {R30000(9)};
