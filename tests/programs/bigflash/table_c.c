// One of the 30000-byte flash tables; together they make the program larger
// than 64 KiB, so the code after them and the initialised data image sit in
// the upper half of the atmega128's flash, and the HEX file needs address
// records. One table per module keeps each module's contribution below 64 KiB.
#include "bigflash.h"
#include "table_values.h"

const uint8_t table_c[TABLE_SIZE] PROGMEM = {R30000(11)};
