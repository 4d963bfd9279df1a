// UART0 transmit for the test programs, for every device of the suite
// (atmega8 names its single UART without the 0).
#include "uart.h"

#include <avr/io.h>

#ifndef UDR0
#define UDR0 UDR
#define UCSR0A UCSRA
#define UCSR0B UCSRB
#define UBRR0L UBRRL
#define UBRR0H UBRRH
#define UDRE0 UDRE
#define TXEN0 TXEN
#endif

static int stream_put(char c, FILE* stream) {
    (void)stream;
    uart_putc(c);
    return 0;
}

FILE uart_stream = FDEV_SETUP_STREAM(stream_put, NULL, _FDEV_SETUP_WRITE);

void uart_init(void) {
    // The fastest rate keeps the simulated transmit time short.
#ifdef URSEL
    // atmega8 shares this address between UCSRC (URSEL set) and UBRRH; set
    // the frame format first so that the simulator takes the last write as UBRRH.
    UCSRC = (1 << URSEL) | (1 << UCSZ1) | (1 << UCSZ0);
#endif
    UBRR0H = 0;
    UBRR0L = 0;
    UCSR0B = (1 << TXEN0);
    stdout = &uart_stream;
}

void uart_putc(char c) {
    while (!(UCSR0A & (1 << UDRE0))) {
    }
    UDR0 = c;
}

void uart_puts(const char* s) {
    while (*s) uart_putc(*s++);
}
