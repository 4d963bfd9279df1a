// The decoder's texts, lengths and flags, the displacement and wrap rules, the
// far-target rules, CALL/JMP folding and the listing.

#include <cstdio>
#include <fstream>
#include <sstream>

#include <stdlib.h>
#include <unistd.h>

#include "disasm_fixture.h"
#include "link/diagnostics.h"
#include "util/fatal.h"

namespace {

// One row of the decoding table. The test builds a segment that begins at pc, so the two flag
// fields describe indexes 0 and 1. For a two-word instruction next_flags covers its own second
// word; for a one-word instruction it shows what the decoder left on the word that follows, such
// as WI_SKIPPED after CPSE.
struct DecodeCase {
    std::vector<uint16_t> words;
    uint32_t pc;
    const char* text;
    int length;
    uint32_t flags;       // flags of the first word
    uint32_t next_flags;  // flags of the next word
};

// The texts are compared character for character, so padding, tabs and spelling are part of the
// expectation. In the relative rows the target is pc + 1 + displacement: 0xCFFF at 0x100 holds -1
// and lands on 0x100 itself, which puts WI_TARGET on the first word, while 0xC000 holds 0 and
// marks the next word.
const DecodeCase DECODE_CASES[] = {
    {{0x0000}, 0, "    NOP", 1, WI_NOP, 0},
    {{0x0001}, 0, "    UNKOWN", 1, 0, 0},
    {{0x0200}, 0, "    UNKOWN", 1, 0, 0},
    {{0x8000}, 0, "    LDD     R0,Z+0", 1, 0, 0},
    {{0x8208}, 0, "    STD     Y+0,R0", 1, 0, 0},
    {{0xADF7}, 0, "    LDD     R31,Z+63", 1, 0, 0},  // q uses bits 13, 11-10, 2-0
    {{0x01FE}, 0, "    MOVW    R30,R28", 1, 0, 0},
    {{0x07FF}, 0, "    CPC     R31,R31", 1, 0, 0},
    {{0x0801}, 0, "    SBC     R0,R1", 1, 0, 0},
    {{0x0E01}, 0, "    ADD     R0,R17", 1, 0, 0},
    {{0x1000}, 0, "    CPSE    R0,R0", 1, WI_SKIP, WI_SKIPPED},
    {{0x1701}, 0, "    CP      R16,R17", 1, 0, 0},
    {{0x1B01}, 0, "    SUB     R16,R17", 1, 0, 0},
    {{0x1F01}, 0, "    ADC     R16,R17", 1, 0, 0},
    {{0x2301}, 0, "    AND     R16,R17", 1, 0, 0},
    {{0x2701}, 0, "    EOR     R16,R17", 1, 0, 0},
    {{0x2B01}, 0, "    OR      R16,R17", 1, 0, 0},
    {{0x2F01}, 0, "    MOV     R16,R17", 1, 0, 0},
    {{0x3F0F}, 0, "    CPI     R16,0xFF", 1, 0, 0},
    {{0x4010}, 0, "    SBCI    R17,0x00", 1, 0, 0},
    {{0x5A5A}, 0, "    SUBI    R21,0xAA", 1, 0, 0},
    {{0x6F0F}, 0, "    ORI     R16,0xFF", 1, 0, 0},
    {{0x7001}, 0, "    ANDI    R16,0x01", 1, 0, 0},
    {{0x9100, 0x0060}, 0, "    LDS     R16,0x0060", 2, WI_LONG, WI_SECOND_WORD},
    {{0x9001}, 0, "    LD      R0,Z+", 1, 0, 0},
    {{0x9002}, 0, "    LD      R0,-Z", 1, 0, 0},
    {{0x9004}, 0, " LPM\t\tR0,Z", 1, 0, 0},
    {{0x91F5}, 0, " LPM\t\tR31,Z+", 1, 0, 0},
    {{0x9009}, 0, "    LD      R0,Y+", 1, 0, 0},
    {{0x900A}, 0, "    LD      R0,-Y", 1, 0, 0},
    {{0x900C}, 0, "    LD      R0,X", 1, 0, 0},
    {{0x900D}, 0, "    LD      R0,X+", 1, 0, 0},
    {{0x900E}, 0, "    LD      R0,-X", 1, 0, 0},
    {{0x91CF}, 0, "    POP     R28", 1, WI_POP, 0},
    {{0x9003}, 0, "    // (0) - 9003", 1, 0, 0},
    {{0x9006}, 0, "    // (0) - 9006", 1, 0, 0},
    {{0x900B}, 0, "    // (0) - 900B", 1, 0, 0},
    {{0x9300, 0x0100}, 0, "    STS     0x0100,R16", 2, WI_LONG, WI_SECOND_WORD},
    {{0x9201}, 0, "    ST      Z+,R0", 1, 0, 0},
    {{0x9202}, 0, "    ST      -Z,R0", 1, 0, 0},
    {{0x9209}, 0, "    ST      Y+,R0", 1, 0, 0},
    {{0x920A}, 0, "    ST      -Y,R0", 1, 0, 0},
    {{0x920C}, 0, "    ST      X,R0", 1, 0, 0},
    {{0x920D}, 0, "    ST      X+,R0", 1, 0, 0},
    {{0x920E}, 0, "    ST      -X,R0", 1, 0, 0},
    {{0x93CF}, 0, "    PUSH    R28", 1, WI_PUSH, 0},
    {{0x9204}, 0, "    // (1) - 9204", 1, 0, 0},
    {{0x9408}, 0, "    SEC", 1, 0, 0},
    {{0x9478}, 0, "    SEI", 1, 0, 0},
    {{0x94F8}, 0, "    CLI", 1, 0, 0},
    {{0x94D8}, 0, "    CLH", 1, 0, 0},
    {{0x9509}, 0, "    ICALL", 1, 0, 0},
    {{0x9409}, 0, "    IJMP", 1, WI_EXCLUDED, 0},
    {{0x9508}, 0, "    RET", 1, WI_RETURN | WI_EXCLUDED, 0},
    {{0x9568}, 0, "    RET", 1, WI_RETURN | WI_EXCLUDED, 0},
    {{0x9518}, 0, "    RETI", 1, WI_RETURN | WI_EXCLUDED, 0},
    {{0x9588}, 0, "    SLEEP", 1, 0, 0},
    {{0x9598}, 0, "    SLEEP", 1, 0, 0},
    {{0x95A8}, 0, "    WDR", 1, 0, 0},
    {{0x95C8}, 0, "    LPM", 1, 0, 0},
    {{0x95E8}, 0, "    // (2) - 95E8", 1, 0, 0},
    {{0x9400}, 0, "    COM     R0", 1, 0, 0},
    {{0x9401}, 0, "    NEG     R0", 1, 0, 0},
    {{0x9402}, 0, "    SWAP    R0", 1, 0, 0},
    {{0x9403}, 0, "    INC     R0", 1, 0, 0},
    {{0x9404}, 0, "    NULL    R0", 1, 0, 0},
    {{0x9405}, 0, "    ASR     R0", 1, 0, 0},
    {{0x9406}, 0, "    LSR     R0", 1, 0, 0},
    {{0x95F7}, 0, "    ROR     R31", 1, 0, 0},
    {{0x950A}, 0, "    DEC     R16", 1, 0, 0},
    {{0x940B}, 0, "    // (3) - 940B", 1, 0, 0},
    {{0x9601}, 0, "    ADIW    R24,0x01", 1, 0, 0},
    {{0x97FF}, 0, "    SBIW    R30,0x3F", 1, 0, 0},
    {{0x9800}, 0, "    CBI     0x00,0", 1, 0, 0},
    {{0x99FF}, 0, "    SBIC    0x1F,7", 1, WI_SKIP, WI_SKIPPED},
    {{0x9A0F}, 0, "    SBI     0x01,7", 1, 0, 0},
    {{0x9BB3}, 0, "    SBIS    0x16,3", 1, WI_SKIP, WI_SKIPPED},
    {{0x9C01}, 0, "    MUL     R0,R1", 1, 0, 0},
    {{0xB70F}, 0, "    IN      R16,0x3F", 1, 0, 0},
    {{0xBF0F}, 0, "    OUT     0x3F,R16", 1, 0, 0},
    {{0xE0FF}, 0, "    LDI     R31,0x0F", 1, 0, 0},
    {{0xF801}, 0, "    BLD     R0,1", 1, 0, 0},
    {{0xFA0F}, 0, "    BST     R0,7", 1, 0, 0},
    {{0xFC07}, 0, "    SBRC    R0,7", 1, WI_SKIP, WI_SKIPPED},
    {{0xFC08}, 0, "    SBRC    R0,0", 1, 0, 0},  // bit 3 set: no skip
    {{0xFE01}, 0, "    SBRS    R0,1", 1, WI_SKIP, WI_SKIPPED},
    {{0xFE08}, 0, "    SBRS    R0,0", 1, 0, 0},  // bit 3 set: no skip
    // Relative transfers: the displacement texts and the recorded targets.
    {{0xCFFF}, 0x100, "    RJMP    -0x0001           ; Destination: 0x000100", 1, WI_JUMP | WI_BRANCH | WI_TARGET, 0},
    {{0xC000}, 0x100, "    RJMP    +0x0000           ; Destination: 0x000101", 1, WI_JUMP | WI_BRANCH, WI_TARGET},
    {{0xD000}, 0x100, "    RCALL   +0x0000           ; Destination: 0x000101", 1, WI_CALL | WI_EXCLUDED, WI_TARGET},
    {{0xF3F9}, 0x40, "    BREQ    -0x01             ; Destination: 0x000040", 1, WI_BRANCH | WI_TARGET, 0},
    {{0xF409}, 0x40, "    BRNE    +0x01             ; Destination: 0x000042", 1, WI_BRANCH, 0},
    {{0xF000}, 0x40, "    BRCS    +0x00             ; Destination: 0x000041", 1, WI_BRANCH, WI_TARGET},
    {{0xF7FF}, 0x40, "    BRID    -0x01             ; Destination: 0x000040", 1, WI_BRANCH | WI_TARGET, 0},
    // Absolute transfers with call_width 2.
    {{0x940E, 0x0041}, 0x40, "    CALL    0x000041", 2, WI_CALL | WI_LONG, WI_SECOND_WORD | WI_TARGET},
    {{0x940C, 0x0040}, 0x40, "    JMP     0x000040", 2, WI_JUMP | WI_LONG | WI_TARGET, WI_SECOND_WORD},
};

// The flags are compared for equality, so an extra flag fails a row just as a missing one does.
// The size of four words leaves room to look at index 1 where a row gives a single word.
TEST_F(DisasmTest, DecodesEveryRowOfTheTable) {
    for (const DecodeCase& c : DECODE_CASES) {
        CodeSegment s = make(c.pc, c.words, 4);
        int length = 0;
        std::string text = decode(s, c.pc, &length);
        SCOPED_TRACE(testing::Message() << std::hex << "word 0x" << c.words[0]);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(s.info[0].flags, c.flags);
        EXPECT_EQ(s.info[1].flags, c.next_flags);
    }
}

// The three decodes share one segment, so their references add up: RJMP at 0x101 and BREQ at 0x102
// both land on 0x102, and index 2 counts 1, then 2. Targets are stored as word indexes from
// start_pc, not as addresses.
TEST_F(DisasmTest, RecordsRelativeTargets) {
    CodeSegment s = make(0x100, {0xCFFF, 0xC000, 0xF3F9}, 8);
    decode(s, 0x100);
    EXPECT_EQ(s.target[0], 0);
    EXPECT_EQ(s.ref_count[0], 1);
    decode(s, 0x101);
    EXPECT_EQ(s.target[1], 2);  // 0x101 + 1 + 0 - start
    EXPECT_EQ(s.ref_count[2], 1);
    decode(s, 0x102);  // BREQ -1 lands on itself
    EXPECT_EQ(s.target[2], 2);
    EXPECT_EQ(s.ref_count[2], 2);
}

TEST_F(DisasmTest, TargetOutsideTheSegmentMarksNoWord) {
    // RJMP -0x20 at 0x10: raw target -15, recorded as such outside wrap mode.
    CodeSegment s = make(0, {0}, 0x20);
    s.code.set(0x10, 0xCFE0);
    std::string text = decode(s, 0x10);
    // The target prints as an unsigned 32-bit number: 0x10 + 1 - 0x20 = -15 becomes 0xFFFFFFF1.
    EXPECT_EQ(text, "    RJMP    -0x0020           ; Destination: 0xFFFFFFF1");
    EXPECT_EQ(s.target[0x10], -15);
    for (uint32_t i = 0; i < s.size; ++i) EXPECT_FALSE(s.info[i].has(WI_TARGET)) << i;
}

TEST_F(DisasmTest, TwoWordInstructionAtTheLastWordReadsNothingBeyond) {
    // The segment owns exactly two words; the second word of the LDS at the end
    // lies beyond the array and reads as 0.
    CodeSegment s = make(0, {0x0000, 0x9100}, 2);
    int length = 0;
    EXPECT_EQ(decode(s, 1, &length), "    LDS     R16,0x0000");
    // The length stays 2 although the segment ends after the first word, so pc + length can lie
    // past the end: here 1 + 2 = 3 in a segment of 2.
    EXPECT_EQ(length, 2);
    EXPECT_TRUE(s.info[1].has(WI_LONG));

    // A view reads on into the memory behind the segment.
    std::vector<uint8_t> image = {0x0E, 0x94, 0x34, 0x12};
    // The segment is one word long while the buffer holds two, little-endian: 0E 94 is the CALL
    // 0x940E and 34 12 its address 0x1234. That address lies outside the segment, which is the
    // case that warns, hence the capture below.
    CodeSegment v;
    init_segment(v, 1, 0, CodeWords::view(image.data(), 2));
    testing::internal::CaptureStderr();
    EXPECT_EQ(decode(v, 0), "    CALL    0x001234");
    testing::internal::GetCapturedStderr();
}

// One displacement to resolve in wrap mode. The addresses, including expected and the keys of
// symbols and code, are absolute word addresses; the test subtracts start_pc where it indexes the
// segment.
struct WrapCase {
    const char* name;
    uint32_t start_pc;
    uint32_t pc;
    uint16_t word;
    std::map<uint32_t, bool> symbols;
    std::vector<std::pair<uint32_t, uint16_t>> code;  // absolute word address, word
    int32_t expected;
    bool warns;
};

TEST_F(DisasmTest, WrapRulesInOrder) {
    // RJMP/RCALL with a positive displacement from pc 0xF00 + 0x7FF reaches
    // 0x1700 (>= 0x1000); the other candidate is 0x0700.
    const uint16_t RJMP_FWD = 0xC7FF, RCALL_FWD = 0xD7FF;  // +0x7FF
    // The rules are tried in order, so a row must leave the conditions of the earlier ones unmet.
    // A memory of 8192 bytes has 0x1000 words, which is the distance between the two candidates.
    // Rule 1 gives 0x10 + 1 - 0x20 + 0x1000 = 0xFF1; rule 3 keeps 0x1700 because 0x0700 lies below
    // the segment start 0x800; rules 6 and 7 look for a return in the word just before a
    // candidate, 0x16FF or 0x06FF.
    const WrapCase cases[] = {
        {"rule 1: negative wraps up", 0, 0x10, 0xCFE0, {}, {}, 0x0FF1, false},
        {"rule 2: below 0x1000 stays", 0, 0x100, 0xC010, {}, {}, 0x111, false},
        {"rule 2: backwards below pc stays", 0, 0x1800, 0xDFF0, {}, {}, 0x17F1, false},
        {"rule 3: other candidate below the segment", 0x800, 0xF00, RJMP_FWD, {}, {}, 0x1700, false},
        {"rule 4: symbol at the target", 0, 0xF00, RCALL_FWD, {{0x1700, false}}, {}, 0x1700, false},
        {"rule 4: library symbol at both", 0, 0xF00, RCALL_FWD, {{0x1700, true}, {0x0700, false}}, {}, 0x1700, false},
        {"rule 5: symbol at the wrapped target", 0, 0xF00, RCALL_FWD, {{0x0700, false}}, {}, 0x0700, false},
        {"rule 6: RET before the target", 0, 0xF00, RCALL_FWD, {}, {{0x16FF, 0x9508}}, 0x1700, false},
        {"rule 7: RETI before the wrapped target", 0, 0xF00, RCALL_FWD, {}, {{0x06FF, 0x9518}}, 0x0700, false},
        {"rule 8: RJMP keeps the target", 0, 0xF00, RJMP_FWD, {}, {}, 0x1700, false},
        {"rule 9: RCALL warns", 0, 0xF00, RCALL_FWD, {}, {}, 0x1700, true},
    };
    for (const WrapCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the symbols and settings of the row before. It must come before wrap_size is set,
        // since it puts the settings back to their defaults.
        SetUp();
        settings.wrap_size = 8192;
        FakeLink::text_symbols() = c.symbols;
        CodeSegment s = make(c.start_pc, {}, 0x2000 - c.start_pc);
        s.code.set(c.pc - c.start_pc, c.word);
        for (auto [address, word] : c.code) s.code.set(address - c.start_pc, word);
        testing::internal::CaptureStderr();
        decode(s, c.pc);
        std::string err = testing::internal::GetCapturedStderr();
        // The stored target is relative to the segment, so start_pc is added back: in the rule 3
        // row 0xF00 + 0x800 = 0x1700.
        EXPECT_EQ(s.target[c.pc - c.start_pc] + int32_t(c.start_pc), c.expected);
        if (c.warns) {
            EXPECT_EQ(err,
                      "warning: probable internal error with Code Compressor, RCALL with unexpected "
                      "target.\n  Please contact " QLINK_SUPPORT_CONTACT "\n  pc f00 target is 1700 start 0\n");
        } else {
            EXPECT_EQ(err, "");
        }
    }
}

TEST_F(DisasmTest, WrapDestinationText) {
    settings.wrap_size = 8192;
    CodeSegment s = make(0, {}, 0x20);
    s.code.set(0x10, 0xCFE0);
    // The wrapped target lies outside these 0x20 words, yet the text shows the wrapped address and
    // not the raw -15 that is printed without wrap mode.
    EXPECT_EQ(decode(s, 0x10), "    RJMP    -0x0020           ; Destination: 0x000FF1");
}

// Two symbols that are both not from a library, at 0x1700 and 0x0700, leave no way to choose, so
// decoding ends in FatalExit. WrapRulesInOrder has the neighbouring case: when the symbol at
// 0x1700 comes from a library, that target is accepted.
TEST_F(DisasmTest, WrapRuleFourRefusesTwoOwnSymbols) {
    settings.wrap_size = 8192;
    FakeLink::text_symbols() = {{0x1700, false}, {0x0700, false}};
    CodeSegment s = make(0, {}, 0x2000);
    s.code.set(0xF00, 0xD7FF);
    testing::internal::CaptureStderr();
    EXPECT_THROW(decode(s, 0xF00), FatalExit);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("!isTextAreaSymbol(target - 0x1000, 0)"), std::string::npos) << err;
}

