// Relocation and pass two: T, R and P lines, every mode, both byte orders.

#include <cstdio>
#include <cstring>

#include "link_core_fixture.h"

namespace {

using Relocate = LinkCoreTest;

// Gives no 0x prefix, as the object lines are read in radix 16. A base definition does need the
// prefix, and link_one adds it there.
std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%X", v);
    return buf;
}

// One module in radix 16: a relocatable "text" segment based at text_base, an
// absolute symbol "target" (index 0) and the given T and R lines.
void link_one(Relocate* t, uint32_t text_base, uint32_t target, const std::vector<std::string>& code,
              const std::string& order = "X") {
    // Has to be entered before link() runs, as the addresses must be settled when pass two
    // relocates the code.
    add_base_definition(("text:0x" + hex(text_base)).c_str(), false);
    std::vector<std::string> lines = {order, "H 1 areas 1", "M m", "A text size 40 flags 0",
                                      "S target Equ " + hex(target)};
    lines.insert(lines.end(), code.begin(), code.end());
    (void)t;
    LinkCoreTest::link(lines);
}

// The displacement counts words from the instruction after the jump. From 0x100 to 0x200 that is
// (0x200 - 0x102) / 2 = 0x7F, added to D000 and stored low byte first as 7F D0. Backward to 0 it
// is -0x81, in twelve bits F7F, hence 7F DF.
TEST_F(Relocate, RelativeJumps) {
    struct Case {
        const char* what;
        uint32_t base, target;
        const char* insn;
        uint32_t wrap;
        bool compress;
        const char* bytes;  // at the instruction's address, or the error
    };
    // With -W a distance may go round the 8 KiB: 0x10 - 0x1FF2 is -0x1FE2, plus 0x2000 gives 0x1E,
    // or 0x0F words. With the compressor, a jump out of reach becomes the first word of a CALL or
    // JMP instead of an error, and -W together with it does so even for a near target.
    const Case cases[] = {
        {"rcall forward", 0x100, 0x200, "00 D0", 0, false, "7FD0"},
        {"rcall backward", 0x100, 0x000, "00 D0", 0, false, "7FDF"},
        {"field is an addend in words", 0x100, 0x200, "01 C0", 0, false, "80C0"},
        {"reach limit forward", 0x100, 0x100 + 2 + 4094, "00 C0", 0, false, "FFC7"},
        {"reach limit backward", 0x1100, 0x1102 - 4096, "00 C0", 0, false, "00C8"},
        {"wraps with -W", 0x1FF0, 0x10, "00 C0", 0x2000, false, "0FC0"},
        {"too far", 0x100, 0x100 + 2 + 4096, "00 D0", 0, false,
         "!ERROR offset too large for rcall or rjmp to 'target'\n"},
        {"wraps backward with -W", 0x10, 0x1FF0, "00 C0", 0x2000, false, "EFCF"},
        {"no wrap needed with -W", 0x100, 0x200, "00 D0", 0x2000, false, "7FD0"},
        {"current PC beyond 8 KiB", 0x2000, 0x10, "00 C0", 0x2000, false,
         "!ERROR current PC too large for rcall or rjmp to 'target'\n"},
        {"target beyond 8 KiB", 0x100, 0x2000, "00 C0", 0x2000, false,
         "!ERROR target PC too large for rcall or rjmp to 'target'\n"},
        {"in reach with the compressor", 0x100, 0x200, "00 D0", 0, true, "7FD0"},
        {"rcall deferred to CALL", 0x100, 0x3100, "00 D0", 0, true, "0E94"},
        {"rjmp deferred to JMP", 0x100, 0x3100, "00 C0", 0, true, "0C94"},
        {"-W defers every jump", 0x100, 0x200, "00 C0", 0x2000, true, "0C94"},
    };
    for (const Case& c : cases) {
        // Must come before the settings of the case, since it clears what the case before left
        // behind.
        reset_link_state();
        settings.wrap_size = c.wrap;
        settings.compress_requested = c.compress;
        testing::internal::CaptureStderr();
        // Positions in an R item count the T line's values from its two address bytes, so 02 is
        // the first byte of code. The item is mode 82, position 02, then the two-byte index of
        // target.
        link_one(this, c.base, c.target, {std::string("T 00 00 ") + c.insn + " 00 00", "R 00 00 00 00 82 02 00 00"});
        std::string err = testing::internal::GetCapturedStderr();
        // A leading exclamation mark tells an expected message from expected image bytes.
        if (c.bytes[0] == '!') EXPECT_EQ(err, c.bytes) << c.what;
        else {
            EXPECT_EQ(err, "") << c.what;
            EXPECT_EQ(image_bytes(c.base, 2), c.bytes) << c.what;
            EXPECT_EQ(image_bytes(c.base + 2, 2), "0000") << c.what;  // the next word stays
        }
    }
}

