// A small board-support library in the style of a hobby AVR core: an
// abstract Print class, a serial port derived from it, a string class that
// owns its characters on the heap, and a hook the program may override.
#pragma once

#include <stddef.h>
#include <stdint.h>

class Print {
public:
    virtual size_t write(uint8_t c) = 0;
    size_t print(const char* s);
    size_t print(long n);
    // Defined here, so every module that calls it has its own copy.
    size_t println(const char* s) { return print(s) + write('\n'); }
};

class SerialPort : public Print {
public:
    SerialPort();
    size_t write(uint8_t c) override;
    uint16_t written() const { return written_; }

private:
    uint16_t written_;
};

extern SerialPort Serial;

class Text {
public:
    explicit Text(const char* s);
    ~Text();
    Text& operator+=(const char* s);
    const char* c_str() const { return chars_; }
    size_t length() const { return length_; }

private:
    char* chars_;
    size_t length_;
};

// Prints at once, whether or not Serial has been constructed yet (global
// constructors run in link order, backwards).
void early_print(const char* s);

// Called by bsp_start(); the library's own version is weak.
void on_ready();
// A banner a program may define; nothing does, so its address is 0.
extern const char idle_banner[] __attribute__((weak));
void bsp_start();

// Out of line in every module that uses it (a weak definition in each).
__attribute__((noinline)) inline int16_t scaled(int16_t v, int16_t k) {
    int32_t p = int32_t(v) * k;
    return p > 1000 ? 1000 : p < -1000 ? -1000 : int16_t(p);
}