// With one-word calls a CALL or JMP word can be a placeholder whose real target comes from
// branch_target_at. The decoder then replaces it in the segment by an RCALL or RJMP and reports
// length 1.
TEST_F(DisasmTest, FoldsDeferredJumpsWithNarrowCalls) {
    compressor.call_width = 1;
    // The map is keyed by byte address but yields a word address, hence the doubling on the left
    // alone.
    FakeLink::deferred()[2 * 0x41] = 0x10;   // CALL placeholder at word 0x41
    FakeLink::deferred()[2 * 0x43] = 0x800;  // JMP placeholder at word 0x43
    CodeSegment s = make(0x40, {0x0000, 0x940E, 0x0000, 0x940C}, 8);
    int length = 0;
    EXPECT_EQ(decode(s, 0x41, &length), "    RCALL   <0x000010>");
    EXPECT_EQ(length, 1);
    // 0x10 - 0x41 - 1 = -0x32, which masked to 12 bits is 0xFCE, so the stored word is 0xDFCE.
    EXPECT_EQ(s.code[1], 0xD000 | ((0x10 - 0x41 - 1) & 0x0FFF));
    EXPECT_EQ(s.info[1].flags, WI_CALL | WI_EXCLUDED);
    EXPECT_EQ(s.target[1], 0x10 - 0x40);
    EXPECT_EQ(decode(s, 0x43, &length), "    RJMP   <0x000800>");
    EXPECT_EQ(length, 1);
    EXPECT_EQ(s.code[3], 0xC000 | ((0x800 - 0x43 - 1) & 0x0FFF));
    EXPECT_EQ(s.info[3].flags, WI_JUMP | WI_BRANCH);
    // The word after a folded jump is an instruction of its own, so it must not carry the mark of
    // an address word.
    EXPECT_FALSE(s.info[4].has(WI_SECOND_WORD));

    // The folded RCALL decodes as an RCALL to the same target afterwards.
    std::string again = decode(s, 0x41);
    EXPECT_NE(again.find("Destination: 0x000010"), std::string::npos) << again;
}

