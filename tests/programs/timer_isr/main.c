// A timer interrupt that fires while main sleeps: the vector must reach the
// handler, and the handler's work must be visible to main.
#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>
#include <stdint.h>

#include "uart.h"

// Timer 0 overflow, with the register names of each device.
#if defined(TIMSK0)
#define TIMER_START() (TCCR0B = (1 << CS01) | (1 << CS00))
#define TIMER_INTERRUPT_ON() (TIMSK0 = (1 << TOIE0))
#else
#define TIMER_START() (TCCR0 = (1 << CS01) | (1 << CS00))
#define TIMER_INTERRUPT_ON() (TIMSK = (1 << TOIE0))
#endif

volatile uint8_t ticks;
volatile uint16_t weighted;

ISR(TIMER0_OVF_vect) {
    ++ticks;
    weighted += ticks * 3;
}

int main(void) {
    uart_init();
    TIMER_START();
    TIMER_INTERRUPT_ON();
    set_sleep_mode(SLEEP_MODE_IDLE);
    sei();
    uint8_t wakeups = 0;
    while (ticks < 12) {
        sleep_mode();
        ++wakeups;
    }
    cli();
    printf("ticks=%u weighted=%u woke=%s\n", ticks, weighted, wakeups >= 12 ? "yes" : "no");
    return ticks;
}
