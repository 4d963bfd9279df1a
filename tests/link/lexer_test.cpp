// The lexer and the line reader of object modules.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "link/diagnostics.h"
#include "link/dispatch.h"
#include "link/lexer.h"
#include "link/passes.h"
#include "link/settings.h"
#include "util/fatal.h"

namespace {

// The reader, the diagnostics and the settings are globals shared by all tests, so each test
// starts from default values; otherwise a radix or an error count would carry over from the test
// before.
class LexerTest : public ::testing::Test {
protected:
    void SetUp() override {
        reader = ReaderState{};
        diagnostics = Diagnostics{};
        settings = DriverSettings{};
    }
    void TearDown() override { close_reader(); }
};

TEST_F(LexerTest, CharacterClasses) {
    struct Case {
        char c;
        uint8_t bits;
    };
    // The classes overlap: a to f are letters and hex digits at once, and a decimal digit carries
    // a bit for each radix it is valid in, so '9' lacks CC_RADIX8 and '7' lacks CC_RADIX2. A
    // character with no bits, such as a bracket or a blank, ends both a name and a number.
    const Case cases[] = {
        {'$', CC_LETTER},
        {'.', CC_LETTER},
        {'_', CC_LETTER},
        {'G', CC_LETTER},
        {'z', CC_LETTER},
        {'a', CC_LETTER | CC_RADIX16},
        {'F', CC_LETTER | CC_RADIX16},
        {'0', CC_DIGIT | CC_RADIX2 | CC_RADIX8 | CC_RADIX10 | CC_RADIX16},
        {'7', CC_DIGIT | CC_RADIX8 | CC_RADIX10 | CC_RADIX16},
        {'9', CC_DIGIT | CC_RADIX10 | CC_RADIX16},
        {'%', CC_BINOP},
        {'&', CC_BINOP},
        {'*', CC_BINOP},
        {'+', CC_BINOP},
        {'-', CC_BINOP},
        {'/', CC_BINOP},
        {'<', CC_BINOP},
        {'>', CC_BINOP},
        {'^', CC_BINOP},
        {'|', CC_BINOP},
        {' ', 0},
        {'\t', 0},
        {'!', 0},
        {'"', 0},
        {'#', 0},
        {'\'', 0},
        {'(', 0},
        {')', 0},
        {',', 0},
        {':', 0},
        {';', 0},
        {'=', 0},
        {'?', 0},
        {'@', 0},
        {'[', 0},
        {'\\', 0},
        {']', 0},
        {'`', 0},
        {'{', 0},
        {'}', 0},
        {'~', 0},
        {'\x7f', 0},
    };
    for (const Case& c : cases) EXPECT_EQ(class_of(c.c), c.bits) << "character " << c.c;
    // Both values lie outside ASCII, one as an unsigned byte and one as a negative int. The lookup
    // has to accept them and answer with no class.
    EXPECT_EQ(class_of(0xE9), 0);
    EXPECT_EQ(class_of(-1), 0);
}

TEST_F(LexerTest, NextCharStopsAtEnd) {
    set_input("ab");
    EXPECT_EQ(next_char(), 'a');
    EXPECT_EQ(next_char(), 'b');
    EXPECT_EQ(next_char(), 0);
    EXPECT_EQ(next_char(), 0);
    unread_char(0);  // NUL is never put back
    EXPECT_EQ(next_char(), 0);
    // Reading at the end three times has not moved the pointer beyond the terminator, so one step
    // back lands on the 'b' again.
    unread_char('b');
    EXPECT_EQ(next_char(), 'b');
}

TEST_F(LexerTest, HighBytesAreNotNegative) {
    set_input("\xff");
    // With a signed char this byte would come out as -1; callers compare against 0 for the end,
    // and class and digit tests take the value as an int.
    EXPECT_EQ(next_char(), 0xff);
}

TEST_F(LexerTest, DigitValue) {
    struct Case {
        char c;
        int radix;
        int value;
    };
    // A digit must be valid in the given radix, or the result is -1. Radixes 7 and 0 are refused
    // even for digits that would be small enough, such as '5' in radix 7. Hex letters count in
    // either case.
    const Case cases[] = {
        {'0', 2, 0},   {'1', 2, 1},   {'2', 2, -1},  {'7', 8, 7},   {'8', 8, -1},
        {'9', 10, 9},  {'a', 10, -1}, {'a', 16, 10}, {'F', 16, 15}, {'f', 16, 15},
        {'g', 16, -1}, {'9', 16, 9},  {'5', 7, -1},  {'1', 0, -1},  {' ', 16, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(digit_value(c.c, c.radix), c.value) << c.c << " radix " << c.radix;
}

TEST_F(LexerTest, ParseRadixNumber) {
    struct Case {
        const char* text;
        int radix;
        uint32_t value;
        const char* rest;
    };
    // Leading blanks are consumed even if no digit follows, so "  G" gives 0 with the pointer on
    // G. Parsing stops at the first character that is no digit of the radix: "18" in octal gives 1
    // and leaves the 8. Nine hex F digits keep their low 32 bits.
    const Case cases[] = {
        {"1F ", 16, 31, " "},
        {"  G", 16, 0, "G"},
        {"\t10", 10, 10, ""},
        {"10", 16, 16, ""},
        {"17x", 8, 15, "x"},
        {"18", 8, 1, "8"},
        {"", 10, 0, ""},
        {"99999999999", 10, 1215752191u, ""},  // wraps modulo 2^32
        {"FFFFFFFFF", 16, 0xFFFFFFFFu, ""},
    };
    for (const Case& c : cases) {
        reader.radix = c.radix;
        set_input(c.text);
        EXPECT_EQ(parse_radix_number(), c.value) << c.text;
        EXPECT_STREQ(reader.input_pointer, c.rest) << c.text;
    }
}

TEST_F(LexerTest, ReadIdentifier) {
    struct Case {
        const char* text;
        int first;
        std::string name;
        const char* rest;
    };
    // A first argument of 0 means that blanks are skipped and the first character comes from the
    // input. Otherwise the caller has already read that character, and it is stored in front of
    // what follows: 'a' with "bc d" gives "abc".
    const Case cases[] = {
        {"  main rest", 0, "main", " rest"},
        {"_a.b$9:x", 0, "_a.b$9", ":x"},
        {"9abc", 0, "9abc", ""},
        {"=x y", 0, "=x", " y"},  // the first character is stored whatever it is
        {"bc d", 'a', "abc", " d"},
        {"", 0, "", ""},
        {"x\xe9y", 0, "x", "\xe9y"},
    };
    for (const Case& c : cases) {
        char name[MAX_NAME + 1];
        // The filler makes any byte that read_identifier leaves alone visible. The loop below
        // expects zeros from the end of the name to the end of the buffer, so the whole array is
        // cleared and not just terminated.
        std::memset(name, 'Z', sizeof name);
        set_input(c.text);
        read_identifier(name, c.first);
        EXPECT_EQ(std::string(name), c.name) << c.text;
        EXPECT_STREQ(reader.input_pointer, c.rest) << c.text;
        for (std::size_t i = c.name.size(); i <= MAX_NAME; i++) ASSERT_EQ(name[i], 0) << c.text;
    }
}

TEST_F(LexerTest, LongIdentifierKeeps128Characters) {
    std::string text(200, 'a');
    text += " tail";
    char name[MAX_NAME + 1];
    set_input(text.c_str());
    read_identifier(name, 0);
    // The 72 characters beyond the limit are dropped from the name but still consumed, so the rest
    // of an overlong name is not taken for the next word.
    EXPECT_EQ(std::string(name), std::string(128, 'a'));
    EXPECT_STREQ(reader.input_pointer, " tail");
}

TEST_F(LexerTest, SkipIdentifier) {
    set_input("  =abc9 x");
    skip_identifier(0);  // "=" is consumed as the first character
    EXPECT_STREQ(reader.input_pointer, " x");
    set_input("bc9 x");
    skip_identifier('a');
    EXPECT_STREQ(reader.input_pointer, " x");
    set_input(" x");
    // With the first character passed in, blanks are not skipped: the identifier is just the 'a',
    // and the pointer stays on the blank before x.
    skip_identifier('a');
    EXPECT_STREQ(reader.input_pointer, " x");
}

TEST_F(LexerTest, LineHasMoreAndLineStart) {
    struct Case {
        const char* text;
        bool more;
        int start;
    };
    const Case cases[] = {
        {"", false, 0}, {"   ", false, 0}, {"  ; note", false, 0}, {"\tH 1", true, 'H'}, {".x", true, '.'},
    };
    for (const Case& c : cases) {
        set_input(c.text);
        EXPECT_EQ(line_has_more(), c.more) << c.text;
        // The input is set again because the first call may already have moved the pointer past
        // the blanks.
        set_input(c.text);
        EXPECT_EQ(line_start_char(), c.start) << c.text;
    }
}

// ---- line reader ----

class ReaderFiles : public LexerTest {
protected:
    std::vector<std::string> paths;
    InputFile* last = nullptr;

    // Appends the file to the reader's input list, in the order of the calls. It returns nothing
    // because the ASSERT macros leave a function with a plain return. The records are freed by
    // `owned`, while the list itself holds raw pointers.
    void add_file(const std::string& contents, int kind = INPUT_OBJECT) {
        char name[] = "/tmp/qlink-lexer-XXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, contents.data(), contents.size()), static_cast<ssize_t>(contents.size()));
        close(fd);
        paths.push_back(name);
        auto* input = new InputFile{nullptr, name, kind};
        owned.emplace_back(input);
        if (last) last->next = input;
        else reader.input_list = input;
        last = input;
    }
    void TearDown() override {
        // The reader is closed first, before the files are unlinked and before `owned` frees the
        // records the list points to.
        LexerTest::TearDown();
        for (const auto& p : paths) unlink(p.c_str());
    }
    // Every line read, with the line number after it was read.
    std::vector<std::pair<std::string, int>> read_all() {
        std::vector<std::pair<std::string, int>> lines;
        reset_reader();
        while (read_next_line()) lines.emplace_back(reader.line_buffer, reader.line_number);
        return lines;
    }
    std::vector<std::unique_ptr<InputFile>> owned;
};

using Lines = std::vector<std::pair<std::string, int>>;

TEST_F(ReaderFiles, CountsCompleteLinesOnly) {
    add_file("H 1\nM a\nlast");
    // The number goes up with each newline, so "last", which has none, still reports 2.
    EXPECT_EQ(read_all(), (Lines{{"H 1", 1}, {"M a", 2}, {"last", 2}}));
}

TEST_F(ReaderFiles, LongLinesAreReadWhole) {
    // Lengths just below 1024, at 1024 and far above it would show a reader that returns a long
    // line in pieces or counts it more than once.
    const std::string a(1023, 'a'), b(1024, 'b'), c(100000, 'c');
    add_file("first\n" + a + "\n" + b + "\n" + c + "\nz");
    EXPECT_EQ(read_all(), (Lines{{"first", 1}, {a, 2}, {b, 3}, {c, 4}, {"z", 4}}));
}

TEST_F(ReaderFiles, NulInALineIsAnError) {
    // The explicit length of 19 is needed because a string built from the literal alone would end
    // at the NUL. The second line is then 14 bytes: 7 before the NUL, the NUL and 6 after it.
    add_file(std::string("H 1\nT 00 00\0 01 02\n", 19));
    Lines lines = read_all();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].first, std::string("T 00 00\0 01 02", 14));  // read whole, NUL included
    testing::internal::CaptureStderr();
    run_pass(0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "!E " + paths[0] + "(2): NUL character in line\n");
    // The count is 1 after two readings of the file, so read_next_line hands the NUL on silently
    // and the error belongs to the pass.
    EXPECT_EQ(diagnostics.error_count, 1);
}

TEST_F(ReaderFiles, CarriageReturnBeforeNewlineIsDropped) {
    add_file("H 1\r\nM a\r\n");
    EXPECT_EQ(read_all(), (Lines{{"H 1", 1}, {"M a", 2}}));
}

TEST_F(ReaderFiles, WalksTheListAndSetsTheSource) {
    add_file("a\n");
    add_file("");
    add_file("b\n", INPUT_LIBRARY_EXTRACT);
    reset_reader();
    ASSERT_TRUE(read_next_line());
    EXPECT_EQ(*diagnostics.message_source, paths[0]);
    // The empty file in the middle is passed over within one call, so this second line already
    // comes from the third input. Messages about extracted modules name "<library>" and not the
    // path of the file.
    ASSERT_TRUE(read_next_line());
    EXPECT_EQ(*diagnostics.message_source, "<library>");
    EXPECT_EQ(reader.line_buffer, "b");
    EXPECT_FALSE(read_next_line());
    EXPECT_FALSE(read_next_line());
}

TEST_F(ReaderFiles, MissingInputIsFatal) {
    add_file("a\n");
    unlink(paths[0].c_str());
    reset_reader();
    testing::internal::CaptureStderr();
    // A fatal error arrives as an exception here, so the message and the end of the run can both
    // be checked.
    EXPECT_THROW(read_next_line(), FatalExit);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "!ERROR cannot open '" + paths[0] + "'\n");
}

