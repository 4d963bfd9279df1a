// Floating point through stdio both ways: scanf's %f and %e (the scanf_flt
// variant of vfscanf) and printf's %f and %e (the printf_flt variant).
#include <stdio.h>

#include "uart.h"

int main(void) {
    uart_init();
    float a = 0, b = 0, c = 0;
    int n = 0;
    char word[8] = "";
    int got = sscanf("3.25 -1.5e2 42 volts", "%f %e %d %7s", &a, &b, &n, word);
    printf("got %d: %.3f %.1f %d %s\n", got, a, b, n, word);
    printf("sum %.4f product %e\n", a + b, a * b);
    got += sscanf("0.125x", "%f", &c);
    printf("[%8.5f] [%-8.2f] [%+.0f]\n", c, c, b);
    char line[24];
    snprintf(line, sizeof line, "%.2f", a / 3);
    float back = 0;
    sscanf(line, "%f", &back);
    printf("%s -> %.2f\n", line, back);
    return got * 10 + n % 10;
}