TEST_F(Relocate, JumpsInAHighByteFirstModule) {
    // Instruction words stay little-endian in the T line; the address field and
    // the index words follow the module.
    link_one(this, 0x100, 0x200, {"T 00 02 00 D0", "R 00 00 00 00 82 02 00 00"}, "XH");
    // The address field 00 02 read high byte first is 2, so the jump sits at 0x102: (0x200 -
    // 0x104) / 2 = 0x7E.
    EXPECT_EQ(image_bytes(0x102, 2), "7ED0");
}

TEST_F(Relocate, HighByteFirstModules) {
    // The module order governs the address field, index and addend words and
    // data words; instruction words stay little-endian. Text at 0x1000, target 0x1234.
    struct Case {
        const char* what;
        const char* t_line;
        const char* r_items;
        const char* bytes;  // image from 0x1000
    };
    // For the first case, 0x1234 + 0x0010 is 0x1244 and its high byte 0x12 is split over the two
    // nibbles of the LDI: F2 E1. The RCALL gives (0x1234 - 0x1002) / 2 = 0x119, plus the field's 1
    // makes 0x11A. The last case halves only the symbol: 0x91A + 2 = 0x91C.
    const Case cases[] = {
        {"ldi hi8 with addend 0x0010", "T 00 00 F0 E0", "42 02 00 00 00 10", "F2E1"},
        {"ldi lo8 with addend 0x0100", "T 00 00 F0 E0", "22 02 00 00 01 00", "F4E3"},
        {"rcall with a field addend of 1 word", "T 00 00 01 D0", "82 02 00 00", "1AD1"},
        {"call with the 22-bit address", "T 00 00 0E 94 00 00", "802 02 00 00", "0E941A09"},
        {"data word", "T 00 00 00 02", "02 02 00 00", "1236"},
        {"data word, word address", "T 00 00 00 02", "12 02 00 00", "091C"},
    };
    for (const Case& c : cases) {
        reset_link_state();
        testing::internal::CaptureStderr();
        link_one(this, 0x1000, 0x1234, {c.t_line, std::string("R 00 00 00 00 ") + c.r_items}, "XH");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.what;
        // Two hex digits stand for one byte, so the length of the expectation decides how much of
        // the image is compared.
        const std::size_t n = std::strlen(c.bytes) / 2;
        EXPECT_EQ(image_bytes(0x1000, static_cast<uint32_t>(n)), c.bytes) << c.what;
    }
}

TEST_F(Relocate, DeferredJumpsAreRemembered) {
    settings.compress_requested = true;
    link_one(this, 0x100, 0x3100, {"T 00 00 00 00 00 D0", "R 00 00 00 00 82 04 00 00"});
    EXPECT_EQ(image_bytes(0x102, 2), "0E94");
    // The target is remembered as a word address under the byte address of the jump. The words on
    // either side have no entry and give -1.
    EXPECT_EQ(find_branch_target(0x102), 0x3100 / 2);
    EXPECT_EQ(find_branch_target(0x100), -1);
    EXPECT_EQ(find_branch_target(0x104), -1);
}

TEST_F(Relocate, BranchTargetTableGrowsAndSorts) {
    // Runs downwards, so the entries arrive in the reverse of address order and each lookup below
    // still has to find its own.
    for (int i = 300; i > 0; --i) {
        relocation.line_address = static_cast<uint32_t>(i * 4);
        // The first argument is an offset from the line address, so entry i is found at i * 4 + 2.
        record_branch_target(2, i);
    }
    for (int i = 1; i <= 300; ++i) EXPECT_EQ(find_branch_target(static_cast<uint32_t>(i * 4 + 2)), i);
    EXPECT_EQ(find_branch_target(3), -1);
}

