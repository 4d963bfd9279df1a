// A header with code of its own: its function's lines belong to this file.
#ifndef DEBUG_TYPES_H
#define DEBUG_TYPES_H
#include <stdint.h>

static __attribute__((noinline)) uint8_t header_twice(uint8_t v) { return (uint8_t)(v + v); }

#endif
