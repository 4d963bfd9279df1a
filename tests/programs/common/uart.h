// UART0 output for the test programs: the simulator runner copies every byte
// sent here to its standard output, so a program "prints" its results.
#pragma once

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

void uart_init(void);
void uart_putc(char c);
void uart_puts(const char* s);
// A stdio stream on UART0, for printf; uart_init sets stdout to it.
extern FILE uart_stream;

#ifdef __cplusplus
}
#endif
