// blink-uart: the LED of an Arduino Uno (pin 13, PB5; LED_PIN) blinks BLINKS
// times, and every change is printed on the serial port. Then the program
// ends (interrupts off, the CPU stopped), which is also where qlink-run
// stops. BLINKS=0 blinks for ever (for the board; qlink-run would stop at its
// cycle limit).
#include <avr/io.h>
#include <stdint.h>
#include <stdio.h>

#include "timer.h"
#include "uart.h"

#ifndef LED_PIN
#define LED_PIN PB5
#endif
#define LED (1 << LED_PIN)

int main(void) {
    DDRB |= LED;
    uart_init();
    timer_init();
    printf("blink-uart: %u blinks on PB5\n", BLINKS);
    for (uint16_t blink = 1; BLINKS == 0 || blink <= BLINKS; blink++) {
        PORTB |= LED;
        printf("blink %u: on\n", blink);
        timer_wait();
        PORTB &= ~LED;
        printf("blink %u: off\n", blink);
        timer_wait();
    }
    printf("done\n");
    return 0;
}