// The steps run in a fixed order: add the addend, halve for gs, negate, then pick the byte. For
// 0x322 this is 0x1234 to 0x091A to -0x091A, whose low byte is 0xE6. In the last case 0x1235
// halves to 0x091A; adding 1 after halving would have given 0x1B.
TEST_F(Relocate, Immediates) {
    struct Case {
        uint32_t mode;
        uint32_t target;
        const char* addend;  // word, low byte first
        uint8_t k;
    };
    const Case cases[] = {
        {0x22, 0x1234, "10 00", 0x44},                                       // lo8
        {0x42, 0x1234, "10 00", 0x12},                                       // hi8: E0F0 becomes E1F2 below
        {0x52, 0x1234, "00 00", 0x12},                                       // R_WORDADR has no effect on immediates
        {0x122, 0x1234, "00 00", 0xCC},                                      // lo8(-(x))
        {0x142, 0x1234, "00 00", 0xED},                                      // hi8(-(x))
        {0x222, 0x1234, "00 00", 0x1A},                                      // lo8(gs(x))
        {0x242, 0x1234, "00 00", 0x09},                                      // hi8(gs(x))
        {0x322, 0x1234, "00 00", 0xE6},                                      // halved, then negated
        {0x422, 0x123456, "00 00", 0x12},                                    // hh8
        {0x442, 0x123456, "00 00", 0x12}, {0x522, 0x123456, "00 00", 0xED},  // hh8(-(x))
        {0x622, 0x123456, "00 00", 0x09},                                    // hh8(gs(x))
        {0x222, 0x1234, "01 00", 0x1A},                                      // the addend is added before halving
    };
    for (const Case& c : cases) {
        reset_link_state();
        testing::internal::CaptureStderr();
        // Immediate modes carry their addend as an extra word at the end of the R item, because
        // the LDI field itself is overwritten.
        link_one(this, 0x100, c.target, {"T 00 00 F0 E0", "R 00 00 00 00 " + hex(c.mode) + " 02 00 00 " + c.addend});
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << hex(c.mode);
        char expect[8];
        // LDI keeps the low nibble of the constant in its first byte and the high nibble in its
        // second: 0x44 turns F0 E0 into F4 E4.
        std::snprintf(expect, sizeof expect, "%02X%02X", 0xF0 | (c.k & 0x0F), 0xE0 | (c.k >> 4));
        EXPECT_EQ(image_bytes(0x100, 2), expect) << "mode " << hex(c.mode);
    }
}

TEST_F(Relocate, WordAndByteItems) {
    struct Case {
        const char* order;
        const char* t_line;
        const char* r_items;
        const char* bytes;  // image from the line's first data byte
    };
    // Here the base alone is halved, not the sum: 0x150 / 2 + 0x10 = 0xB8, where halving the sum
    // would give 0xB0. A byte item adds to the whole word, 0x1234 + 0x150 = 0x1384, and stores
    // only 0x84; the other byte is dropped and AA moves up behind it.
    const Case cases[] = {
        {"X", "T 00 00 10 00", "00 02 00 00", "6001"},     // base = segment 0x150
        {"X", "T 00 00 10 00", "10 02 00 00", "B800"},     // R_WORDADR: base 0xA8
        {"XH", "T 00 00 01 10", "00 02 00 00", "0260"},    // high byte first
        {"X", "T 00 00 34 12 AA", "09 02 00 00", "84AA"},  // byte item, low byte first: 0x1234 + 0x150
        {"XH", "T 00 00 12 34 AA", "09 02 00 00", "84AA"},
        {"X", "T 00 00 10 00", "02 02 00 00", "1045"},  // symbol base 0x4500
        {"X", "T 00 00 10 00", "12 02 00 00", "9022"},  // symbol base halved
    };
    for (const Case& c : cases) {
        reset_link_state();
        testing::internal::CaptureStderr();
        link_one(this, 0x150, 0x4500, {c.t_line, std::string("R 00 00 00 00 ") + c.r_items}, c.order);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.t_line << " / " << c.r_items;
        EXPECT_EQ(image_bytes(0x150, 2), c.bytes) << c.order << " " << c.t_line << " / " << c.r_items;
    }
}

TEST_F(Relocate, DroppedByteShiftsLaterPositions) {
    // Byte item at 4 drops value 5; the RJMP at 6 is stored at 0x103 and
    // computes its displacement from there.
    link_one(this, 0x100, 0x200, {"T 00 00 AA BB 34 12 00 C0", "R 00 00 00 00 09 04 00 00 82 06 00 00"});
    // (0x200 - 0x105) / 2 gives 0x7D. One byte was dropped, so the line fills five addresses and
    // 0x105 still shows the 0xFF fill.
    EXPECT_EQ(image_bytes(0x100, 6), "AABB347DC0FF");
    // The full sum 0x1234 + 0x100 stays in the working array, though only its low byte reaches the
    // image.
    EXPECT_EQ(relocation.rtdata[4], 0x1334);
    EXPECT_EQ(relocation.rtkeep[5], 0);
}