TEST_F(DisasmTest, FoldOutOfRjmpReachIsAnErrorOutsideWrapMode) {
    // A folded word keeps only 12 bits of displacement: outside wrap mode a
    // target beyond them would silently become another one.
    const uint32_t pc = 0x841;
    // The first four rows sit on both edges of the signed 12-bit range, -2048 to 2047, counted
    // from pc + 1. The wrap row needs 0x1800 - 0x842 = 0xFBE, which as a 12-bit number is -0x42
    // and leads to 0x800, the same place in a memory of 0x1000 words.
    struct Case {
        uint32_t wrap;
        int call_width;
        int32_t target;
        bool error;
    } cases[] = {
        {0, 1, int32_t(pc) + 1 + 2047, false},
        {0, 1, int32_t(pc) + 1 + 2048, true},
        {0, 1, int32_t(pc) + 1 - 2048, false},
        {0, 1, int32_t(pc) + 1 - 2049, true},
        {8192, 1, 0x1800, false},  // wraps around the 8 KB memory
        // With two-word calls pass two defers only jumps out of reach; folding
        // them keeps the next word from being taken for an address.
        {0, 2, 0x1800, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "target 0x" << c.target << " wrap " << c.wrap << " call_width "
                                        << c.call_width);
        SetUp();
        settings.wrap_size = c.wrap;
        compressor.call_width = c.call_width;
        // The error count is global and SetUp does not reset it, so it is cleared for each row.
        diagnostics = Diagnostics{};
        FakeLink::deferred()[2 * pc] = c.target;
        CodeSegment s = make(0x840, {0x0000, 0x940C}, 4);
        testing::internal::CaptureStderr();
        int length = 0;
        decode(s, pc, &length);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(length, 1);
        EXPECT_FALSE(s.info[2].has(WI_SECOND_WORD));
        // The word is rewritten even in the error rows, with the displacement cut to 12 bits; the
        // failure shows in the message and the error count, not in an exception.
        EXPECT_EQ(s.code[1], 0xC000 | ((c.target - int32_t(pc) - 1) & 0x0FFF));
        // The message gives the byte address of the jump: 2 * 0x841 = 0x1082.
        EXPECT_EQ(err, c.error ? "!ERROR offset too large for rcall or rjmp at 0x1082\n" : "");
        EXPECT_EQ(diagnostics.error_count, c.error ? 1 : 0);
    }
    diagnostics = Diagnostics{};
}

