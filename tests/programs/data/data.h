// Initialised and zero data of the data program, defined in two modules.
#pragma once

#include <stdint.h>

struct Record {
    const char* name;
    int16_t value;
    struct Record* next;
};

extern int8_t small;
extern int16_t medium;
extern int32_t large;
extern uint8_t pattern[64];
extern char text[];
extern char* cursor;
extern struct Record records[3];
extern uint8_t zeroed[100];
extern int32_t zeroed_total;
