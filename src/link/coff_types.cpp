// The grammar of debug type strings: a bounded, non-failing parse.
//
// Every step checks the character it needs before it moves on, so a string
// cut short or holding a stray character is refused, never read past.

#include "link/coff_types.h"

#include <cstring>

namespace {

// COFF base types by letter: the position in this table is the type number.
constexpr char BASE_LETTERS[] = "--CSILD-X---csil";

// One decimal number of at least one digit; wraps like the other numbers of
// object lines.
bool read_decimal(const char*& p, uint32_t& value) {
    if (*p < '0' || *p > '9') return false;
    value = 0;
    while (*p >= '0' && *p <= '9') value = value * 10u + static_cast<uint32_t>(*p++ - '0');
    return true;
}

bool expect(const char*& p, char c) {
    if (*p != c) return false;
    ++p;
    return true;
}

// "[" size ":" dim { ":" dim } "]", at most four dimensions kept; a fifth and
// everything after it up to the "]" is dropped.
bool read_array(const char*& p, CoffDerivation& d) {
    if (!expect(p, '[') || !read_decimal(p, d.array_size) || !expect(p, ':')) return false;
    int count = 0;
    for (;;) {
        if (count == 4) {
            d.extra_dimensions = true;
            while (*p != ']' && *p != '\0') ++p;
            break;
        }
        if (!read_decimal(p, d.dimensions[count])) return false;
        ++count;
        if (*p != ':') break;
        ++p;
    }
    if (!expect(p, ']')) return false;
    if (*p == 'k') {
        d.const_target = true;
        ++p;
    }
    return true;
}

bool read_base(const char*& p, CoffType& out) {
    if (*p == 'V') {
        out.base = 12;
        ++p;
        return true;
    }
    if (p[0] == 'S' && p[1] == '[') {
        p += 2;
        const char* end = std::strchr(p, ']');
        if (!end) return false;
        out.base_kind = CoffType::STRUCT;
        out.base = 8;
        out.tag.assign(p, end);
        p = end + 1;
        return true;
    }
    if (p[0] == 'F' && p[1] == '[') {
        p += 2;
        if (!read_decimal(p, out.bit_offset) || !expect(p, ':') || !read_decimal(p, out.bit_width) || !expect(p, ']'))
            return false;
        out.base_kind = CoffType::BIT_FIELD;
        out.base = 14;
        return true;
    }
    if (*p == '\0') return false;
    const char* hit = std::strchr(BASE_LETTERS, *p);
    if (!hit) return false;
    out.base = static_cast<uint16_t>(hit - BASE_LETTERS);
    ++p;
    return true;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool read_signed(const char*& p, int32_t& value) {
    while (is_blank(*p)) ++p;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    uint32_t magnitude = 0;
    if (!read_decimal(p, magnitude)) return false;
    value = static_cast<int32_t>(negative ? 0u - magnitude : magnitude);
    return true;
}

bool read_word(const char*& p, std::string& word) {
    while (is_blank(*p)) ++p;
    const char* start = p;
    while (*p != '\0' && !is_blank(*p)) ++p;
    word.assign(start, p);
    return !word.empty();
}

}  // namespace

bool parse_struct_text(const std::string& text, int32_t& size, std::string& name) {
    const char* p = text.c_str();
    return read_signed(p, size) && read_word(p, name);
}

bool parse_field_text(const std::string& text, int32_t& offset, std::string& name, std::string& type) {
    const char* p = text.c_str();
    if (!read_signed(p, offset) || !read_word(p, name) || !read_word(p, type)) return false;
    if (type.size() > MAX_DEBUG_TYPE) type.resize(MAX_DEBUG_TYPE);
    return true;
}

uint16_t CoffType::type_word() const {
    uint32_t d = 0;
    for (const CoffDerivation& step : derivations) d = d * 4u + step.kind;
    return static_cast<uint16_t>(base + 16u * d);
}

bool parse_coff_type(const char* text, CoffType& out) {
    out = CoffType{};
    const char* p = text;
    if (*p == 'k') {
        out.is_const = true;
        ++p;
    }
    for (;;) {
        CoffDerivation d;
        if (*p == 'p' || *p == 'f') {
            d.kind = *p == 'p' ? CoffDerivation::POINTER : CoffDerivation::FUNCTION;
            ++p;
            if (*p == 'k') {
                d.const_target = true;
                ++p;
            }
        } else if (*p == 'A') {
            d.kind = CoffDerivation::ARRAY;
            ++p;
            if (!read_array(p, d)) return false;
        } else {
            break;
        }
        out.derivations.push_back(d);
    }
    return read_base(p, out) && *p == '\0';
}