// When calls are one word and branch_target_at knows no target, a long transfer is refused with
// FatalExit. 0x940F is a CALL as well, since its low bit belongs to the 22-bit address.
TEST_F(DisasmTest, UnexpectedLongTransferWithNarrowCalls) {
    compressor.call_width = 1;
    for (uint16_t word : {uint16_t(0x940C), uint16_t(0x940E), uint16_t(0x940F)}) {
        CodeSegment s = make(0, {word, 0x0010}, 4);
        testing::internal::CaptureStderr();
        EXPECT_THROW(decode(s, 0), FatalExit);
        std::string err = testing::internal::GetCapturedStderr();
        const char* kind = word == 0x940C ? "JMP" : "CALL";
        EXPECT_EQ(err.rfind(std::string("!Internal Error: unexpected ") + kind + " instruction\n", 0), 0u) << err;
        EXPECT_NE(err.find("  no JMP or CALL where calls are one word (RJMP in the first vector) at disavr("),
                  std::string::npos)
            << err;
    }
    // An excluded one (inside a protected region) decodes normally.
    CodeSegment s = make(0, {0x940E, 0x0002}, 4);
    // The flag has to be set before decoding, because here it is an input that lifts the refusal.
    s.info[0].set(WI_EXCLUDED);
    EXPECT_EQ(decode(s, 0), "    CALL    0x000002");
}

