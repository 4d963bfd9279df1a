// The serial port on UART0 (it receives nothing in the simulator), and the
// parsing members of Stream, which no program here calls.
#include "Devices.h"
#include "uart.h"

SerialPort Serial;

void SerialPort::begin(unsigned long baud) {
    uart_init();
    baud_ = baud;
}

void SerialPort::end() { baud_ = 0; }

size_t SerialPort::write(uint8_t c) {
    uart_putc(char(c));
    ++sent_;
    return 1;
}

// The simulated UART receives nothing.
int SerialPort::available() { return 0; }

int SerialPort::read() { return -1; }

int SerialPort::peek() { return -1; }

void SerialPort::flush() {}

long Stream::parseInt() {
    long value = 0;
    bool negative = false;
    int c = peek();
    while (c == ' ') {
        read();
        c = peek();
    }
    if (c == '-') {
        negative = true;
        read();
    }
    while ((c = peek()) >= '0' && c <= '9') {
        value = value * 10 + (read() - '0');
    }
    return negative ? -value : value;
}

size_t Stream::readBytes(char* buffer, size_t length) {
    size_t n = 0;
    while (n < length) {
        int c = read();
        if (c < 0) break;
        buffer[n++] = char(c);
    }
    return n;
}

bool Stream::find(const char* target) {
    const char* p = target;
    for (int c; *p && (c = read()) >= 0;) p = c == *p ? p + 1 : target;
    return *p == 0;
}
