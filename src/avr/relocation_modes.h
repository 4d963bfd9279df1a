#pragma once
#ifndef QLINK_LAYER_AVR
#error "a header of the AVR encodings, included from a layer below it"
#endif
// The relocation mode bits of the object format: the first number of each
// R-line item. The linker applies them, the importer writes them; this is the
// one definition both use.
//
// The low eight bits are the format's original modes. The bits above them are
// extensions that express what a GNU AVR object needs (see "Object-format
// additions" in the README); an object that uses only the low eight bits
// means what it always meant.

#include <cstdint>

enum : uint32_t {
    R_ONEBYTE = 0x01,  // byte relocation (needs R_BYT2)
    R_SYMBOL = 0x02,   // base is a symbol index, else a segment (area) index
    R_BYT2 = 0x08,     // the byte relocation's addend is two values
    R_WORDADR = 0x10,  // halve the base: code byte address to AVR word address
    R_IMM_LO = 0x20,   // LDI-class immediate, bits 0..7; item carries an addend word
    R_IMM_HI = 0x40,   // as R_IMM_LO, bits 8..15
    R_RJMP12 = 0x80,   // 12-bit word displacement of RJMP/RCALL
    // Extensions; valid with R_IMM_LO or R_IMM_HI:
    R_IMM_NEG = 0x100,   // negate the value before the byte is taken
    R_IMM_WORD = 0x200,  // halve the value first
    R_IMM_HH = 0x400,    // take bits 16..23
    // Valid alone (with R_SYMBOL):
    R_CALL22 = 0x800,     // JMP/CALL gets its whole 22-bit word address
    R_TINY_LDS = 0x1000,  // 7-bit data address of a reduced-core LDS/STS; item carries an addend word
    // Valid with an R_WORDADR word or an R_IMM_WORD immediate:
    R_GS_STUB = 0x2000,  // gs(): code above 128 KiB is reached through a jump stub; item carries an addend word
};

// An item is mode, position and base index word; these modes add an addend word.
constexpr bool item_has_addend_word(uint32_t mode) {
    return (mode & (R_IMM_LO | R_IMM_HI | R_TINY_LDS | R_GS_STUB)) != 0;
}