// The segment covers words 0x10 to 0x13 and the CALL goes to 0x100. That brings a warning only:
// decoding goes on and the target is still recorded, as index 0xF0.
TEST_F(DisasmTest, LongTransferOutsideTheTextWarns) {
    CodeSegment s = make(0x10, {0x940E, 0x0100}, 4);
    testing::internal::CaptureStderr();
    decode(s, 0x10);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "warning: CALL outside of text area detected. Target is 0x100 (Byte address 0x200).\n"
              "  If this is intentional, please ignore this message.\n"
              "  Otherwise, this may indicate an internal error.\n"
              "  Please contact " QLINK_SUPPORT_CONTACT
              "\n"
              "  pc 10 k is 100 start 10 size is 4\n");
    EXPECT_EQ(s.target[0], 0x100 - 0x10);
    // The 22-bit address takes its high bits from the first word.
    CodeSegment high = make(0, {0x95FD, 0xFFFF}, 4);
    testing::internal::CaptureStderr();
    // Bits 8-4 and bit 0 of 0x95FD are all ones and form the upper six address bits: 0x3F << 16 |
    // 0xFFFF = 0x3FFFFF.
    EXPECT_EQ(decode(high, 0), "    JMP     0x3FFFFF");
    testing::internal::GetCapturedStderr();
}

