#pragma once
#ifndef QLINK_LAYER_LINK
#error "a header of the link core, included from a layer below it"
#endif
// Jump stubs for gs() references to code above 128 KiB.
//
// A 16-bit word address (a function pointer, a switch table entry, an LDI
// pair of gs()) reaches only the first 128 KiB of flash. On larger devices an
// item with R_GS_STUB whose target lies above gets one JMP in the area
// "stubs" (right after the vectors: the start-up module declares it behind
// "func_lit") and points at that JMP instead, one stub per target address,
// as the GNU linker does. Which targets need a stub depends on placement and
// the stubs move the code behind them, so between the passes the stub items
// are collected by one extra read (only when code lies above 128 KiB) and the
// areas are placed again until the set of stubs no longer grows.

#include <cstdint>
#include <vector>

struct Header;
struct AreaSegment;
struct PlacementSnapshot;

// One R_GS_STUB item as the extra read finds it.
struct StubReference {
    Header* header;
    bool symbol;     // base is a symbol index, else a segment index
    uint32_t index;  // within the module
    uint32_t addend;
};

struct JumpStubs {
    std::vector<StubReference> references;
    std::vector<uint32_t> targets;   // sorted byte addresses, stub i for targets[i]
    AreaSegment* segment = nullptr;  // the stubs' segment in the area "stubs"
};

extern JumpStubs jump_stubs;

// Bytes of one stub: a JMP.
constexpr uint32_t JUMP_STUB_SIZE = 4;

// Between the passes, after the first link_areas(): finds what needs a stub
// and places the areas again with the stubs' segment grown to hold them.
void place_jump_stubs(const PlacementSnapshot& before_placement);
// Writes the stubs' JMPs into the code image.
void write_jump_stubs();
// The address a stub item points at: the target itself when a 16-bit word
// address reaches it, else its stub. Reports a reference that nothing makes
// reachable (as a counted error naming it) and returns the target then.
uint32_t stub_item_address(uint32_t target, const char* name);
// The R line in the lexer: records its R_GS_STUB items (read quietly; pass two
// reports what is malformed).
void scan_stub_items(Header* header);