TEST_F(ReaderFiles, UnreadableInputIsAnError) {
    char dir[] = "/tmp/qlink-lexer-dir-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // A directory can be opened for reading on Linux, but the read itself fails, which tests a
    // different path from a missing file. It is not put into `paths` since unlink does not remove
    // directories.
    owned.emplace_back(new InputFile{nullptr, dir, INPUT_OBJECT});
    reader.input_list = owned.back().get();
    reset_reader();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(read_next_line());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "!E " + std::string(dir) + "(0): cannot read '" + dir + "'\n");
    EXPECT_EQ(diagnostics.error_count, 1);
    rmdir(dir);
}

// ---- dispatcher ----

using Dispatch = ReaderFiles;

TEST_F(Dispatch, HeaderAndModuleLines) {
    // XL selects radix 16, in which the 'a' of "areas" would pass as a digit. The counts 2 and 3
    // therefore show that the words between the numbers are skipped as words.
    add_file("XL\nH 2 areas 3 global symbols\nM main\n");
    run_pass(0);
    ASSERT_NE(reader.header_list, nullptr);
    Header* h = reader.header_list;
    EXPECT_EQ(h->area_count, 2);
    EXPECT_EQ(h->symbol_count, 3);
    EXPECT_EQ(h->module_name, "main");
    EXPECT_EQ(h->file, reader.input_list);
    EXPECT_EQ(h->next, nullptr);
}