// One long transfer whose address k may mean k itself or k + 0x10000. Addresses are absolute word
// addresses, and expected is the one chosen.
struct FarCase {
    const char* name;
    bool is_call;
    uint32_t pc;
    uint32_t k;
    std::map<uint32_t, bool> symbols;
    std::vector<std::pair<uint32_t, uint16_t>> code;
    uint32_t expected;
    bool warns;
};

TEST_F(DisasmTest, FarTargetRulesInOrder) {
    // The reference segment covers 0x100 .. 0x18100 (words).
    const uint32_t start = 0x100, size = 0x18000, end = start + size;
    // The high candidate counts only while it lies below end. For k = end - 0x10000 = 0x8100 it is
    // 0x18100, one past the last word, so k stays even with a symbol there. Rule 3 settles a JMP
    // by position: 0x50 lies below the start and becomes 0x10050. The last rows look for a return
    // in the word before k or before k + 0x10000.
    const FarCase cases[] = {
        {"1: symbol at k", true, 0x200, 0x300, {{0x300, false}}, {}, 0x300, false},
        {"2: symbol at k + 0x10000", true, 0x200, 0x300, {{0x10300, false}}, {}, 0x10300, false},
        {"2: not when k + 0x10000 is the end", true, 0x200, end - 0x10000, {{end, false}}, {}, end - 0x10000, false},
        {"3: JMP below the start goes up", false, 0x200, 0x50, {}, {}, 0x10050, false},
        {"3: JMP backwards from high code", false, 0xE100, 0x400, {}, {}, 0x10400, false},
        {"3: JMP from low code stays", false, 0x200, 0x400, {}, {}, 0x400, false},
        {"3: JMP at or above 0x5000 stays", false, 0xE100, 0x5000, {}, {}, 0x5000, false},
        {"4: CALL whose high candidate is past the end", true, 0x200, end - 0x10000, {}, {}, end - 0x10000, false},
        {"4: CALL to the start", true, 0x200, start, {}, {}, start, false},
        {"4: CALL after a RET stays", true, 0x200, 0x400, {}, {{0x3FF, 0x9508}}, 0x400, false},
        {"4: CALL after a high RETI goes up", true, 0x200, 0x400, {}, {{0x103FF, 0x9518}}, 0x10400, false},
        {"4: CALL with neither warns", true, 0x200, 0x400, {}, {}, 0x400, true},
    };
    for (const FarCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        settings.flash_end = 0x3FFFF;
        FakeLink::text_symbols() = c.symbols;
        CodeSegment r = make(start, {}, size);
        for (auto [address, word] : c.code) r.code.set(address - start, word);
        testing::internal::CaptureStderr();
        bool warned = false;
        uint32_t k = resolve_far_target(c.pc, c.k, c.is_call, r, &warned);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(k, c.expected);
        EXPECT_EQ(warned, c.warns);
        // The out flag and the printed text have to agree; one without the other fails the row.
        EXPECT_EQ(!err.empty(), c.warns) << err;
    }
}

