// Too large for the rest of the first page: it starts the second one.
#include "farflash.h"
#include "../bigflash/table_values.h"

const uint8_t table_e[BIG] PROGMEM = {R30000(11)};
