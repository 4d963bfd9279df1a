/* Floating point, long division, formatting and conversion from the default
   library: many library modules that need one another. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

volatile float input = 2.0f;
volatile long numerator = 987654321L;

int main(void) {
    char buf[40];
    float r = sqrtf(input) * 1000.0f + sinf(input) * 100.0f + logf(input * 10.0f);
    long q = numerator / 12345L + numerator % 97L;
    ltoa(q, buf, 10);
    int n = (int)strlen(buf);
    char* end;
    long back = strtol(buf, &end, 10);
    dtostrf(r, 8, 2, buf);
    double d = atof(buf);
    int digits = snprintf(buf, sizeof buf, "%ld|%u|%s", back, (unsigned)d, "x");
    unsigned long mix = (unsigned long)r * 3UL + (unsigned long)back;
    return (int)((mix + n + digits + (unsigned)(*end == 0)) & 0xFF);
}