// Symbols at both 0x300 and 0x10300, neither from a library, leave no basis for a choice. The
// segment has 0x20000 words so that 0x10300 lies inside it and is a candidate at all.
TEST_F(DisasmTest, FarTargetRefusesTwoSymbols) {
    settings.flash_end = 0x3FFFF;
    FakeLink::text_symbols() = {{0x300, false}, {0x10300, false}};
    CodeSegment r = make(0, {}, 0x20000);
    testing::internal::CaptureStderr();
    EXPECT_THROW(resolve_far_target(0, 0x300, true, r, nullptr), FatalExit);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("!isTextAreaSymbol(k+0x10000, 0)"), std::string::npos) << err;
}

// The same choice reached through the decoder: the instruction holds 0x0400, and the RET at
// 0x103FF moves the target up to 0x10400. The text, the target index and the WI_TARGET mark must
// agree on the resolved address.
TEST_F(DisasmTest, FarCallDecodedAboveOneHundredTwentyEightK) {
    settings.flash_end = 0x3FFFF;
    CodeSegment s = make(0, {}, 0x18000);
    s.code.set(0, 0x940E);
    s.code.set(1, 0x0400);
    s.code.set(0x103FF, 0x9508);  // a function starts after a RET in the high half
    EXPECT_EQ(decode(s, 0), "    CALL    0x010400");
    EXPECT_EQ(s.target[0], 0x10400);
    EXPECT_TRUE(s.info[0x10400].has(WI_TARGET));
}

TEST_F(DisasmTest, VectorsResolveAgainstTheText) {
    // A JMP vector to a text word: inside the text, so no warning, and the
    // reference segment is cleared afterwards.
    CodeSegment vectors = make(0, {0x940C, 0x0030, 0x940C, 0x0031});
    CodeSegment text = make(0x30, {0x0000, 0x0000});
    testing::internal::CaptureStderr();
    // The targets 0x30 and 0x31 lie outside the four-word vector segment and would warn if checked
    // against it, so they are judged against the text instead.
    disasm_vectors(vectors, text);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // A reference left in place would make later decodes judge their targets against this local
    // segment, which is gone after the test.
    EXPECT_EQ(disasm.reference_segment, nullptr);
    EXPECT_EQ(vectors.target[0] + int32_t(vectors.start_pc), 0x30);
    EXPECT_EQ(vectors.info[0].words, 2);
    EXPECT_EQ(vectors.info[2].words, 2);
}

