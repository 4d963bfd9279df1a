// Checks that initialised data arrives with its values and zero data is zero.
#include "data.h"
#include "uart.h"

static uint16_t local_counter(void) {
    static uint16_t calls;            // zero data local to a function
    static uint16_t step = 7;         // initialised data local to a function
    calls += step;
    return calls;
}

int main(void) {
    uart_init();
    printf("%d %d %ld\n", small, medium, large);
    uint16_t sum = 0;
    for (uint8_t i = 0; i < sizeof pattern; ++i) sum += pattern[i];
    printf("pattern=%u\n", sum);
    printf("text=%s cursor=%s\n", text, cursor);
    for (struct Record* r = &records[0]; r; r = r->next) printf("%s=%d ", r->name, r->value);
    uart_putc('\n');

    uint8_t nonzero = 0;
    for (uint8_t i = 0; i < sizeof zeroed; ++i)
        if (zeroed[i]) ++nonzero;
    printf("nonzero=%u total=%ld\n", nonzero, zeroed_total);

    local_counter();
    local_counter();
    printf("counter=%u\n", local_counter());

    cursor[0] = 'T';
    records[0].next = &records[2];
    for (struct Record* r = &records[0]; r; r = r->next) printf("%s ", r->name);
    printf("%s\n", text);
    return (uint8_t)(sum + nonzero);
}
