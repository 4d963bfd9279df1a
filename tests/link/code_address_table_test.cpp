// With -O, pass two records the code addresses that the compressor must
// follow outside the text, vectors and function table, and the JMP/CALL
// instructions that receive their whole address.

#include "link/code_address_table.h"

#include "avr/relocation_modes.h"
#include "link_core_fixture.h"

namespace {

class CodeAddressTableTest : public LinkCoreTest {
protected:
    // Area 0 "text" (16 bytes, symbol f at 6), area 1 of the given name with
    // the given T line (address 0) and its items.
    void link_with(const std::string& area, const std::string& values, const std::string& items, bool compress = true,
                   bool high_byte_first = false) {
        reset_link_state();
        settings.compress_requested = compress;
        LinkCoreTest::link({high_byte_first ? "XH" : "XL", "H 2 areas 1 global symbols", "M m",
                            "A text size 10 flags 0", "S f Def0006", "A " + area + " size 8 flags 0",
                            "T 00 00 " + values,
                            std::string("R 00 00 ") + (high_byte_first ? "00 01 " : "01 00 ") + items});
        ASSERT_EQ(diagnostics.error_count, 0);
    }
    static uint32_t area_address(const char* name) { return find_area(name)->addr; }
};

TEST_F(CodeAddressTableTest, WordAddressesOutsideTheText) {
    // A gs() word of f (symbol 0) and one of text+0x0A via the segment (area 0, addend 5 words).
    link_with("lit", "00 00 05 00", "12 02 00 00 10 04 00 00");
    const auto& sites = code_address_table.sites;
    ASSERT_EQ(sites.size(), 2u);
    const uint32_t lit = area_address("lit"), text = area_address("text");
    EXPECT_EQ(sites[0].site, lit);
    EXPECT_EQ(sites[0].target, text + 6);
    EXPECT_EQ(sites[0].mode, uint32_t(R_WORDADR | R_SYMBOL));
    EXPECT_FALSE(sites[0].in_eeprom);
    EXPECT_EQ(sites[1].site, lit + 2);
    EXPECT_EQ(sites[1].target, text + 0x0A);
}

TEST_F(CodeAddressTableTest, WhatIsNotRecorded) {
    struct Case {
        const char* what;
        const char* area;
        const char* items;
        bool compress;
    } cases[] = {
        {"without -O", "lit", "12 02 00 00", false},
        {"a byte address", "lit", "02 02 00 00", true},
        {"in the text", "text", "12 02 00 00", true},
        {"in the vectors", "vector", "12 02 00 00", true},
        {"in the function table", "func_lit", "12 02 00 00", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        link_with(c.area, "00 00", c.items, c.compress);
        EXPECT_TRUE(code_address_table.sites.empty());
    }
}

TEST_F(CodeAddressTableTest, ImmediatesAndTheEeprom) {
    // LDI r30, lo8(gs(f+2)) and LDI r31, hi8(gs(f+2)); a plain lo8 immediate is no code address.
    link_with("boot", "E0 E0 F0 E0 00 E0", "222 02 00 00 02 00 242 04 00 00 02 00 22 06 00 00 00 00");
    ASSERT_EQ(code_address_table.sites.size(), 2u);
    EXPECT_EQ(code_address_table.sites[0].target, area_address("text") + 8);
    EXPECT_EQ(code_address_table.sites[1].mode, uint32_t(R_IMM_HI | R_IMM_WORD | R_SYMBOL));
    EXPECT_EQ(code_address_table.sites[1].site, area_address("boot") + 2);
    link_with("eeprom", "00 00", "12 02 00 00");
    ASSERT_EQ(code_address_table.sites.size(), 1u);
    EXPECT_TRUE(code_address_table.sites[0].in_eeprom);
}

TEST_F(CodeAddressTableTest, ByteOrderAndDroppedValues) {
    // A byte item drops one value, so the word item after it lands one byte lower.
    link_with("lit", "01 00 00 00 00", "09 02 00 00 12 04 00 00", true, false);
    ASSERT_EQ(code_address_table.sites.size(), 1u);
    EXPECT_EQ(code_address_table.sites[0].site, area_address("lit") + 1);
    link_with("lit", "00 00", "12 02 00 00", true, true);
    ASSERT_EQ(code_address_table.sites.size(), 1u);
    EXPECT_TRUE(code_address_table.sites[0].high_byte_first);
}

TEST_F(CodeAddressTableTest, JumpTablesOutsideTheText) {
    // RJMP to text+8 (field: 4 words) and JMP with its whole address to f.
    link_with("lit", "04 C0 0C 94 00 00", "80 02 00 00 802 04 00 00");
    const auto& sites = code_address_table.sites;
    ASSERT_EQ(sites.size(), 2u);
    EXPECT_EQ(sites[0].mode, uint32_t(R_RJMP12));
    EXPECT_EQ(sites[0].site, area_address("lit"));
    EXPECT_EQ(sites[0].target, area_address("text") + 8);
    EXPECT_EQ(sites[1].mode, uint32_t(R_CALL22 | R_SYMBOL));
    EXPECT_EQ(sites[1].site, area_address("lit") + 2);
    EXPECT_EQ(sites[1].target, area_address("text") + 6);
    EXPECT_TRUE(is_exact_long_transfer(area_address("lit") + 2));
    // In the text the decoder finds them itself.
    link_with("text", "04 C0 0C 94 00 00", "80 02 00 00 802 04 00 00");
    EXPECT_TRUE(code_address_table.sites.empty());
}

TEST_F(CodeAddressTableTest, WholeAddressCalls) {
    link_with("text2", "0E 94 00 00 0C 94 00 00", "802 02 00 00 800 06 00 00");
    EXPECT_TRUE(is_exact_long_transfer(area_address("text2")));
    EXPECT_TRUE(is_exact_long_transfer(area_address("text2") + 4));
    EXPECT_FALSE(is_exact_long_transfer(area_address("text2") + 2));
    link_with("text2", "0E 94 00 00", "802 02 00 00", false);
    EXPECT_FALSE(is_exact_long_transfer(area_address("text2")));
}

}  // namespace
