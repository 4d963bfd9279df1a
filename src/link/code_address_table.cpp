// The sites of code addresses outside the compressor's view, and the JMP/CALL
// instructions that carry their whole address; filled by pass two.

#include "link/code_address_table.h"

#include <algorithm>

CodeAddressTable code_address_table;

void record_code_address_site(const CodeAddressSite& site) { code_address_table.sites.push_back(site); }

void record_exact_long_transfer(uint32_t byte_address) {
    code_address_table.exact_long_transfers.push_back(byte_address);
    code_address_table.exact_sorted = false;
}

bool is_exact_long_transfer(uint32_t byte_address) {
    auto& list = code_address_table.exact_long_transfers;
    if (!code_address_table.exact_sorted) {
        std::sort(list.begin(), list.end());
        code_address_table.exact_sorted = true;
    }
    return std::binary_search(list.begin(), list.end(), byte_address);
}
