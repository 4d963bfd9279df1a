// The compressor's set-up over a real link, the entry width, the entry-target
// marks and the region exclusion.

#include <string>
#include <vector>

#include "../link/link_core_fixture.h"
#include "disasm_fixture.h"
#include "util/fatal.h"

namespace {

// vector (2 words) at 0, text (4 words) at byte 4, func_lit (2 words) at byte 12.
std::vector<std::string> program(const std::string& text_symbols = "", int extra_symbols = 0) {
    // The header must announce as many global symbols as the S lines that follow: __text_start,
    // main and __func_lit_start make three, and extra_symbols has to equal the number of lines in
    // text_symbols.
    std::vector<std::string> lines = {
        "XL",
        "H 3 areas " + std::to_string(3 + extra_symbols) + " global symbols",
        "M prog",
        "A vector size 4 flags 0",
        "A text size 8 flags 0",
        "S __text_start Def0000",
        "S main Def0000",
    };
    // The caller's symbols go in here, after main and before the next A line, so they belong to
    // the text area and their Def values are byte offsets into it. For the last line nl is npos,
    // and substr cuts the oversized count down to what is left. A trailing newline adds no empty
    // line, because at then equals the size.
    for (std::size_t at = 0; at < text_symbols.size();) {
        std::size_t nl = text_symbols.find('\n', at);
        lines.push_back(text_symbols.substr(at, nl - at));
        at = nl == std::string::npos ? text_symbols.size() : nl + 1;
    }
    // Bytes are stored low first. The vector 0C 94 02 00 is the words 0x940C 0x0002, a JMP to word
    // 2 where text begins; text is three LDI and a RET (0x9508); the table holds the function
    // addresses 2 and 5, the first and last words of text.
    std::vector<std::string> rest = {
        "A func_lit size 4 flags 0",
        "S __func_lit_start Def0000",
        "T 00 00 0C 94 02 00",
        "R 00 00 00 00",
        "T 00 00 01 E0 02 E0 03 E0 08 95",
        "R 00 00 01 00",
        "T 00 00 02 00 05 00",
        "R 00 00 02 00",
    };
    lines.insert(lines.end(), rest.begin(), rest.end());
    return lines;
}

class CompressorSetupTest : public LinkCoreTest {
protected:
    // The width starts at 1 so that a 2 seen after a run was set by that run.
    void SetUp() override {
        LinkCoreTest::SetUp();
        compressor.state = nullptr;
        compressor.call_width = 1;
        disasm = DisasmState{};
        settings.compress_requested = true;
    }
};

TEST_F(CompressorSetupTest, BuildsSegmentsOverTheImage) {
    link(program());
    ASSERT_EQ(diagnostics.error_count, 0);
    CompressorState* state = compressor_setup();
    ASSERT_NE(state, nullptr);
    // Segment positions and sizes count words while the areas count bytes: text at byte 4 with 8
    // bytes becomes start 2, size 4, and func_lit at byte 12 becomes start 6.
    EXPECT_EQ(state->vectors.start_pc, 0u);
    EXPECT_EQ(state->vectors.size, 2u);
    EXPECT_EQ(state->text.start_pc, 2u);
    EXPECT_EQ(state->text.size, 4u);
    EXPECT_EQ(state->func_lit.start_pc, 6u);
    EXPECT_EQ(state->func_lit.size, 2u);
    EXPECT_EQ(state->func_lit.ref_count.size(), 0u);  // only code, info and target
    EXPECT_EQ(state->func_lit.info.size(), 2u);
    EXPECT_EQ(state->text.code[0], 0xE001);
    EXPECT_EQ(state->func_lit.code[1], 0x0005);

    // The segments look into the image: a rewrite shows there at once.
    state->text.code.set(3, 0x9518);
    // Word 3 of text is byte 4 + 2 * 3 = 10 of the image, and 0x9518 appears there low byte first.
    EXPECT_EQ(image_bytes(10, 2), "1895");
}

TEST_F(CompressorSetupTest, RunMarksEveryEntryAndWritesNoListingWithoutD) {
    link(program());
    CompressorState* state = compressor_setup();
    ASSERT_NE(state, nullptr);
    // Starting from -1 shows that the 0 below was written by the run.
    int32_t saving = -1;
    EXPECT_EQ(compressor_run(state, "prog", &saving), nullptr);
    EXPECT_EQ(saving, 0);
    EXPECT_EQ(compressor.call_width, 2);              // a JMP vector
    EXPECT_TRUE(state->text.info[0].has(WI_TARGET));  // the vector's target
    // Reference counts are indexed from the start of the segment, so address 2 is index 0 and
    // address 5 is index 3.
    EXPECT_EQ(state->text.ref_count[0], 2);           // vector and function address 2
    EXPECT_EQ(state->text.ref_count[3], 1);           // function address 5
    EXPECT_TRUE(state->text.info[3].has(WI_RETURN));
    EXPECT_EQ(state->text.info[0].words, 1);
    EXPECT_EQ(state->vectors.info[0].words, 2);
}

TEST_F(CompressorSetupTest, DeclinesWithoutVectorArea) {
    std::vector<std::string> lines = program();
    for (std::string& line : lines)
        if (line == "A vector size 4 flags 0") line = "A vectors size 4 flags 0";
    link(lines);
    EXPECT_EQ(compressor_setup(), nullptr);
}

TEST_F(CompressorSetupTest, DeclinesWithoutEachSymbol) {
    for (const char* name : {"__text_start", "__func_lit_start"}) {
        SCOPED_TRACE(name);
        // Both names are tried in one test body, so the link of the previous round has to be
        // cleared first.
        reset_link_state();
        std::vector<std::string> lines = program();
        for (std::string& line : lines)
            if (line.rfind(std::string("S ") + name + " ", 0) == 0) line = "S other_" + std::string(name) + " Def0000";
        link(lines);
        EXPECT_EQ(compressor_setup(), nullptr);
    }
}

TEST_F(CompressorSetupTest, RefusesARangeOutsideTheImage) {
    // "__func_lit_start" behind the end of its area: a reversed range would make
    // the segment reach far past the image.
    std::vector<std::string> lines = program();
    for (std::string& line : lines)
        if (line == "S __func_lit_start Def0000") line = "S __func_lit_start Def0010";
    link(lines);
    // The link itself accepts the symbol, so the single error counted at the end comes from
    // compressor_setup.
    ASSERT_EQ(diagnostics.error_count, 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(compressor_setup(), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "!ERROR Code Compressor: the range of __func_lit_start (0x1c to 0x10) is not a range of "
              "the code image\n");
    EXPECT_EQ(diagnostics.error_count, 1);
}

class RegionTest : public CompressorSetupTest {
protected:
    // Links the program with these text symbols and returns the excluded words.
    std::string excluded(const std::string& symbols, int count) {
        // One test may call this several times, and each call links a new program.
        reset_link_state();
        link(program(symbols, count));
        EXPECT_EQ(diagnostics.error_count, 0);
        CompressorState* state = compressor_setup();
        EXPECT_NE(state, nullptr);
        // ASSERT_NE cannot be used in a function that returns a value, so the null case is left by
        // hand before state is used.
        if (!state) return "";
        mark_regions(state->text);
        std::string marks;
        for (const WordInfo& w : state->text.info) marks += w.has(WI_EXCLUDED) ? 'X' : '.';
        return marks;
    }
};

TEST_F(RegionTest, ExcludesFromBeginUpToEnd) {
    // Offsets are bytes and marks are words: 2 to 6 covers words 1 and 2, and the word holding the
    // end marker stays free.
    EXPECT_EQ(excluded("S $cb$a Def0002\nS $ce$a Def0006", 2), ".XX.");
    EXPECT_EQ(excluded("S $cb$a Def0000\nS $ce$a Def0002", 2), "X...");
    EXPECT_EQ(excluded("", 0), "....");
}

TEST_F(RegionTest, BothMarkersOnOneWord) {
    // One region ends where the next begins: both are excluded.
    EXPECT_EQ(excluded("S $cb$a Def0000\nS $ce$a Def0002\nS $cb$b Def0002\nS $ce$b Def0006", 4), "XXX.");
    // An empty region with nothing ending after it excludes only its own word.
    EXPECT_EQ(excluded("S $cb$a Def0004\nS $ce$a Def0004", 2), "..X.");
}

TEST_F(RegionTest, UnterminatedRegionStopsTheLink) {
    testing::internal::CaptureStderr();
    // The region begins at the last word, so the search for its end runs off the segment and the
    // consistency check ends the link, which a test sees as a FatalExit exception.
    EXPECT_THROW(excluded("S $cb$a Def0006", 1), FatalExit);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("i < text->size at optimize("), std::string::npos) << err;
}

TEST_F(DisasmTest, CallWidthSelection) {
    struct Case {
        uint32_t wrap;
        std::vector<uint16_t> vectors;
        uint32_t flash_end;
        int expected;
    } cases[] = {
        {0, {0x940C, 0x0000}, 0xFFFF, 2},
        {8192, {0x940C, 0x0000}, 0xFFFF, 1},
        {0, {0xC00F}, 0xFFFF, 1},
        {0, {0x9000}, 0xFFFF, 2},  // only the top four bits are looked at
        {0, {}, 0xFFFF, 2},        // no entry to look at: the device size decides
        {0, {}, 0x1FFF, 1},
    };
    // The rows also fix the precedence. A wrap size of 8192 gives width 1 although the vector is a
    // JMP, and the flash end matters only where there is no vector. 0x9000 shares its top four
    // bits with JMP (0x940C), while 0xC00F is an RJMP.
    for (const Case& c : cases) {
        settings.wrap_size = c.wrap;
        settings.flash_end = c.flash_end;
        CodeSegment v = make(0, c.vectors);
        select_call_width(v);
        EXPECT_EQ(compressor.call_width, c.expected) << std::hex << (c.vectors.empty() ? 0 : c.vectors[0]);
    }
}

TEST_F(DisasmTest, EntryTargetsMarkTheTextOnce) {
    // Vectors: JMP 0x40 (inside), JMP 0x100 (outside); text 0x40..0x47; table: 0x41, 0.
    CodeSegment vectors = make(0, {0x940C, 0x0040, 0x940C, 0x0100});
    CodeSegment text = make(0x40, {}, 8);
    CodeSegment func_lit;
    init_segment(func_lit, 2, 0x50, CodeWords::owned(2), false);
    func_lit.code.set(0, 0x41);
    func_lit.code.set(1, 0x0000);
    // Output of this step is thrown away, so that the exact comparison below sees only what
    // mark_entry_targets prints.
    testing::internal::CaptureStderr();
    disasm_vectors(vectors, text);
    testing::internal::GetCapturedStderr();

    testing::internal::CaptureStderr();
    mark_entry_targets(vectors, func_lit, text);
    std::string first = testing::internal::GetCapturedStderr();
    // The vector is named by its word index, 2 for the second JMP since each takes two words, and
    // the table entry by its own index. Address 0 is refused because it lies below 0x40.
    EXPECT_EQ(first,
              "Warning - interrupt vector target outside of the text area.\n"
              "  If this is intentional, please ignore this message.\n"
              "  Otherwise, this may indicate an internal error.\n"
              "  Please contact " QLINK_SUPPORT_CONTACT
              "\n"
              "    vector 2 start 0 size 4 target 0x100 start 0x40 size 8\n"
              "Warning - indirect function target outside of the text area.\n"
              "  If this is intentional, please ignore this message.\n"
              "  Otherwise, this may indicate an internal error.\n"
              "  Please contact " QLINK_SUPPORT_CONTACT
              "\n"
              "  [index 1 size 0x2 pc 0 text start 0x40 size 0x8].\n");
    EXPECT_TRUE(vectors.info[2].has(WI_IGNORE));
    EXPECT_TRUE(func_lit.info[1].has(WI_IGNORE));
    EXPECT_EQ(text.ref_count[0], 1);
    EXPECT_EQ(text.ref_count[1], 1);
    EXPECT_TRUE(text.info[0].has(WI_TARGET));

    // The second call passes over the refused entries without a word.
    testing::internal::CaptureStderr();
    mark_entry_targets(vectors, func_lit, text);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Accepted entries are counted again on every call, so the counts add up instead of being set
    // afresh.
    EXPECT_EQ(text.ref_count[0], 2);
    EXPECT_EQ(text.ref_count[1], 2);
}

TEST_F(DisasmTest, FunctionAddressesAboveSixtyFourKWords) {
    // A table entry has 16 bits, but this flash end of 0x3FFFF bytes means 0x20000 words, so an
    // entry may stand for its value plus 0x10000.
    settings.flash_end = 0x3FFFF;
    FakeLink::text_symbols() = {{0x10010, false}};
    CodeSegment vectors;
    // Text spans words 0x8000 to 0x17FFF. Both raw entries lie below it and both raised ones
    // inside it, so only the function symbol at 0x10010 tells the two apart.
    CodeSegment text = make(0x8000, {}, 0x10000);
    CodeSegment func_lit;
    init_segment(func_lit, 2, 0x20, CodeWords::owned(2), false);
    func_lit.code.set(0, 0x0010);  // 0x10010 holds a function
    func_lit.code.set(1, 0x0020);  // 0x10020 holds none
    testing::internal::CaptureStderr();
    mark_entry_targets(vectors, func_lit, text);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(func_lit.info[0].has(WI_HIGH));
    EXPECT_FALSE(func_lit.info[0].has(WI_IGNORE));
    EXPECT_TRUE(text.info[0x10010 - 0x8000].has(WI_TARGET));
    EXPECT_TRUE(func_lit.info[1].has(WI_IGNORE));
    // The pc in the message is the entry as stored, 0x20, without the 0x10000 added.
    EXPECT_NE(err.find("[index 1 size 0x2 pc 0x20 text start 0x8000 size 0x10000]."), std::string::npos) << err;
}

}  // namespace
