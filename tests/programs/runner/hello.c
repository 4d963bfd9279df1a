// Prints a line and returns 42: output and exit status of the runner.
#include "uart.h"

int main(void) {
    uart_init();
    uart_puts("hello\n");
    return 42;
}
