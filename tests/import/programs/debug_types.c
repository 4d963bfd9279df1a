// Variables of every form the debug type grammar has, for qlink-import -g:
// structures and unions (named, unnamed, nested, pointing at themselves),
// bit fields, enumerations, pointers to data and to functions, arrays of one
// to three dimensions, const data in RAM and in flash, bss, a static of a
// function, a function in a header and one returning a pointer.
#include <avr/pgmspace.h>
#include <stdint.h>

#include "debug_types.h"

struct node {
    struct node* next;
    int16_t value;
};

union word {
    uint16_t whole;
    uint8_t bytes[2];
};

struct flags {
    uint8_t ready : 1;
    uint8_t mode : 3;
    uint16_t count : 10;
};

typedef struct {
    int8_t x, y;
} point;

enum colour { RED, GREEN = 5, BLUE };

struct node list_tail = {0, 7};
struct node list_head = {&list_tail, 3};
union word last_word;
struct flags status_flags = {1, 5, 300};
point corners[2][3];
enum colour paint = GREEN;
int32_t counters[4] = {1, 2, 3, 4};
uint32_t matrix[2][2][2];
const char greeting[] = "hello";
const char banner[] PROGMEM = "flash text";
const uint16_t flash_table[3] PROGMEM = {10, 20, 30};
const char* const names[2] = {greeting, greeting + 1};
uint8_t (*volatile handler)(uint8_t);
float ratio = 1.5f;
volatile uint8_t busy;
static uint16_t hidden_total;
unsigned char raw_bytes[3];

static uint8_t triple(uint8_t v) { return (uint8_t)(v * 3); }

const char* pick(uint8_t which) { return which ? names[1] : names[0]; }

uint16_t tally(uint8_t step) {
    static uint16_t calls;
    calls += step;
    hidden_total += header_twice(step);
    handler = triple;
    return calls + hidden_total + handler(step) + pgm_read_word(&flash_table[step % 3]);
}

int debug_types_main(void) {
    last_word.whole = 0x1234;
    corners[1][2].y = (int8_t)status_flags.count;
    busy = pgm_read_byte(&banner[1]);
    return tally(2) + (int)matrix[1][1][1] + list_head.next->value + (int)ratio + paint + pick(1)[0] +
           raw_bytes[0] + (int)counters[3];
}
