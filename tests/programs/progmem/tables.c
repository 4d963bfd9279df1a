// Tables in flash, in their own module: the reader reaches them through
// relocated addresses only.
#include "tables.h"

const uint8_t squares[16] PROGMEM = {0, 1, 4, 9, 16, 25, 36, 49, 64, 81, 100, 121, 144, 169, 196, 225};
const uint16_t powers[8] PROGMEM = {1, 10, 100, 1000, 10000, 20000, 40000, 65535};
const uint32_t big[4] PROGMEM = {100000UL, 2000000UL, 0xDEADBEEFUL, 4000000000UL};
const float halves[4] PROGMEM = {0.5f, 1.5f, 2.5f, -3.25f};

static const char name0[] PROGMEM = "alpha";
static const char name1[] PROGMEM = "beta";
static const char name2[] PROGMEM = "gamma";
PGM_P const names[3] PROGMEM = {name0, name1, name2};

const struct Point points[3] PROGMEM = {{1, -2, "one"}, {300, 400, "two"}, {-7, 8, "six"}};
