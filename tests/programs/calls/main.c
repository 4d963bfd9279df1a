// Calls and jumps across modules, recursion, tail calls and function pointers.
#include "calls.h"
#include "uart.h"

static int16_t twice(binary_op op, int16_t a, int16_t b) { return op(op(a, b), b); }

int main(void) {
    uart_init();
    uint8_t failures = 0;

    printf("fib(15)=%u\n", fib(15));
    printf("ack(2,3)=%u\n", ackermann(2, 3));
    printf("even(37)=%u odd(37)=%u\n", is_even(37), is_odd(37));
    printf("forward(4)=%d\n", forward(4));

    static const int16_t values[] = {3, -4, 9, 2, 7};
    for (uint8_t i = 0; i < 4; ++i)
        printf("%s: fold=%d twice=%d\n", op_names[i], fold(values, 5, op_table[i]), twice(op_table[i], 6, 4));
    printf("apply_all=%d\n", apply_all(2, 100));

    // Swapping entries of the table in RAM must call the other function.
    binary_op saved = op_table[0];
    op_table[0] = op_table[2];
    op_table[2] = saved;
    printf("swapped: %d %d\n", op_table[0](7, 6), op_table[2](7, 6));
    if (op_table[2] != op_add) ++failures;

    return failures + (fib(10) == 55 ? 10 : 0);
}