// The counts of an H line bound the module's tables; memory is only taken as
// its A and S lines arrive, so a short file cannot claim gigabytes.
TEST_F(Dispatch, HeaderTablesGrowWithTheLines) {
    add_file("X\nH 100000 areas 100000 global symbols\nM big\nA text size 2 flags 0\nS _a Def0000\nS _b Ref0000\n");
    run_pass(0);
    Header* h = reader.header_list;
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->area_count, 0x100000);
    EXPECT_EQ(h->symbol_count, 0x100000);
    EXPECT_EQ(h->areas.size(), 1u);
    EXPECT_EQ(h->symbols.size(), 2u);
    EXPECT_LT(h->areas.capacity() + h->symbols.capacity(), 64u);
    EXPECT_EQ(diagnostics.error_count, 0);
}

TEST_F(Dispatch, HexRadixCountsAndRadixCarriesOver) {
    add_file("X\nH 10 areas 0\n");
    // This file has no radix line, yet its 10 is read as 16, because the radix set by the file
    // before stays in force.
    add_file("H 10 areas 10\n");
    run_pass(0);
    EXPECT_EQ(reader.header_list->area_count, 16);
    EXPECT_EQ(reader.header_list->symbol_count, 0);
    EXPECT_TRUE(reader.header_list->symbols.empty());
    EXPECT_EQ(reader.header_list->next->area_count, 16);
    EXPECT_EQ(reader.radix, 16);
}

