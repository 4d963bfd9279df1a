// The serial port (USART0) as standard output: printf goes to the board's
// USB serial line (and, in qlink-run, to its standard output).
#pragma once

#include <stdio.h>

// Transmits at BAUD (8 data bits, no parity, one stop bit) and makes stdout
// write to the port.
void uart_init(void);
