// Timer 1 in CTC mode: an interrupt every 1/TICKS_PER_SECOND s. Between
// ticks the CPU sleeps, so the board draws little and the simulator skips
// the idle time.
#include "timer.h"

#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>
#include <util/atomic.h>

#define PRESCALER 256

static volatile uint16_t ticks;

ISR(TIMER1_COMPA_vect) { ++ticks; }

void timer_init(void) {
    OCR1A = F_CPU / PRESCALER / TICKS_PER_SECOND - 1;
    TCCR1B = (1 << WGM12) | (1 << CS12);  // CTC on OCR1A, clock / 256
    TIMSK1 = (1 << OCIE1A);
    set_sleep_mode(SLEEP_MODE_IDLE);
    sei();
}

uint16_t timer_wait(void) {
    uint16_t seen;
    ATOMIC_BLOCK(ATOMIC_RESTORESTATE) { seen = ticks; }
    for (;;) {
        uint16_t now;
        ATOMIC_BLOCK(ATOMIC_RESTORESTATE) { now = ticks; }
        if (now != seen) return now;
        sleep_mode();
    }
}
