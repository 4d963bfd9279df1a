// The stages of a compression run where a unit is clearer than a whole link:
// the target lookup and its diagnostic fallback, the address mapping of the
// relinking, the stack-safety marks, the repeat search on a small text and
// the abort of the occurrence test.

#include <string>
#include <vector>

#include "compress/reencoding.h"
#include "compress/relinking.h"
#include "compress/repeat_search.h"
#include "compress/selection.h"
#include "compress/stack_safety.h"
#include "compress/target_map.h"
#include "disasm_fixture.h"

namespace {

TargetMap map_of(std::vector<TargetMapEntry> entries) {
    TargetMap map;
    map.entries = std::move(entries);
    return map;
}

TEST_F(DisasmTest, LookupTarget) {
    const TargetMap map = map_of({{2, 1}, {5, 3}, {9, 0}});
    EXPECT_EQ(lookup_target(5, map), 3);
    EXPECT_EQ(lookup_target(9, map), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(lookup_target(4, map, true), 0);  // quiet
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    compressor.missing_target = false;
    testing::internal::CaptureStderr();
    EXPECT_THROW(lookup_target(4, map), CompressorAbort);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Internal Error - no target at 0x4.\n");
    EXPECT_FALSE(compressor.missing_target);

    // A diagnostic run goes on, and remembers that its result is wrong.
    settings.diag_level = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(lookup_target(6, map), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Internal Error - no target at 0x6.\n");
    EXPECT_TRUE(compressor.missing_target);
    compressor.missing_target = false;
}

TEST_F(DisasmTest, MissingBranchTargetMarkAbandonsTheRun) {
    // BRNE at 1 to 0 (inside, named once) without the target mark the decoder sets.
    CodeSegment s = make(0, {0x9403, 0xF7F1, 0xE010, 0xE011});
    for (WordInfo& w : s.info) w.words = 1;
    s.info[1].set(WI_BRANCH);
    s.target[1] = 0;
    s.ref_count[0] = 1;
    testing::internal::CaptureStderr();
    EXPECT_THROW(sequence_allowed(s, 0, 3), CompressorAbort);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Internal Error - branch target bit not set\n");
}

// A compressed text of 8 words at word 0x10 (byte 0x20), as the rewriting
// leaves it: an inserted call at 2 (occurrence 2..4), a dropped NOP at 6 and
// dropped words at the end; targets at 0 and 2.
class MapCodeAddressTest : public DisasmTest {
protected:
    void SetUp() override {
        DisasmTest::SetUp();
        state = CompressorState{};
        CodeSegment& T = state.text;
        T = make(0x10, {}, 8);
        const uint32_t words[8] = {1, 1, 1, 1, 1, 1, 1, 1};
        const int32_t new_pc[8] = {0, 1, 2, 3, 3, 3, 3, 3};
        for (uint32_t i = 0; i < 8; ++i) {
            T.info[i].words = uint8_t(words[i]);
            T.new_pc[i] = new_pc[i];
        }
        T.info[2].set(WI_PROC_CALL);
        T.info[3].set(WI_DELETED);
        T.info[4].set(WI_DELETED);
        T.info[6].set(WI_DELETED | WI_NOP);
        T.info[7].set(WI_DELETED);
        T.new_pc[5] = 3;
        state.new_text = make(0x10, {}, 6);
        map = map_of({{0, 0}, {2, 2}});
        compressor.state = &state;
        compressor.target_map = &map;
    }
    void TearDown() override {
        compressor.state = nullptr;
        compressor.target_map = nullptr;
        DisasmTest::TearDown();
    }
    CompressorState state;
    TargetMap map;
};

TEST_F(MapCodeAddressTest, TargetsAndOtherAddresses) {
    struct Case {
        const char* what;
        uint32_t byte_address, mapped;
    } cases[] = {
        {"a target", 0x20, 0x20},
        {"odd byte of it", 0x21, 0x20},
        {"a kept word", 0x22, 0x22},
        {"the inserted call, a target", 0x24, 0x24},
        {"a dropped word of the occurrence", 0x26, 0x26},
        {"the word after the occurrence", 0x2A, 0x26},
        {"dropped words up to the end", 0x2C, 0x2C},
        {"the first byte after the old text", 0x30, 0x2C},
        {"the end of the new text", 0xFFFFFFFF, 0x2C},
    };
    for (const Case& c : cases) EXPECT_EQ(map_code_address(c.byte_address), c.mapped) << c.what;
}

TEST_F(MapCodeAddressTest, AnAddressOutsideTheTextAbandonsTheRun) {
    for (uint32_t a : {0x1Eu, 0x32u}) {
        testing::internal::CaptureStderr();
        EXPECT_THROW(map_code_address(a), CompressorAbort) << a;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Internal Error - lookup target out of range.\n");
    }
}

TEST_F(DisasmTest, StackSensitiveCode) {
    // 0 CALL f; 2 CALL g; 4 CALL h; 6 ICALL; 7 IN R28,SPL; 8 RET
    // f (9): INC R0; RJMP +1; NOP; OUT SPH,R29 (12); RET -- reaches the stack by a jump
    // g (14): INC R1; RET
    // h (16): SBRC R24,0; RJMP 19; RET; IJMP (19) -- may leave through IJMP
    CodeSegment s = make(0x40, {0x940E, 0x0049, 0x940E, 0x004E, 0x940E, 0x0050, 0x9509, 0xB7CD, 0x9508, 0x9403,
                                0xC001, 0x0000, 0xBFDE, 0x9508, 0x9413, 0x9508, 0xFD80, 0xC001, 0x9508, 0x9409});
    disasm_segment(s, nullptr);
    mark_stack_sensitive(s);
    EXPECT_TRUE(s.info[0].has(WI_EXCLUDED)) << "CALL f";
    EXPECT_FALSE(s.info[2].has(WI_EXCLUDED)) << "CALL g";
    EXPECT_TRUE(s.info[4].has(WI_EXCLUDED)) << "CALL h";
    EXPECT_TRUE(s.info[6].has(WI_EXCLUDED)) << "ICALL";
    EXPECT_TRUE(s.info[7].has(WI_EXCLUDED)) << "IN SPL";
    EXPECT_TRUE(s.info[12].has(WI_EXCLUDED)) << "OUT SPH";
    EXPECT_FALSE(s.info[9].has(WI_EXCLUDED)) << "INC";

    EXPECT_TRUE(accesses_stack_pointer(0x9180, 0x005E, true));   // LDS R24,SPH
    EXPECT_TRUE(accesses_stack_pointer(0x9390, 0x005D, true));   // STS SPL,R25
    EXPECT_FALSE(accesses_stack_pointer(0x9180, 0x005F, true));  // LDS R24,SREG
    EXPECT_FALSE(accesses_stack_pointer(0xB7CF, 0, false));      // IN R28,SREG
}

TEST_F(DisasmTest, RepeatSearchOfASmallText) {
    // A B C D X A B C D Y A B C: "A B C D" twice (0 and 5); "A B C" three times is too short.
    CodeSegment s = make(0, {1, 2, 3, 4, 9, 1, 2, 3, 4, 8, 1, 2, 3});
    RepeatSearch search;
    build_symbol_text(search, s);
    ASSERT_EQ(search.symbols.size(), 14u);
    EXPECT_EQ(search.symbols.back(), int32_t(TEXT_TERMINATOR));
    create_repeat_table(search, s.size);
    EXPECT_EQ(enumerate_candidates(search, 0, 0), 14u);  // a leaf per suffix
    const std::vector<Candidate*> found = search.table->in_slot_order();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->length, 4u);
    EXPECT_EQ(found[0]->start, 0u);
    EXPECT_EQ(*found[0]->positions, (std::vector<uint32_t>{0, 5}));
}

TEST(LongFirstWordFor, AllBitsOnlyWhereTheStoredBitsShowTheTarget) {
    struct Case {
        uint16_t first;
        uint32_t old_target, new_target;
        uint16_t expected;
    } cases[] = {
        {0x940E, 0x00100, 0x000F0, 0x940E},  // low memory stays low
        {0x940F, 0x10100, 0x0FFF0, 0x940E},  // the target moved below 64 K words
        {0x940E, 0x00100, 0x10010, 0x940F},  // and above (a procedure behind the text)
        {0x940C, 0x10000, 0x0FF00, 0x940C},  // JMP 0 that the high-memory rules took as 0x10000
        {0x95FD, 0x3F0000, 0x3F0000, 0x95FD},
    };
    for (const Case& c : cases)
        EXPECT_EQ(long_first_word_for(c.first, c.old_target, c.new_target), c.expected) << std::hex << c.first;
}

TEST(MoveMinFirst, SmallestToTheFrontOnly) {
    std::vector<uint32_t> p = {7, 9, 3, 5, 1, 4};
    move_min_first(p);
    EXPECT_EQ(p, (std::vector<uint32_t>{1, 9, 7, 5, 3, 4}));
}

}  // namespace
