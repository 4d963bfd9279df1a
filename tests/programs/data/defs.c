// Initialised data that points into other data: every pointer here is a
// relocated RAM address stored in the flash copy of the data.
#include "data.h"

int8_t small = -5;
int16_t medium = 12345;
int32_t large = -1234567L;
uint8_t pattern[64] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, [60] = 60, 61, 62, 63};
char text[] = "initialised text";
char* cursor = &text[12];
struct Record records[3] = {
    {"first", 10, &records[1]},
    {"second", 20, &records[2]},
    {"third", 30, 0},
};
uint8_t zeroed[100];
int32_t zeroed_total;