TEST_F(Dispatch, RadixLinesAndByteOrder) {
    struct Case {
        const char* line;
        bool before;
        int radix;
        bool after;
    };
    // The first letter picks the radix, and H or L directly behind it the byte order. A blank ends
    // the scan, so "X H" does not see the H. With neither letter, as in "D" or "Xq", the byte
    // order stays as it was.
    const Case cases[] = {
        {"XH", false, 16, true}, {"X H", false, 16, false}, {"QL", true, 8, false},
        {"D", true, 10, true},   {"  DH", false, 10, true}, {"Xq", true, 16, true},
    };
    for (const Case& c : cases) {
        reader.high_byte_first = c.before;
        reader.radix = 0;
        reader.line_buffer = c.line;
        dispatch_line();
        EXPECT_EQ(reader.radix, c.radix) << c.line;
        EXPECT_EQ(reader.high_byte_first, c.after) << c.line;
    }
}

TEST_F(Dispatch, PassTwoWalksHeaders) {
    add_file("H 1 a 0\nH 0 a 0\n");
    run_pass(0);
    Header* first = reader.header_list;
    ASSERT_NE(first->next, nullptr);
    // The lines are dispatched by hand here, without run_pass, so the pass has to be set by hand
    // too. In this pass an H line moves on to the next Header of the list and creates none.
    settings.current_pass = 1;
    reset_reader();
    ASSERT_TRUE(read_next_line());
    dispatch_line();
    EXPECT_EQ(reader.current_header, first);
    ASSERT_TRUE(read_next_line());
    dispatch_line();
    EXPECT_EQ(reader.current_header, first->next);
}

