// Floating point: the arithmetic helpers and libm's functions, printed with
// printf's %f (the floating-point printf variant) through the UART stream.
#include <math.h>
#include <stdint.h>
#include <stdlib.h>

#include "uart.h"

static volatile float x = 2.5f;
static volatile float y = -0.75f;
static volatile int32_t n = -123456;

int main(void) {
    uart_init();
    float a = x, b = y;
    printf("arith: %.4f %.4f %.4f %.4f\n", a + b, a - b, a * b, a / b);
    printf("conv: %ld %.1f %d\n", (long)(a * 1000), (float)n, (int)(b * 10));
    printf("sqrt=%.5f exp=%.4f log=%.5f\n", sqrt(a), exp(a), log(a));
    printf("sin=%.5f cos=%.5f atan2=%.5f\n", sin(a), cos(a), atan2(b, a));
    printf("pow=%.3f floor=%.1f ceil=%.1f fmod=%.3f fabs=%.2f\n", pow(a, 3.5), floor(b), ceil(b), fmod(7.25, a),
           fabs(b));
    printf("big=%.2e small=%.3e\n", a * 1e20, b / 3e7);
    float acc = 0;
    for (uint8_t i = 1; i <= 20; ++i) acc += 1.0f / (float)i;
    printf("harmonic(20)=%.5f\n", acc);
    char buf[16];
    dtostrf(a * b, 8, 3, buf);
    printf("dtostrf=[%s]\n", buf);
    return (uint8_t)(int)(acc * 10);
}
