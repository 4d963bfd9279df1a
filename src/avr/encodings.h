#pragma once
#ifndef QLINK_LAYER_AVR
#error "a header of the AVR encodings, included from a layer below it"
#endif
// The AVR instruction encodings that the linker, the compressor and the
// importer all write or recognise, each defined once.
//
// AVR code is addressed in 16-bit words. RJMP and RCALL carry a signed 12-bit
// word displacement from the word behind them, so they reach 2047 words
// forward and 2048 back; on a device of 8 KiB the displacement may also wrap
// around the end of the flash. JMP and CALL are two words and carry a 22-bit
// word address split over both. LDI-class instructions (LDI, SUBI, SBCI, ANDI,
// ORI, CPI) carry an 8-bit immediate split over two nibbles.

#include <cstdint>

namespace avr {

// One-word relative transfers: the opcode nibble and the displacement field.
constexpr uint16_t RJMP = 0xC000;
constexpr uint16_t RCALL = 0xD000;
constexpr uint16_t RELATIVE_OPCODE_MASK = 0xF000;
constexpr uint16_t RELATIVE_FIELD_MASK = 0x0FFF;
constexpr int32_t RELATIVE_REACH_MIN = -2048;  // words
constexpr int32_t RELATIVE_REACH_MAX = 2047;   // words
constexpr int32_t RELATIVE_SPAN = 0x1000;      // words the 12-bit field spans

// Two-word absolute transfers (the first word, with a zero address field).
constexpr uint16_t JMP = 0x940C;
constexpr uint16_t CALL = 0x940E;
constexpr uint16_t LONG_TRANSFER_MASK = 0xFE0E;  // opcode bits of JMP and CALL
constexpr uint16_t LONG_ADDRESS_BITS = 0x01F1;   // bits 16..21 of the address in the first word
constexpr uint32_t LONG_ADDRESS_MASK = 0x3FFFFF;

// Returns, which the compressor's analysis looks for before a function entry.
constexpr uint16_t RET = 0x9508;
constexpr uint16_t RETI = 0x9518;

// The flash of the device that -W means: RJMP/RCALL may wrap around its end.
constexpr uint32_t WRAP_FLASH_BYTES = 0x2000;
// The same in words. The 12-bit displacement spans exactly that many words, so
// one way round or the other every word of that device is in reach.
constexpr int32_t WRAP_FLASH_WORDS = WRAP_FLASH_BYTES / 2;
static_assert(WRAP_FLASH_WORDS == RELATIVE_SPAN);

// Above this many bytes of flash (128 KiB) a 16-bit word address no longer
// reaches all code.
constexpr uint32_t WORD_POINTER_REACH_BYTES = 0x20000;
// The same in words.
constexpr uint32_t WORD_POINTER_REACH_WORDS = 0x10000;

constexpr bool relative_in_reach(int64_t words) { return words >= RELATIVE_REACH_MIN && words <= RELATIVE_REACH_MAX; }

constexpr bool is_relative_transfer(uint16_t w) {
    return (w & RELATIVE_OPCODE_MASK) == RJMP || (w & RELATIVE_OPCODE_MASK) == RCALL;
}
constexpr bool is_long_transfer(uint16_t w) { return (w & LONG_TRANSFER_MASK) == (JMP & LONG_TRANSFER_MASK); }

// RJMP or RCALL (opcode RJMP or RCALL) with the displacement's low 12 bits.
constexpr uint16_t encode_relative(uint16_t opcode, int64_t words) {
    return static_cast<uint16_t>(opcode | (static_cast<uint64_t>(words) & RELATIVE_FIELD_MASK));
}

// The signed displacement in words of an RJMP/RCALL word.
constexpr int32_t relative_displacement(uint16_t w) {
    const int32_t k = w & RELATIVE_FIELD_MASK;
    return (k & (RELATIVE_SPAN >> 1)) ? k - RELATIVE_SPAN : k;
}

// The 22-bit word address of a JMP/CALL from its two words.
constexpr uint32_t long_address(uint16_t first, uint16_t second) {
    return ((((first >> 4) & 0x1Fu) << 17) | ((first & 1u) << 16) | second) & LONG_ADDRESS_MASK;
}
// The first word of a JMP/CALL with the address's bits 16..21 set in it (the
// rest of the word kept); the second word is the address's low 16 bits.
constexpr uint16_t long_first_word(uint16_t first, uint32_t k) {
    return static_cast<uint16_t>((first & ~LONG_ADDRESS_BITS) | ((k >> 16) & 1) | (((k >> 17) & 0x1F) << 4));
}
constexpr uint16_t long_second_word(uint32_t k) { return static_cast<uint16_t>(k & 0xFFFF); }

// The one-word LDS/STS of the reduced core (avrtiny) reaches the data
// addresses 0x40 to 0xBF through a 7-bit field: address bits 3..0 in
// instruction bits 3..0, bits 5..4 in bits 10..9, bit 6 in bit 8.
constexpr uint32_t TINY_LDS_FIRST = 0x40;
constexpr uint32_t TINY_LDS_LAST = 0xBF;
constexpr uint16_t TINY_LDS_FIELD_MASK = 0x070F;
constexpr uint16_t with_tiny_lds_address(uint16_t w, uint32_t address) {
    const uint32_t k = address & 0x7F;
    return static_cast<uint16_t>((w & ~TINY_LDS_FIELD_MASK) | (k & 0x0F) | ((k & 0x30) << 5) | ((k & 0x40) << 2));
}

// An LDI-class instruction word with its 8-bit immediate replaced.
constexpr uint16_t with_immediate(uint16_t w, uint8_t k) {
    return static_cast<uint16_t>((w & 0xF0F0) | ((k << 4) & 0x0F00) | (k & 0x0F));
}

}  // namespace avr
