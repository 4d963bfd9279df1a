#pragma once
#ifndef QLINK_LAYER_AVR
#error "a header of the AVR encodings, included from a layer below it"
#endif
// The S-line type letters and the A-line flag bits of the object format, as
// the linker reads them and the importer writes them.
//
// An S line names a symbol and says with one letter what the module does with
// it. The upper-case letters are the format's own; their lower-case forms are
// an extension that makes the definition or the reference weak, which GNU
// objects need (inline functions, vector defaults, optional hooks). Older
// readers refuse a lower-case letter, so no object changes meaning.
//
// The A line's flags are the area's attributes in the low eight bits; the bits
// above them belong to the one segment the line makes. A segment is also the
// unit that dead-code removal keeps or drops (a "piece"): a converted GNU
// object has one segment per input section.

#include <cstdint>

namespace objfmt {

constexpr char SYMBOL_DEFINITION = 'D';  // relative to the area of the last A line
constexpr char SYMBOL_ABSOLUTE = 'E';    // an absolute value
constexpr char SYMBOL_REFERENCE = 'R';   // defined elsewhere
constexpr char WEAK_DEFINITION = 'd';    // a strong definition replaces it; the first weak one stays
constexpr char WEAK_ABSOLUTE = 'e';      // the same for an absolute value
constexpr char WEAK_REFERENCE = 'r';     // pulls no library module; 0 when nothing defines it

// The segment's code runs on into the next segment of its area: the two are
// placed next to each other.
constexpr uint32_t SEGMENT_CONTINUES = 0x100;
// The A line goes on with a word and a group signature ("group _Z3fooi"): of
// the segments of one signature only those of the first module naming it are
// linked (a COMDAT group: an inline function, a template instance).
constexpr uint32_t SEGMENT_GROUP = 0x200;
// The module's contribution to the area goes on in its next segment of the
// area: the two are pieces of one contribution, placed as one block unless
// dead-code removal drops one of them.
constexpr uint32_t SEGMENT_JOINS_NEXT = 0x400;
// The A line goes on with a word and the piece's name ("piece .text.foo", after
// the group signature when there is one): what the map calls a removed piece.
constexpr uint32_t SEGMENT_NAMED = 0x800;
// The A line goes on with a word and the piece's alignment ("align 2", last of
// the words): with dead-code removal, which moves pieces, the piece starts at a
// multiple of it (a switch table in "lit" must start on a word).
constexpr uint32_t SEGMENT_ALIGNED = 0x1000;

}  // namespace objfmt
