// USART0 transmit, for the ATmega328P of an Arduino Uno or Nano (the rate
// comes from F_CPU and BAUD, given by the Makefile).
#include "uart.h"

#include <avr/io.h>
#include <util/setbaud.h>

static int uart_put(char c, FILE* stream) {
    if (c == '\n') uart_put('\r', stream);
    while (!(UCSR0A & (1 << UDRE0))) {
    }
    UDR0 = c;
    return 0;
}

static FILE uart_stream = FDEV_SETUP_STREAM(uart_put, NULL, _FDEV_SETUP_WRITE);

void uart_init(void) {
    UBRR0H = UBRRH_VALUE;
    UBRR0L = UBRRL_VALUE;
#if USE_2X
    UCSR0A |= (1 << U2X0);
#else
    UCSR0A &= ~(1 << U2X0);
#endif
    UCSR0C = (1 << UCSZ01) | (1 << UCSZ00);
    UCSR0B = (1 << TXEN0);
    stdout = &uart_stream;
}
