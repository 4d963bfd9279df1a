// Prints without end: a reader that stops listening must stop the run.
#include "uart.h"

int main(void) {
    uart_init();
    for (;;) uart_putc('y');
}