// An input that grew an H line between the passes: counted once, and the
// extra module is not matched with the first Header again.
TEST_F(Dispatch, PassTwoMeetsMoreHeadersThanPassOne) {
    add_file("H 1 a 0\n");
    run_pass(0);
    Header* only = reader.header_list;
    // The stream is a temporary and is closed at the end of the statement, so the new text is on
    // disk before the reader opens the file.
    std::ofstream(paths[0]) << "H 1 a 0\nH 0 a 0\nH 0 a 0\nH 0 a 0\n";
    settings.current_pass = 1;
    reset_reader();
    std::vector<Header*> seen;
    testing::internal::CaptureStderr();
    while (read_next_line()) {
        dispatch_line();
        seen.push_back(reader.current_header);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "!E " + paths[0] + "(2): input changed between the passes\n");
    // The first surplus H line is reported and sets the current header to null; the following ones
    // leave it null and add no further message.
    EXPECT_EQ(seen, (std::vector<Header*>{only, nullptr, nullptr, nullptr}));
    EXPECT_EQ(diagnostics.error_count, 1);
    // The next pass starts afresh.
    run_pass(1);
    EXPECT_EQ(reader.current_header, nullptr);
    EXPECT_EQ(diagnostics.error_count, 2);
}

TEST_F(Dispatch, ModuleLineWithoutHeader) {
    add_file("\n; comment\nM early\n");
    testing::internal::CaptureStderr();
    run_pass(0);
    // The blank line and the comment do nothing but still count, which makes the M line number 3.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "!E " + paths[0] + "(3): no header defined\n");
    EXPECT_EQ(diagnostics.error_count, 1);
    EXPECT_EQ(reader.header_list, nullptr);
}

TEST_F(Dispatch, HugeCountIsRefused) {
    add_file("H 4294967295 a 99999999999\n");
    testing::internal::CaptureStderr();
    run_pass(0);
    std::string err = testing::internal::GetCapturedStderr();
    // Each of the two counts is refused on its own. The Header is created all the same, with an
    // area count of 0.
    EXPECT_EQ(diagnostics.error_count, 2) << err;
    EXPECT_EQ(reader.header_list->area_count, 0);
}

TEST_F(Dispatch, OtherLinesAreHarmless) {
    // The length is given so that all 10 bytes, newline included, are taken.
    std::string binary("\x01\x02\xff\xfe\x80 \x7fzz\n", 10);  // a NUL is an error of its own
    add_file(".start x\n!x\nZ whatever\n" + binary + std::string(100000, '(') + "\n");
    run_pass(0);
    run_pass(1);
    EXPECT_EQ(diagnostics.error_count, 0);
    EXPECT_EQ(reader.header_list, nullptr);
}

}  // namespace
