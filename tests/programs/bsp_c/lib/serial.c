// Buffered serial output: characters collect in a small buffer that is sent
// on UART0 when it fills, at a line end or on serial_flush().
#include "bsp.h"
#include "uart.h"

// Every printing function passes its characters to serial_write, which sends the buffer through
// uart_putc when it holds 24 characters or a newline arrives; other text waits for serial_flush or
// serial_end.
static char buffer[24];
static uint8_t used;
static uint16_t written;
static uint8_t started;

void serial_begin(void) {
    if (!started) uart_init();
    started = 1;
    used = 0;
}

void serial_end(void) {
    serial_flush();
    started = 0;
}

void serial_flush(void) {
    for (uint8_t i = 0; i < used; ++i) uart_putc(buffer[i]);
    used = 0;
}

void serial_write(char c) {
    buffer[used++] = c;
    ++written;
    // Flushing as soon as the buffer is full keeps used a valid index for the next character.
    if (used == sizeof buffer || c == '\n') serial_flush();
}

void serial_print(const char* s) {
    while (*s) serial_write(*s++);
}

void serial_println(const char* s) {
    serial_print(s);
    serial_write('\n');
}

void serial_print_uint(uint32_t v) {
    char digits[10];
    uint8_t n = 0;
    // The body runs at least once so that 0 prints as a digit; ten digits hold the largest value,
    // 4294967295.
    do {
        digits[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    while (n) serial_write(digits[--n]);
}

void serial_print_int(int32_t v) {
    if (v < 0) {
        serial_write('-');
        serial_print_uint((uint32_t)-v);
    } else {
        serial_print_uint((uint32_t)v);
    }
}

void serial_print_hex(uint32_t v, uint8_t digits) {
    while (digits--) serial_write("0123456789ABCDEF"[(v >> (4 * digits)) & 0xF]);
}

void serial_print_bin(uint8_t v) {
    for (uint8_t bit = 0x80; bit; bit >>= 1) serial_write(v & bit ? '1' : '0');
}

void serial_print_fixed(int32_t v, uint8_t decimals) {
    int32_t scale = 1;
    for (uint8_t i = 0; i < decimals; ++i) scale *= 10;
    // The sign goes out first because the quotient may lose it: -5 with 2 decimals has quotient 0
    // and prints as -0.05.
    if (v < 0) {
        serial_write('-');
        v = -v;
    }
    serial_print_uint((uint32_t)(v / scale));
    serial_write('.');
    int32_t rest = v % scale;
    for (int32_t s = scale / 10; s; s /= 10) {
        serial_write((char)('0' + rest / s));
        rest %= s;
    }
}

uint16_t serial_written(void) { return written; }

uint8_t serial_pending(void) { return used; }
