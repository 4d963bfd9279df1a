// A board-support library in C++ in the style of a hobby core: an abstract
// Print class with many formatting members, devices derived from it (the
// serial port, a buffer, a display nobody in the program uses), a stream
// reader and a string class. Each module is one source file with many
// members, compiled with -ffunction-sections -fdata-sections.
#pragma once

#include <stddef.h>
#include <stdint.h>

class Printable;

class Print {
public:
    virtual ~Print() {}
    virtual size_t write(uint8_t c) = 0;
    virtual size_t write(const uint8_t* buffer, size_t size);
    virtual void flush() {}
    size_t write(const char* s);

    size_t print(const char* s);
    size_t print(char c);
    size_t print(long n, uint8_t base = 10);
    size_t print(unsigned long n, uint8_t base = 10);
    size_t print(int n, uint8_t base = 10) { return print(long(n), base); }
    size_t print(unsigned n, uint8_t base = 10) { return print((unsigned long)n, base); }
    size_t print(const Printable& p);
    size_t printFixed(long value, uint8_t decimals);
    size_t printHex(unsigned long n, uint8_t digits);
    size_t printPadded(long n, uint8_t width, char pad);
    size_t println();
    size_t println(const char* s);
    size_t println(long n, uint8_t base = 10);
    size_t println(const Printable& p);
    uint16_t errors() const { return errors_; }

protected:
    void setError() { ++errors_; }

private:
    size_t printNumber(unsigned long n, uint8_t base);
    uint16_t errors_ = 0;
};

// Something that knows how to print itself.
class Printable {
public:
    virtual size_t printTo(Print& p) const = 0;

protected:
    ~Printable() {}
};
