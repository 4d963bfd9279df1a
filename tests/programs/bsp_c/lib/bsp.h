// A board-support library in C as hobby code has one: each module is one
// source file with many small functions, compiled with -ffunction-sections
// -fdata-sections into an archive, of which a program uses a few.
#pragma once

#include <stdint.h>

// serial.c: buffered output on UART0 with number formatting.
void serial_begin(void);
void serial_end(void);
void serial_write(char c);
void serial_print(const char* s);
void serial_println(const char* s);
void serial_print_uint(uint32_t v);
void serial_print_int(int32_t v);
void serial_print_hex(uint32_t v, uint8_t digits);
void serial_print_bin(uint8_t v);
void serial_print_fixed(int32_t v, uint8_t decimals);
void serial_flush(void);
uint16_t serial_written(void);
uint8_t serial_pending(void);

// strings.c: string helpers without the C library.
uint16_t str_len(const char* s);
char* str_copy(char* dst, const char* src);
char* str_cat(char* dst, const char* src);
int8_t str_cmp(const char* a, const char* b);
char* str_reverse(char* s);
char* str_upper(char* s);
char* str_lower(char* s);
int16_t str_find(const char* s, char c);
char* str_trim(char* s);
int32_t str_to_int(const char* s);
char* int_to_str(int32_t v, char* out);
uint8_t str_count(const char* s, char c);
uint8_t str_starts_with(const char* s, const char* prefix);

// crc.c: checksums.
uint8_t crc8(const uint8_t* data, uint16_t n);
uint16_t crc16_ccitt(const uint8_t* data, uint16_t n);
uint16_t crc16_modbus(const uint8_t* data, uint16_t n);
uint32_t crc32(const uint8_t* data, uint16_t n);
uint16_t fletcher16(const uint8_t* data, uint16_t n);
uint8_t checksum8(const uint8_t* data, uint16_t n);
uint8_t parity8(uint8_t v);

// mathx.c: integer arithmetic.
uint16_t isqrt32(uint32_t v);
uint32_t ipow(uint16_t base, uint8_t exp);
uint16_t gcd16(uint16_t a, uint16_t b);
uint32_t lcm16(uint16_t a, uint16_t b);
int16_t clamp16(int16_t v, int16_t lo, int16_t hi);
int32_t map_range(int32_t v, int32_t in_lo, int32_t in_hi, int32_t out_lo, int32_t out_hi);
int16_t fixed_mul(int16_t a, int16_t b);
int16_t fixed_div(int16_t a, int16_t b);
uint8_t bit_count(uint16_t v);
uint16_t bit_reverse16(uint16_t v);
int16_t median3(int16_t a, int16_t b, int16_t c);

// timer.c: a tick counter driven by the timer 0 overflow interrupt.
void timer_start(void);
void timer_stop(void);
uint32_t timer_ticks(void);
void timer_reset(void);
uint8_t timer_elapsed(uint32_t since, uint32_t span);
void timer_set_callback(void (*callback)(void));

// store.c: settings kept in the EEPROM with a checksum.
struct settings {
    uint8_t version;
    uint8_t brightness;
    uint16_t interval;
    uint8_t check;
};
void store_defaults(struct settings* s);
uint8_t store_load(struct settings* s);
void store_save(const struct settings* s);
void store_erase(void);
uint8_t store_valid(const struct settings* s);
uint16_t store_size(void);

// ring.c: a byte queue.
struct ring {
    uint8_t data[16];
    uint8_t head, tail, count;
};
void ring_init(struct ring* r);
uint8_t ring_put(struct ring* r, uint8_t v);
int16_t ring_get(struct ring* r);
int16_t ring_peek(const struct ring* r);
uint8_t ring_count(const struct ring* r);
uint8_t ring_full(const struct ring* r);
void ring_clear(struct ring* r);
uint8_t ring_drain(struct ring* r, uint8_t* out, uint8_t n);
