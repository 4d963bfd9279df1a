// A tick counter on the timer 0 overflow interrupt, with an optional
// callback per tick.
#include <avr/interrupt.h>
#include <avr/io.h>

#include "bsp.h"

#ifndef TIMSK0
#define TIMSK0 TIMSK
#endif
#ifndef TCCR0B
#define TCCR0B TCCR0
#endif

static volatile uint32_t ticks;
static void (*volatile on_tick)(void);

ISR(TIMER0_OVF_vect) {
    ++ticks;
    if (on_tick) on_tick();
}

void timer_start(void) {
    TCCR0B = 1;
    TIMSK0 |= 1 << TOIE0;
    sei();
}

void timer_stop(void) {
    TIMSK0 &= (uint8_t)~(1 << TOIE0);
    TCCR0B = 0;
}

uint32_t timer_ticks(void) {
    // AVR reads 32 bits a byte at a time, so a tick in between could mix old and new bytes.
    // Restoring SREG keeps interrupts off for callers that had them off.
    uint8_t sreg = SREG;
    cli();
    uint32_t t = ticks;
    SREG = sreg;
    return t;
}

void timer_reset(void) {
    uint8_t sreg = SREG;
    cli();
    ticks = 0;
    SREG = sreg;
}

// Unsigned subtraction survives a counter wrap: from 0xFFFFFFF0 to 0x10 is 32 ticks.
uint8_t timer_elapsed(uint32_t since, uint32_t span) { return timer_ticks() - since >= span; }

void timer_set_callback(void (*callback)(void)) { on_tick = callback; }
