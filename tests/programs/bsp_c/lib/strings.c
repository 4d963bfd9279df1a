// String helpers that do not need the C library.
#include "bsp.h"

// Handles zero-terminated strings in buffers owned by the caller. No function knows a buffer's
// size, so the caller must leave room for the result and its terminator. str_cat finds the end
// with str_len and appends through str_copy, while int_to_str writes its digits backwards and
// turns them round with str_reverse.
uint16_t str_len(const char* s) {
    uint16_t n = 0;
    while (s[n]) ++n;
    return n;
}

char* str_copy(char* dst, const char* src) {
    char* d = dst;
    while ((*d++ = *src++)) {
    }
    return dst;
}

char* str_cat(char* dst, const char* src) {
    str_copy(dst + str_len(dst), src);
    return dst;
}

int8_t str_cmp(const char* a, const char* b) {
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return (int8_t)((unsigned char)*a - (unsigned char)*b);
}

char* str_reverse(char* s) {
    uint16_t n = str_len(s);
    // Stopping at n / 2 leaves the middle character of an odd length in place.
    for (uint16_t i = 0; i < n / 2; ++i) {
        char t = s[i];
        s[i] = s[n - 1 - i];
        s[n - 1 - i] = t;
    }
    return s;
}

char* str_upper(char* s) {
    for (char* p = s; *p; ++p)
        if (*p >= 'a' && *p <= 'z') *p = (char)(*p - 'a' + 'A');
    return s;
}

char* str_lower(char* s) {
    for (char* p = s; *p; ++p)
        if (*p >= 'A' && *p <= 'Z') *p = (char)(*p - 'A' + 'a');
    return s;
}

int16_t str_find(const char* s, char c) {
    for (int16_t i = 0; s[i]; ++i)
        if (s[i] == c) return i;
    return -1;
}

// Trailing spaces are overwritten in the buffer, but leading ones are only stepped over, so the
// result may point past s.
char* str_trim(char* s) {
    char* start = s;
    while (*start == ' ') ++start;
    uint16_t n = str_len(start);
    while (n && start[n - 1] == ' ') start[--n] = 0;
    return start;
}

int32_t str_to_int(const char* s) {
    int32_t v = 0;
    int8_t sign = 1;
    if (*s == '-') {
        sign = -1;
        ++s;
    }
    while (*s >= '0' && *s <= '9') v = v * 10 + (*s++ - '0');
    return sign * v;
}

char* int_to_str(int32_t v, char* out) {
    char* p = out;
    uint32_t u = v < 0 ? (uint32_t)-v : (uint32_t)v;
    // Testing after the first digit makes 0 come out as "0". For -120 the buffer holds "021-"
    // before the reversal.
    do {
        *p++ = (char)('0' + u % 10);
        u /= 10;
    } while (u);
    if (v < 0) *p++ = '-';
    *p = 0;
    return str_reverse(out);
}

uint8_t str_count(const char* s, char c) {
    uint8_t n = 0;
    for (; *s; ++s) n += *s == c;
    return n;
}

uint8_t str_starts_with(const char* s, const char* prefix) {
    while (*prefix)
        if (*s++ != *prefix++) return 0;
    return 1;
}
