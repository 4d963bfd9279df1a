// Output of csmith's random programs on the test devices: forced into every
// generated program (avr-gcc -include), before csmith's own runtime headers.
// Those print through printf; here printf becomes csmith_printf, which sends
// the text through UART0, where qlink-run copies it to standard output.
#pragma once

#include <stdio.h>

// Understands the conversions csmith's runtime and generated main use: %d
// (int), %s, %%, and %X / %lX, which csmith always passes a uint32_t (it
// assumes a 32-bit unsigned int; avr-gcc's is 16 bits).
int csmith_printf(const char* format, ...);
#define printf csmith_printf