TEST_F(Relocate, LineAddressAboveSixtyFourKiB) {
    settings.flash_end = 0x1FFFF;
    link_one(this, 0x1FF00, 0, {"T 10 00 AB CD", "R 00 00 00 00"});
    EXPECT_EQ(image_bytes(0x1FF10, 2), "ABCD");
    // The relocated address 0x1FF10 does not fit the two address bytes of the line: they hold 0x10
    // and 0xFF, and the bit above them is kept in rthigh.
    EXPECT_EQ(relocation.rthigh[0], 1);
    EXPECT_EQ(relocation.rtdata[0], 0x10);
    EXPECT_EQ(relocation.rtdata[1], 0xFF);
}

TEST_F(Relocate, LongCalls) {
    struct Case {
        uint32_t target;
        const char* insn;
        const char* bytes;
    };
    // The word address has 22 bits, of which the upper six go into the opcode. 0x2468A / 2 is
    // 0x12345: bit 16 sets the lowest opcode bit (940F) and 2345 follows low byte first. 0x7579BC
    // / 2 is 0x3ABCDE, whose upper bits 0x3A turn 940E into 95DE.
    const Case cases[] = {
        {0x2468A, "0E 94 00 00", "0F944523"},
        {0x7579BC, "0E 94 00 00", "DE95DEBC"},
        {0x200, "0C 94 01 00", "0C940101"},  // the field is an addend in words
    };
    for (const Case& c : cases) {
        reset_link_state();
        testing::internal::CaptureStderr();
        link_one(this, 0x100, c.target, {std::string("T 00 00 ") + c.insn, "R 00 00 00 00 802 02 00 00"});
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(image_bytes(0x100, 4), c.bytes) << hex(c.target);
    }
}

TEST_F(Relocate, MalformedLines) {
    struct Case {
        std::vector<std::string> code;
        const char* err;
        bool stored = false;  // only "R input error" goes on, or a valid first line
    };
    // A word item needs two values, so position 3 fails in a line of four, and a long call at
    // position 2 needs four values but finds two. Positions 0 and 1 are the address field. The
    // huge position has to be refused without its sum with the item length wrapping round. The
    // line of 17 values is two address bytes plus fifteen.
    const Case cases[] = {
        {{"T 00 00 01 02", "R 01 00 00 00"}, "!ERROR R input error\n", true},
        {{"T 00 00 01 02", "R 00 00 01 00"}, "!ERROR R area error\n"},
        {{"T 00 00 01 02", "R 00 00 00 00 00 02 05 00"}, "!ERROR R area error\n"},
        {{"T 00 00 01 02", "R 00 00 00 00 02 02 01 00"}, "!ERROR R symbol error\n"},
        {{"T 00 00 01 02", "R 00 00 00 00 00 03 00 00"}, "!ERROR R item position 3 outside the line\n"},
        {{"T 00 00 01 02", "R 00 00 00 00 00 FFFFFFFF 00 00"}, "!ERROR R item position 4294967295 outside the line\n"},
        {{"T 00 00 0E 94", "R 00 00 00 00 802 02 00 00"}, "!ERROR R item position 2 outside the line\n"},
        {{"T 00 00 01 02", "R 00 00 00 00 09 00 00 00"}, "!ERROR R item position 0 is in the address field\n"},
        {{"T 00 00 01 02", "R 00 00 00 00 00 01 00 00"}, "!ERROR R item position 1 is in the address field\n"},
        {{"T 00 00 05 00 00 01", "P 00 00 00 00 00 00 00 00"}, "!ERROR P item position 0 is in the address field\n"},
        {{"T 00 00 01 02", "R 00 00 00 00 00 02"}, "!ERROR R line cut short\n"},
        {{"T 00 00 01 02", "R 00 00 00"}, "!ERROR R line cut short\n"},
        {{"T 00 00 01 02", "R 00 00 00 00 20 02 00 00 10"}, "!ERROR R line cut short\n"},
        {{"T 00 00 01 02", "R 00 00 00 00 zz"}, "!ERROR R line: number expected\n"},
        {{"T 00 00 01 02", "R 00 00 00 100"}, "!ERROR R line value 0x100 is not a byte\n"},
        {{"T 00 00 01 02", "R 00 00 00 00 100 02 00 00"}, "!ERROR R item mode 0x100 invalid\n"},
        {{"T 00 00 01 02", "R 00 00 00 00 822 02 00 00"}, "!ERROR R item mode 0x822 invalid\n"},
        {{"R 00 00 00 00"}, "!ERROR R line without a T line before it\n"},
        {{"T 00 00 01 02", "R 00 00 00 00", "R 00 00 00 00"}, "!ERROR R line without a T line before it\n", true},
        {{"T 00 00 1 2 3 4 5 6 7 8 9 A B C D E F", "R 00 00 00 00"}, "!ERROR T line has more than 16 values\n"},
        {{"T 00 00 100", "R 00 00 00 00"}, "!ERROR T line value 0x100 is not a byte\n"},
        {{"T 00 00 01 g", "R 00 00 00 00"}, "!ERROR T line: value expected\n"},
        {{"T 00", "R 00 00 00 00"}, "!ERROR T line without address\n"},
        {{"T 00 00 01 02", "P 00 00 01 00"}, "!ERROR P area error\n"},
        {{"T 00 00 01 02", "P 00 00 00 00 02 02 03 00"}, "!ERROR P symbol error\n"},
        {{"T 00 00 05 00 00 01", "P 01 00 00 00"}, "!ERROR P input error\n!ERROR P area error\n"},
        {{"T 00 00 00 00", "P 00 00 00 00"}, "!ERROR P line without page definition\n"},
    };
    for (const Case& c : cases) {
        reset_link_state();
        testing::internal::CaptureStderr();
        link_one(this, 0x100, 0x200, c.code);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.code.back();
        // A T line reaches the image only once its R line is accepted, so the first byte tells
        // whether the line was stored.
        EXPECT_EQ(image().used[0x100], c.stored ? 1 : 0) << c.code.back();
    }
}

