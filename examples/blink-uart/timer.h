// A steady tick from timer 1, counted by its interrupt.
#pragma once

#include <stdint.h>

// Starts the tick: TICKS_PER_SECOND interrupts a second.
void timer_init(void);

// Sleeps until the next tick; returns the ticks counted since the start.
uint16_t timer_wait(void);
