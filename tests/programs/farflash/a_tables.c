// Two of the first page's tables (a module's contribution stays below 64 KiB).
#include "farflash.h"
#include "../bigflash/table_values.h"

const uint8_t table_a[BIG] PROGMEM = {R30000(3)};
const uint8_t table_b[BIG] PROGMEM = {R30000(5)};
