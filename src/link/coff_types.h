#pragma once
#ifndef QLINK_LAYER_LINK
#error "a header of the link core, included from a layer below it"
#endif
// The type strings of the compiler's debug information, read by their grammar,
// and the structure and member texts they appear in.
//
// A type string is an optional "k" (const), derivation prefixes ("p" pointer,
// "f" function, "A[size:dim:...]" array) and one base: a letter of the basic
// types, "V" (void), "S[tag]" (a structure) or "F[offset:width]" (a bit field).
// The COFF writer turns the result into a COFF type word and its auxiliary
// entries; the reader of d lines uses the same parse to refuse a malformed
// string while it still knows the file and line it came from.

#include <cstdint>
#include <string>
#include <vector>

// Type strings keep at most this many characters.
constexpr std::size_t MAX_DEBUG_TYPE = 132;

// One derivation prefix, in the order of the string.
struct CoffDerivation {
    enum Kind : uint8_t { POINTER = 1, FUNCTION = 2, ARRAY = 3 };
    Kind kind = POINTER;
    bool const_target = false;      // "k" after the pointer or after the array's "]"
    uint32_t array_size = 0;        // total size in bytes
    uint32_t dimensions[4] = {};    // unused ones are 0
    bool extra_dimensions = false;  // a fifth dimension was given and dropped
};

struct CoffType {
    bool is_const = false;  // leading "k": constant data, which lives in flash
    std::vector<CoffDerivation> derivations;
    enum Base : uint8_t { PLAIN, STRUCT, BIT_FIELD } base_kind = PLAIN;
    uint16_t base = 0;        // COFF base type number
    std::string tag;          // STRUCT: the tag between the brackets
    uint32_t bit_offset = 0;  // BIT_FIELD
    uint32_t bit_width = 0;   // BIT_FIELD
    // base + 16 x the derivation codes, two bits each, the first prefix highest.
    uint16_t type_word() const;
};

// Parses a whole type string; false when it does not follow the grammar
// (nothing may follow the base).
bool parse_coff_type(const char* text, CoffType& out);

// The texts of "struct" and "field" lines as the COFF writer reads them: a
// decimal number (optionally signed) and the next word, or a number and two
// words (the type cut to MAX_DEBUG_TYPE characters, as every type string);
// anything after them is not read. False when a part is missing.
bool parse_struct_text(const std::string& text, int32_t& size, std::string& name);
bool parse_field_text(const std::string& text, int32_t& offset, std::string& name, std::string& type);
