// A byte queue of 16 entries.
#include "bsp.h"

// Keeps bytes in arrival order in a circular array: head is the next slot to write, tail the
// oldest byte, and count tells a full queue from an empty one, since head equals tail in both.
void ring_init(struct ring* r) { r->head = r->tail = r->count = 0; }

uint8_t ring_put(struct ring* r, uint8_t v) {
    if (r->count == sizeof r->data) return 0;
    r->data[r->head] = v;
    r->head = (uint8_t)((r->head + 1) % sizeof r->data);
    ++r->count;
    return 1;
}

int16_t ring_get(struct ring* r) {
    // The -1 lies outside the byte range 0 to 255, so it can't be mistaken for data.
    if (!r->count) return -1;
    uint8_t v = r->data[r->tail];
    r->tail = (uint8_t)((r->tail + 1) % sizeof r->data);
    --r->count;
    return v;
}

int16_t ring_peek(const struct ring* r) { return r->count ? r->data[r->tail] : -1; }

uint8_t ring_count(const struct ring* r) { return r->count; }

uint8_t ring_full(const struct ring* r) { return r->count == sizeof r->data; }

void ring_clear(struct ring* r) { ring_init(r); }

uint8_t ring_drain(struct ring* r, uint8_t* out, uint8_t n) {
    uint8_t got = 0;
    while (got < n && r->count) out[got++] = (uint8_t)ring_get(r);
    return got;
}
