#pragma once
#ifndef QLINK_LAYER_LINK
#error "a header of the link core, included from a layer below it"
#endif
// Relocation of T lines in pass two.
//
// A T line carries bytes of one area segment; the R line after it says how to
// patch them with final addresses. AVR code is addressed in 16-bit words, so
// some patches halve byte addresses, RJMP/RCALL carry a 12-bit displacement in
// words (with a reach check, and wrap-around over an 8 KiB device with -W), and
// LDI-class instructions carry an 8-bit immediate split over two nibbles. When
// the Code Compressor is requested, jumps that cannot be encoded yet become
// provisional JMP/CALL and their targets go into the branch-target table, which
// the compressor's disassembler reads back: it needs every control-flow target.

#include <cstdint>
#include <vector>

#include "avr/relocation_modes.h"

constexpr uint32_t has_hibyte = R_IMM_HI;

constexpr int RT_MAX = 16;  // values of one T line, address field included

struct BranchTarget {
    int32_t key;    // byte address of the instruction
    int32_t value;  // target word address
};

struct Relocation {
    int32_t rtdata[RT_MAX] = {};
    uint8_t rtkeep[RT_MAX] = {};
    int rtcnt = 0;
    uint8_t rthigh[2] = {};      // bits 16..23 and 24..31 of the line address
    uint32_t line_address = 0;   // the full relocated address of the current line
    bool text_pending = false;   // a T line waits for its R or P line
    bool text_rejected = false;  // the last T line was malformed (already reported)
    std::vector<BranchTarget> branch_targets;
    bool branch_targets_sorted = false;
};

extern Relocation relocation;

// Pass-two entry for lines beginning with T, R or P.
void relocate_line(int kind);
void read_text_line();
void apply_relocations();
void check_page_line();
void record_branch_target(int32_t offset, int32_t target);
// Target word address of the deferred jump at that byte address, or -1.
int32_t find_branch_target(uint32_t byte_address);
