#pragma once
#ifndef QLINK_LAYER_LINK
#error "a header of the link core, included from a layer below it"
#endif
// Dead-code removal (-G): only the pieces the program can reach are linked.
//
// A piece is one area segment: a converted GNU object has one per input
// section (function, variable, table), a hand-written module one per A line.
// Which piece refers to which symbol or segment is only said by the R and P
// lines, which pass two reads, while placement happens before pass two; so
// with -G pass one also notes every item's base, per line. Between the passes
// the pieces reachable from the roots are marked, and every other piece is
// removed: it takes no space (its size becomes 0, so that nothing that walks
// the segments counts it), its symbols are gone and pass two stores none of
// its lines.
//
// The roots are what a GNU link keeps whatever refers to it: the start-up
// module (the reset entry among it), the areas "vector" (every interrupt
// vector), "func_lit" (the function-address table), "ctors", "dtors" and
// "eeprom", every absolute area, and the symbols named with -k. A kept piece
// keeps what its items name (a symbol: the piece that defines it), the next
// segment when its code runs on into it, the other pieces of its group in its
// module, and its partner in idata or data (the initial values and the RAM
// they are copied to are removed together).

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct AreaSegment;
struct Header;

// One item base an R or P line of a module names.
struct PieceReference {
    Header* header = nullptr;
    uint32_t from = 0;   // the line's segment index in the module
    uint32_t index = 0;  // the item's symbol or segment index
    bool symbol = false;
};

struct RemovedPiece {
    AreaSegment* segment = nullptr;  // now of size 0
    uint32_t size = 0;               // what the A line gave
    std::string name;                // the A line's piece name, else the first symbol it defined, else empty
};

struct Reachability {
    std::vector<PieceReference> references;  // filled in pass one
    std::vector<RemovedPiece> removed;       // in area order, then segment order
    // The symbol slots of a module that only its removed pieces refer to.
    std::set<std::pair<const Header*, uint32_t>> removed_only_references;
};

extern Reachability reachability;

// Pass one, with -G: notes the item bases of an R or P line (the letter).
// Malformed lines are left to pass two, which reports them.
void record_piece_references(int kind);
// Before the library search: the -k names count as references, so the
// archive module defining one is linked.
void add_root_references();
// Between the passes, before placement: marks what the roots reach and removes
// the rest (with -G; nothing happens without it).
void remove_unreachable_pieces();
// Whether only removed pieces of the module refer to its symbol slot: an
// undefined symbol is then no error, as what a GNU link discards needs no
// definition either.
bool only_removed_pieces_refer(const Header* header, std::size_t slot);
