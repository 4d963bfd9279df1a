// String and stdlib functions of the C library, linked from the default library.
#include <ctype.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "uart.h"

// Runs C library string, conversion, sorting, heap and division functions on fixed inputs and
// prints the results. Several steps work on the same buffer, so each depends on what the previous
// one left there. The exit status is the strtol total, 336, modulo 100.
static int compare_ints(const void* a, const void* b) {
    int16_t x = *(const int16_t*)a, y = *(const int16_t*)b;
    // Yields -1, 0 or 1 without subtracting, which could overflow a 16-bit int for values far
    // apart.
    return (x > y) - (x < y);
}

int main(void) {
    uart_init();
    char buf[48];
    strcpy(buf, "linker");
    strcat(buf, " test");
    printf("%s len=%u cmp=%d ncmp=%d\n", buf, (unsigned)strlen(buf), strcmp(buf, "linker") > 0, strncmp(buf, "link", 4));
    printf("chr=%s rchr=%s str=%s\n", strchr(buf, 'e'), strrchr(buf, 'e'), strstr(buf, "er t"));

    // "linker test" becomes "lilinker" once the terminator is set at index 8.
    memmove(buf + 2, buf, 6);  // overlapping copy
    buf[8] = 0;
    printf("memmove=%s\n", buf);
    memset(buf, '*', 5);
    printf("memset=%.8s memcmp=%d\n", buf, memcmp("abc", "abd", 3) < 0);

    char csv[] = "12,-7,0x1F,300";
    int32_t total = 0;
    // Base 0 accepts the 0x prefix: 12 - 7 + 31 + 300 = 336. strtok writes terminators into csv,
    // so csv must be a writable array.
    for (char* tok = strtok(csv, ","); tok; tok = strtok(NULL, ",")) total += strtol(tok, NULL, 0);
    printf("strtok/strtol total=%ld atoi=%d strtoul=%lu\n", (long)total, atoi("  -42x"),
           (unsigned long)strtoul("4000000000", NULL, 10));

    char num[12];
    printf("itoa=%s ", itoa(-1234, num, 10));
    printf("utoa=%s ", utoa(0xBEEF, num, 16));
    printf("ltoa=%s\n", ltoa(-70000L, num, 2 + 8));

    int16_t values[] = {42, -3, 17, 99, 0, -250, 8};
    qsort(values, 7, sizeof values[0], compare_ints);
    for (uint8_t i = 0; i < 7; ++i) printf("%d ", values[i]);
    int16_t key = 17;
    // bsearch needs the order qsort made with the same comparison; 17 ends up at index 4.
    int16_t* found = bsearch(&key, values, 7, sizeof values[0], compare_ints);
    printf("found at %d\n", found ? (int)(found - values) : -1);

    char* heap = malloc(20);
    strcpy(heap, "heap");
    heap = realloc(heap, 40);
    strcat(heap, " grows");
    for (char* p = heap; *p; ++p) *p = toupper((unsigned char)*p);
    // The size counts the terminator, so "HEAP GROWS!" is cut to "HEAP GROW".
    snprintf(buf, 10, "%s!", heap);
    printf("heap=%s snprintf=%s\n", heap, buf);
    free(heap);

    // Division truncates toward zero: quotient -3, remainder -2.
    div_t q = div(-17, 5);
    ldiv_t lq = ldiv(1000000L, 7);
    printf("abs=%d labs=%ld div=%d,%d ldiv=%ld,%ld\n", abs(-5), labs(-100000L), q.quot, q.rem, lq.quot, lq.rem);

    srandom(7);
    uint32_t r = 0;
    for (uint8_t i = 0; i < 5; ++i) r ^= (uint32_t)random();
    printf("random=%lu\n", (unsigned long)r);
    return (uint8_t)(total % 100);
}
