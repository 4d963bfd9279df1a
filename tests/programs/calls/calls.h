// Functions of the calls program, spread over five modules so that every
// call and jump between them goes through a relocation.
#pragma once

#include <stdint.h>

typedef int16_t (*binary_op)(int16_t, int16_t);

// recursion.c
uint16_t fib(uint8_t n);
uint16_t ackermann(uint8_t m, uint16_t n);
uint8_t is_even(uint16_t n);

// parity.c
uint8_t is_odd(uint16_t n);
int16_t forward(int16_t x);

// ops.c
int16_t op_add(int16_t a, int16_t b);
int16_t op_sub(int16_t a, int16_t b);
int16_t op_mul(int16_t a, int16_t b);
int16_t op_max(int16_t a, int16_t b);
int16_t fold(const int16_t* values, uint8_t n, binary_op op);
int16_t apply_all(int16_t a, int16_t b);
extern binary_op op_table[4];
extern const char* const op_names[4];

// chain.c
int16_t stage1(int16_t x);
int16_t stage2(int16_t x);
int16_t stage3(int16_t x);
int16_t chain_finish(int16_t x);
