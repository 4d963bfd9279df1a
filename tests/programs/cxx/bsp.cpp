// The board-support library: the serial port on UART0 and the string class.
#include "bsp.h"

#include <stdlib.h>
#include <string.h>

#include "uart.h"

namespace {
// Static storage is zeroed before any constructor runs, so whichever global object prints first
// finds this false and sets up the UART.
bool uart_ready;
void ensure_uart() {
    if (!uart_ready) {
        uart_init();
        uart_ready = true;
    }
}
}  // namespace

void early_print(const char* s) {
    ensure_uart();
    uart_puts(s);
    uart_putc('\n');
}

size_t Print::print(const char* s) {
    size_t n = 0;
    while (*s) n += write(uint8_t(*s++));
    return n;
}

size_t Print::print(long n) {
    // Fits the longest 32-bit value, -2147483648: 11 characters and the terminator.
    char digits[12];
    ltoa(n, digits, 10);
    return print(digits);
}

// The count is zeroed before println adds to it, so written() is already 10 after construction.
SerialPort::SerialPort() : written_(0) {
    ensure_uart();
    println("serial up");
}

size_t SerialPort::write(uint8_t c) {
    uart_putc(char(c));
    ++written_;
    return 1;
}

SerialPort Serial;

Text::Text(const char* s) : length_(strlen(s)) {
    chars_ = new char[length_ + 1];
    memcpy(chars_, s, length_ + 1);
}

Text::~Text() { delete[] chars_; }

Text& Text::operator+=(const char* s) {
    size_t more = strlen(s);
    char* joined = new char[length_ + more + 1];
    memcpy(joined, chars_, length_);
    memcpy(joined + length_, s, more + 1);
    // Freed only after both copies, so s may point into this same text. Copying more + 1 bytes
    // brought the terminator along.
    delete[] chars_;
    chars_ = joined;
    length_ += more;
    return *this;
}

__attribute__((weak)) void on_ready() { Serial.println("default hook"); }

void bsp_start() {
    on_ready();
    Serial.println(idle_banner ? idle_banner : "no banner");
    Serial.print("scaled in bsp: ");
    Serial.print(long(scaled(-30, 40)));
    Serial.println("");
}
