// A string class over a fixed buffer, with the members such classes have.
#pragma once

#include <stddef.h>

#include "Print.h"

// Stores its characters inside the object and uses no heap, so a copy is independent of the
// original and needs no clean-up.
class Text : public Printable {
public:
    Text() { chars_[0] = 0; }
    explicit Text(const char* s);
    Text& operator+=(const char* s);
    Text& operator+=(char c);
    Text& operator+=(long n);
    bool operator==(const char* s) const;
    // Gives 0 at or past the end, hiding stale bytes left behind when trim shortens the text.
    char operator[](size_t i) const { return i < length_ ? chars_[i] : 0; }
    const char* c_str() const { return chars_; }
    size_t length() const { return length_; }
    int indexOf(char c, size_t from = 0) const;
    int lastIndexOf(char c) const;
    bool startsWith(const char* s) const;
    bool endsWith(const char* s) const;
    Text substring(size_t from, size_t to) const;
    void toUpperCase();
    void toLowerCase();
    void trim();
    void replace(char from, char to);
    long toInt() const;
    size_t printTo(Print& p) const override;

private:
    char chars_[32];
    // Must start at 0, since the constructors set only chars_[0].
    size_t length_ = 0;
};
