#pragma once
#ifndef QLINK_LAYER_LINK
#error "a header of the link core, included from a layer below it"
#endif
// Code addresses that pass two stores where the Code Compressor does not look.
//
// The compressor rewrites code addresses in the area "text", the interrupt
// vectors and the function-address table. GNU objects keep code addresses in
// other places too: function pointers in initial values ("idata"), switch jump
// tables ("lit", as words or as RJMP/JMP instructions), and gs() immediates of
// LDI pairs. When compression is
// requested, pass two records every such site here, so the compressor can keep
// their targets in place while it searches and patch the sites once the code
// has moved. It also records which JMP/CALL instructions received their whole
// 22-bit address, so that the decoder takes those addresses as they are.

#include <cstdint>
#include <vector>

struct CodeAddressSite {
    uint32_t site = 0;             // byte address of the item's first stored byte (in the EEPROM for eeprom)
    uint32_t target = 0;           // byte address of the code the item names (base plus addend)
    uint32_t mode = 0;             // the item's relocation mode bits
    bool high_byte_first = false;  // the module's byte order, for word items
    bool in_eeprom = false;        // written to the EEPROM file during pass two
};

struct CodeAddressTable {
    std::vector<CodeAddressSite> sites;
    std::vector<uint32_t> exact_long_transfers;  // byte addresses, sorted on first query
    bool exact_sorted = false;
};

extern CodeAddressTable code_address_table;

void record_code_address_site(const CodeAddressSite& site);
void record_exact_long_transfer(uint32_t byte_address);
// Whether the JMP/CALL at that byte address received its whole 22-bit address.
bool is_exact_long_transfer(uint32_t byte_address);