// A file that cannot be opened gives an empty string, the same as an empty file, so the test for
// an absent listing uses access instead.
std::string read_file(const std::string& name) {
    std::ifstream in(name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Gives each test a directory of its own and a listing path in it that does not exist yet; the
// code under test creates the file.
class ListingTest : public DisasmTest {
protected:
    void SetUp() override {
        DisasmTest::SetUp();
        // mkdtemp overwrites the X characters in place, so it needs a writable array and not a
        // string literal.
        char dir_template[] = "/tmp/qlink-listing-XXXXXX";
        ASSERT_NE(mkdtemp(dir_template), nullptr);
        dir = dir_template;
        name = dir + "/prog.dis";
    }
    void TearDown() override {
        // The file goes first because rmdir removes only empty directories. In a test that writes
        // no listing this call fails, and its result is ignored.
        std::remove(name.c_str());
        rmdir(dir.c_str());
        DisasmTest::TearDown();
    }
    std::string dir, name;
};

// The bracketed address appears at the first word and at 0x33, the target of the RJMP; the other
// instructions have blanks in its place. L marks the two-word LDS, whose second word gets the
// <ext> line, and X marks the excluded RCALL and RET.
TEST_F(ListingTest, WritesAddressesLettersAndExtensionLines) {
    // 0x30 RJMP +2 -> 0x33; 0x31 LDS (two words); 0x33 RCALL -4 -> 0x30; 0x34 RET
    CodeSegment s = make(0x30, {0xC002, 0x9100, 0x0060, 0xDFFC, 0x9508});
    disasm_segment(s, name.c_str());
    const std::string blank = "      ";
    EXPECT_EQ(read_file(name),
              "[0030]"
              "     "
              "    RJMP    +0x0002           ; Destination: 0x000033\n" +
                  blank +
                  " L   "
                  "    LDS     R16,0x0060\n"
                  "                  <ext>\n"
                  "[0033]"
                  "  X  "
                  "    RCALL   -0x0004           ; Destination: 0x000030\n" +
                  blank +
                  "  X  "
                  "    RET\n");
    EXPECT_EQ(s.info[0].words, 1);
    EXPECT_EQ(s.info[1].words, 2);
    EXPECT_EQ(s.info[3].words, 1);
}

// M and D come from flags set before the listing is made, so decoding must keep flags that are
// already there. The deleted word is still decoded and gets its line.
TEST_F(ListingTest, ShowsProcedureCallsAndDeletedWords) {
    CodeSegment s = make(0, {0xD001, 0x0000, 0x0000});
    s.info[0].set(WI_PROC_CALL);
    s.info[1].set(WI_DELETED);
    disasm_segment(s, name.c_str());
    EXPECT_EQ(read_file(name),
              "[0000]"
              "M X  "
              "    RCALL   +0x0001           ; Destination: 0x000002\n"
              "      "
              "   D "
              "    NOP\n"
              "[0002]"
              "     "
              "    NOP\n");
}

TEST_F(ListingTest, EmptySegmentMakesNoFile) {
    CodeSegment s;
    disasm_segment(s, name.c_str());
    EXPECT_NE(access(name.c_str(), F_OK), 0);
}

TEST_F(ListingTest, UnwritableListingAbandonsTheRun) {
    CodeSegment s = make(0, {0x0000});
    // The directory in between does not exist, so opening the file fails. The listing then raises
    // CompressorAbort, not the FatalExit of the decoder's own checks.
    std::string bad = dir + "/missing/prog.dis";
    testing::internal::CaptureStderr();
    EXPECT_THROW(disasm_segment(s, bad.c_str()), CompressorAbort);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "can't write to " + bad + "\n");
}

// The arguments after the segment are the address of the transfer and its target, both absolute.
// The segment covers 0x10 to 0x13; the targets 0x14 and 0x0F are stored as indexes 4 and -1, but
// no count or mark may be written for them, as those would land outside the arrays.
TEST_F(DisasmTest, RecordTargetCountsOnlyInsideWords) {
    CodeSegment s = make(0x10, {}, 4);
    record_target(s, 0x10, 0x13);
    record_target(s, 0x11, 0x13);
    record_target(s, 0x12, 0x14);  // one past the end
    record_target(s, 0x13, 0x0F);  // one before the start
    EXPECT_EQ(s.ref_count[3], 2);
    EXPECT_TRUE(s.info[3].has(WI_TARGET));
    EXPECT_EQ(s.target[2], 4);
    EXPECT_EQ(s.target[3], -1);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_FALSE(s.info[i].has(WI_TARGET));
}

}  // namespace
