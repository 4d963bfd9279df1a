// The program every device links: a few libc calls, initialised and zeroed
// data, and an interrupt handler reached through the vector table. It fits
// the smallest device (512 bytes of flash, 32 bytes of RAM) and prints its
// result through the UART where the device has one of the usual kind.
#include <avr/interrupt.h>
#include <avr/io.h>
#include <ctype.h>
#include <stdint.h>
#include <string.h>

char word[] = "qlink";
static volatile uint8_t ticks;

ISR(_VECTOR(1)) { ticks += 3; }

#if defined(UDR0) && defined(UCSR0A) && defined(UCSR0B) && defined(UDRE0) && defined(TXEN0) && !defined(UDR)
#define UART_DATA UDR0
#define UART_STATUS UCSR0A
#define UART_CONTROL UCSR0B
#define UART_READY UDRE0
#define UART_ENABLE TXEN0
#elif defined(UDR) && defined(UCSRA) && defined(UCSRB) && defined(UDRE) && defined(TXEN)
#define UART_DATA UDR
#define UART_STATUS UCSRA
#define UART_CONTROL UCSRB
#define UART_READY UDRE
#define UART_ENABLE TXEN
#endif

#ifdef UART_DATA
static void put(const char* s) {
    while (*s) {
        while (!(UART_STATUS & (1 << UART_READY))) {
        }
        UART_DATA = *s++;
    }
}
#endif

// The word address of vector 1: one RJMP or one JMP in.
#ifdef __AVR_HAVE_JMP_CALL__
#define VECTOR_1 2
#else
#define VECTOR_1 1
#endif

int main(void) {
    // Through vector 1 as an interrupt would come: its entry jumps to the
    // handler, whose RETI returns here (and sets the I flag: clear it again).
    void (*vector)(void) = (void (*)(void))(uintptr_t)VECTOR_1;
    vector();
    cli();
    char copy[sizeof word];
    strcpy(copy, word);
    copy[0] = (char)toupper(copy[0]);
    uint8_t value = (uint8_t)(strlen(copy) * 10 + ticks + (memcmp(copy, word, sizeof word) != 0));
#ifdef UART_DATA
    char digits[] = {(char)('0' + value / 10), (char)('0' + value % 10), 0};
    UART_CONTROL = 1 << UART_ENABLE;
    put(copy);
    put(" ");
    put(digits);
    put("\n");
#endif
    return value;
}