TEST_F(Relocate, ByteRelocationNeedsTwoValues) {
    testing::internal::CaptureStderr();
    // Mode 01 without the 08 bit ends the link through a failed assertion instead of a printed
    // error, so it cannot stand in the table of malformed lines.
    EXPECT_THROW(link_one(this, 0x100, 0, {"T 00 00 01 02", "R 00 00 00 00 01 02 00 00"}), FatalExit);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("(mode & R_BYT2) != 0"), std::string::npos);
}

TEST_F(Relocate, PageDefinitions) {
    struct Case {
        const char* page_base;  // base definition of the paging area
        const char* page;       // page address values of the P line's T line
        const char* err;
    };
    const char* boundary = "!ERROR Page Definition Boundary Error in 'pager' area 'pg'\n";
    // A misaligned area is reported twice, first for the area itself and then for the page
    // definition that uses it. The string must be a named object, since the table below keeps a
    // pointer into it.
    const std::string misplaced = std::string("!ERROR paged area 'pg' boundary error\n") + boundary;
    const Case cases[] = {
        {"pg:0x200", "00 03", ""}, {"pg:0x210", "00 03", misplaced.c_str()}, {"pg:0x200", "10 03", boundary}};
    for (const Case& c : cases) {
        reset_link_state();
        add_base_definition(c.page_base, false);
        testing::internal::CaptureStderr();
        // In the T line, 01 00 selects area 1, which is pg, and the next two values are the page
        // address, low byte first: 00 03 is 0x300 and passes, 10 03 is 0x310 and is off the 0x100
        // boundary.
        LinkCoreTest::link({"X", "H 2 areas 0", "M pager", "A text s 4 f 0", "A pg s 10 f 10",
                            std::string("T 00 00 01 00 ") + c.page, "P 00 00 00 00"});
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.page_base << " " << c.page;
        EXPECT_EQ(image().used[0], 0);  // a P line stores nothing
    }
}

TEST_F(Relocate, PageItemsAddTheirBase) {
    add_base_definition("pg:0x300", false);
    testing::internal::CaptureStderr();
    // The page address 0x0010 plus the base of segment 1 (0x300) is 0x310.
    LinkCoreTest::link({"X", "H 2 areas 0", "M pager", "A text s 4 f 0", "A pg s 10 f 10", "T 00 00 01 00 10 00",
                        "P 00 00 00 00 00 04 01 00"});
    // The area lies at 0x300 and is aligned, so only the page definition is reported and not the
    // area.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "!ERROR Page Definition Boundary Error in 'pager' area 'pg'\n");
}

}  // namespace
