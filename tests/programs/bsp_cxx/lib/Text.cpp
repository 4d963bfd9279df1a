// The members of the string class.
#include "Text.h"

#include <string.h>

// Edits a string kept in a fixed array, with the terminator held at chars_[length_] after every
// change. All growth ends in operator+= for C strings, including the constructor, the character
// and number forms and substring, so its one capacity test covers them. Text beyond 31 characters
// is dropped silently.
Text::Text(const char* s) {
    chars_[0] = 0;
    *this += s;
}

Text& Text::operator+=(const char* s) {
    while (*s && length_ + 1 < sizeof chars_) chars_[length_++] = *s++;
    chars_[length_] = 0;
    return *this;
}

Text& Text::operator+=(char c) {
    const char s[2] = {c, 0};
    return *this += s;
}

Text& Text::operator+=(long n) {
    char digits[12];
    uint8_t count = 0;
    unsigned long u = n < 0 ? (unsigned long)-n : (unsigned long)n;
    do {
        digits[count++] = char('0' + u % 10);
        u /= 10;
    } while (u);
    // The sign is appended before the digits, which were collected last first: -42 gathers 2 then
    // 4.
    if (n < 0) *this += '-';
    while (count) *this += digits[--count];
    return *this;
}

bool Text::operator==(const char* s) const { return strcmp(chars_, s) == 0; }

int Text::indexOf(char c, size_t from) const {
    for (size_t i = from; i < length_; ++i)
        if (chars_[i] == c) return int(i);
    return -1;
}

int Text::lastIndexOf(char c) const {
    // i stays one above the index tested, because an unsigned counter cannot drop below 0 to end
    // the loop.
    for (size_t i = length_; i > 0; --i)
        if (chars_[i - 1] == c) return int(i - 1);
    return -1;
}

bool Text::startsWith(const char* s) const { return strncmp(chars_, s, strlen(s)) == 0; }

bool Text::endsWith(const char* s) const {
    size_t n = strlen(s);
    // The length test comes first; a longer suffix would otherwise put the pointer before the
    // array.
    return n <= length_ && strcmp(chars_ + length_ - n, s) == 0;
}

Text Text::substring(size_t from, size_t to) const {
    Text t;
    for (size_t i = from; i < to && i < length_; ++i) t += chars_[i];
    return t;
}

void Text::toUpperCase() {
    for (size_t i = 0; i < length_; ++i)
        if (chars_[i] >= 'a' && chars_[i] <= 'z') chars_[i] = char(chars_[i] - 'a' + 'A');
}

void Text::toLowerCase() {
    for (size_t i = 0; i < length_; ++i)
        if (chars_[i] >= 'A' && chars_[i] <= 'Z') chars_[i] = char(chars_[i] - 'A' + 'a');
}

void Text::trim() {
    size_t start = 0;
    while (start < length_ && chars_[start] == ' ') ++start;
    size_t end = length_;
    while (end > start && chars_[end - 1] == ' ') --end;
    // The ranges can overlap, hence memmove. For "  sensors " start is 2 and end is 9, so 7
    // characters move to the front.
    memmove(chars_, chars_ + start, end - start);
    length_ = end - start;
    chars_[length_] = 0;
}

void Text::replace(char from, char to) {
    for (size_t i = 0; i < length_; ++i)
        if (chars_[i] == from) chars_[i] = to;
}

long Text::toInt() const {
    long v = 0;
    size_t i = chars_[0] == '-' ? 1 : 0;
    for (; i < length_ && chars_[i] >= '0' && chars_[i] <= '9'; ++i) v = v * 10 + (chars_[i] - '0');
    return chars_[0] == '-' ? -v : v;
}

size_t Text::printTo(Print& p) const { return p.write(chars_); }
