// Function pointers passed as arguments and kept in initialised data.
#include "calls.h"

int16_t op_add(int16_t a, int16_t b) { return a + b; }
int16_t op_sub(int16_t a, int16_t b) { return a - b; }
int16_t op_mul(int16_t a, int16_t b) { return a * b; }
int16_t op_max(int16_t a, int16_t b) { return a > b ? a : b; }

// In RAM, copied from flash at start-up: each entry is a code address.
binary_op op_table[4] = {op_add, op_sub, op_mul, op_max};
const char* const op_names[4] = {"add", "sub", "mul", "max"};

int16_t fold(const int16_t* values, uint8_t n, binary_op op) {
    int16_t acc = values[0];
    for (uint8_t i = 1; i < n; ++i) acc = op(acc, values[i]);
    return acc;
}

struct Step {
    binary_op op;
    int16_t operand;
};

static const struct Step program[] = {{op_add, 5}, {op_mul, 3}, {op_sub, 7}, {op_max, 20}};

int16_t apply_all(int16_t a, int16_t b) {
    int16_t acc = a;
    for (uint8_t i = 0; i < sizeof program / sizeof program[0]; ++i) acc = program[i].op(acc, program[i].operand);
    return acc + b;
}
