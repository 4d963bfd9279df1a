// The formatting members of Print: strings, numbers in any base, fixed
// point, hexadecimal and padded numbers, line ends.
#include "Print.h"

// Turns strings and numbers into characters that all leave through the device's virtual one-byte
// write. Each member adds up what those writes return, so the result counts characters the device
// accepted. Integers go through printNumber, and printFixed joins print and printPadded around a
// decimal point.
size_t Print::write(const uint8_t* buffer, size_t size) {
    size_t n = 0;
    while (size--) n += write(*buffer++);
    return n;
}

size_t Print::write(const char* s) {
    size_t n = 0;
    while (*s) n += write(uint8_t(*s++));
    return n;
}

size_t Print::print(const char* s) { return write(s); }

size_t Print::print(char c) { return write(uint8_t(c)); }

size_t Print::printNumber(unsigned long n, uint8_t base) {
    char digits[33];
    uint8_t count = 0;
    // Base 0 would divide by zero and base 1 would never finish, so both become decimal.
    if (base < 2) base = 10;
    do {
        uint8_t d = uint8_t(n % base);
        digits[count++] = char(d < 10 ? '0' + d : 'A' + d - 10);
        n /= base;
    } while (n);
    size_t written = 0;
    while (count) written += write(uint8_t(digits[--count]));
    return written;
}

size_t Print::print(long n, uint8_t base) {
    // Only decimal shows a sign; in base 16, -1 prints as FFFFFFFF with AVR's 32-bit long.
    if (n < 0 && base == 10) return print('-') + printNumber((unsigned long)-n, 10);
    return printNumber((unsigned long)n, base);
}

size_t Print::print(unsigned long n, uint8_t base) { return printNumber(n, base); }

size_t Print::print(const Printable& p) { return p.printTo(*this); }

size_t Print::printFixed(long value, uint8_t decimals) {
    long scale = 1;
    for (uint8_t i = 0; i < decimals; ++i) scale *= 10;
    size_t n = 0;
    if (value < 0) {
        // The sign goes out first because the division can lose it: -5 with one decimal has a
        // whole part of 0 but must print -0.5.
        n += print('-');
        value = -value;
    }
    n += print(value / scale);
    n += print('.');
    return n + printPadded(value % scale, decimals, '0');
}

size_t Print::printHex(unsigned long n, uint8_t digits) {
    size_t written = 0;
    while (digits--) written += write(uint8_t("0123456789ABCDEF"[(n >> (4 * digits)) & 0xF]));
    return written;
}

size_t Print::printPadded(long n, uint8_t width, char pad) {
    long limit = 1;
    for (uint8_t i = 1; i < width; ++i) limit *= 10;
    size_t written = 0;
    // One pad is written for each missing digit: 42 at width 4 is below 1000 and 100 but not 10,
    // giving two.
    for (; limit > 1 && n < limit; limit /= 10) written += write(uint8_t(pad));
    return written + print(n);
}

size_t Print::println() { return write(uint8_t('\n')); }

size_t Print::println(const char* s) { return print(s) + println(); }

size_t Print::println(long n, uint8_t base) { return print(n, base) + println(); }

size_t Print::println(const Printable& p) { return print(p) + println(); }
