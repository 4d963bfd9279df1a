// The expression evaluator of command-line definitions.

#include <gtest/gtest.h>

#include <string>

#include "link/diagnostics.h"
#include "link/expressions.h"
#include "link/lexer.h"

namespace {

// The evaluator takes its text, radix, byte order and nesting depth from the global reader, so the
// fixture resets that along with the error count.
class ExprTest : public ::testing::Test {
protected:
    void SetUp() override {
        reader = ReaderState{};
        diagnostics = Diagnostics{};
    }
    // Priority 0 is the lowest, so the call accepts the binary operators of the whole text.
    // Afterwards reader.input_pointer shows where it stopped.
    uint32_t eval(const char* text) {
        set_input(text);
        return parse_expression(0);
    }
};

struct Case {
    const char* text;
    uint32_t value;
    const char* rest;  // what the evaluator leaves unread
};

// Arithmetic is unsigned and wraps at 32 bits: 99999999999 becomes 1215752191, and 0-1>>28 shifts
// 0xFFFFFFFF down to 15. A shift count wraps too, so 1<<33 equals 1<<1. A leading zero alone does
// not mean octal: 017 is 17. As a prefix, ">" takes the high byte of a 16-bit value and "<" the
// low byte.
TEST_F(ExprTest, Values) {
    const Case cases[] = {
        {"0x1A", 26, ""},
        {"0X1a", 26, ""},
        {"0b101", 5, ""},
        {"0B11", 3, ""},
        {"0q17", 15, ""},
        {"0@17", 15, ""},
        {"0o17", 15, ""},
        {"0O17", 15, ""},
        {"0Q17", 15, ""},
        {"0h20", 32, ""},
        {"0H20", 32, ""},
        {"0d19", 19, ""},
        {"0D19", 19, ""},
        {"017", 17, ""},
        {"010", 10, ""},
        {"0", 0, ""},
        {"0x", 0, ""},
        {"8-2-1", 5, ""},
        {"1+2*3", 7, ""},
        {"1<<2+1", 8, ""},
        {"4>>1", 2, ""},
        {"1<<33", 2, ""},
        {"-1", 0xFFFFFFFFu, ""},
        {"0-1>>28", 15, ""},
        {"-2*3", 0xFFFFFFFAu, ""},
        {"~0&0xFF", 0xFF, ""},
        {">0x1234", 0x12, ""},
        {"<0x1234", 0x34, ""},
        {"'A'", 65, "'"},
        {"'\\n", 10, ""},
        {"'\\t", 9, ""},
        {"'\\b", 8, ""},
        {"'\\f", 12, ""},
        {"'\\r", 13, ""},
        {"'\\'", '\'', ""},
        {"'\\101", 65, ""},
        {"'\\0", 0, ""},
        {"'\\1012", 65, "2"},
        {"'\\q", 'q', ""},
        {"'", 255, ""},
        {"# 12", 12, ""},
        {"#0x10+1", 17, ""},
        {"  ( 2 + 3 ) * 4 ", 20, ""},
        {"7%3", 1, ""},
        {"6&3", 2, ""},
        {"6|3", 7, ""},
        {"6^3", 5, ""},
        {"100/7", 14, ""},
        {"0xFFFFFFFF+2", 1, ""},
        {"0x10000*0x10000", 0, ""},
        {"5 , 6", 5, ", 6"},
        {"0x1000.0x2000", 0x1000, ".0x2000"},
        {"2:3", 2, ":3"},
        {"=9", 0, "9"},
        {"99999999999", 1215752191u, ""},
        {"1|2&3", 3, ""},
        {"2^3&1", 1, ""},
        {"1+2<<1", 6, ""},
    };
    // The unread rest matters because callers go on from there: a range parser needs to find the
    // "." after 0x1000. A single quote takes one character and leaves the closing quote; an octal
    // escape takes at most three digits, so '\1012 gives 65 and leaves "2".
    for (const Case& c : cases) {
        EXPECT_EQ(eval(c.text), c.value) << c.text;
        EXPECT_STREQ(reader.input_pointer, c.rest) << c.text;
    }
    EXPECT_EQ(diagnostics.error_count, 0);
}

// Two characters form one 16-bit value. By default the first is the low byte, so A (0x41) and B
// (0x42) give 0x4241.
TEST_F(ExprTest, DoubleQuoteFollowsByteOrder) {
    EXPECT_EQ(eval("\"AB"), 0x4241u);
    reader.high_byte_first = true;
    EXPECT_EQ(eval("\"AB"), 0x4142u);
}

// A radix of 16 set for object lines would turn "10" into 16; numbers in definitions stay decimal
// unless they have a prefix.
TEST_F(ExprTest, RadixOfObjectLinesPlaysNoPart) {
    reader.radix = 16;
    EXPECT_EQ(eval("10"), 10u);
}

// A larger number binds tighter, and 0 means that the character is no binary operator. Unlike in
// C, "^" binds tighter than "&": 2^3&1 is (2^3)&1, which is 1, where C would give 3.
TEST_F(ExprTest, OperatorPriority) {
    const std::pair<char, int> cases[] = {{'*', 10}, {'/', 10}, {'%', 10}, {'+', 7}, {'-', 7}, {'<', 5},
                                          {'>', 5},  {'^', 4},  {'&', 3},  {'|', 1}, {'=', 0}, {0, 0}};
    for (auto [c, p] : cases) EXPECT_EQ(operator_priority(c), p) << c;
}

// An error does not stop the evaluation, so a value is expected beside the message. An undefined
// symbol counts as 0, which makes foo+1 equal 1, and a division by zero yields 0.
struct ErrorCase {
    const char* text;
    uint32_t value;
    const char* message;
};

TEST_F(ExprTest, CountedErrors) {
    reader.line_number = 12;
    const ErrorCase cases[] = {
        {"(1+2", 3, "!E (command input)(12): missing delimiter\n"},
        {"(1+2]", 3, "!E (command input)(12): missing delimiter\n"},
        {"4>2", 4, "!E (command input(12): invalid expression\n"},
        {"4<2", 4, "!E (command input(12): invalid expression\n"},
        {"foo+1", 1, "!E (command input(12): undefined symbol 'foo'\n"},
        {"5/0", 0, "!E (command input(12): division by zero\n"},
        {"5%(2-2)", 0, "!E (command input(12): division by zero\n"},
    };
    for (const ErrorCase& c : cases) {
        // Clears the count and also the label left by the previous case, so that one error per
        // text can be checked.
        diagnostics = Diagnostics{};
        testing::internal::CaptureStderr();
        EXPECT_EQ(eval(c.text), c.value) << c.text;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.text;
        EXPECT_EQ(diagnostics.error_count, 1) << c.text;
    }
}

// A lone "<" or ">" ends the expression at once; it and the character after
// it are gone, the rest of the text stays.
TEST_F(ExprTest, InvalidShiftStopsAfterTwoCharacters) {
    // In "(4<1) 2" the inner expression ends with 4 after dropping "<1"; the bracket then closes
    // normally and "2" is left. In "1+4>x" the right operand ends at 4, and the sum 5 is still
    // formed.
    const Case cases[] = {{"4>2+1", 4, "+1"}, {"(4<1) 2", 4, "2"}, {"1+4>x", 5, ""}};
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(eval(c.text), c.value) << c.text;
        EXPECT_STREQ(reader.input_pointer, c.rest) << c.text;
        testing::internal::GetCapturedStderr();
    }
}

// The label set for a missing delimiter is not restored, so it remains the source for later
// messages until something else sets one.
TEST_F(ExprTest, LabelStaysAfterTheError) {
    testing::internal::CaptureStderr();
    eval("(1");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(*diagnostics.message_source, "(command input)");
}

// Brackets, unary signs and byte prefixes each recurse, so a long run of them could exhaust the
// stack. At the limit the rest of the text is dropped, and the levels that unwind add no
// missing-delimiter errors. The depth must return to 0, because reader is not reset between these
// texts.
TEST_F(ExprTest, DeepNestingIsRefusedNotFatal) {
    const std::string texts[] = {std::string(100000, '('), std::string(100000, '-') + "1",
                                 std::string(50000, '~') + std::string(50000, '<')};
    for (const std::string& text : texts) {
        diagnostics = Diagnostics{};
        testing::internal::CaptureStderr();
        eval(text.c_str());
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(diagnostics.error_count, 1) << err;
        EXPECT_NE(err.find("expression nested too deeply"), std::string::npos);
        EXPECT_EQ(reader.expression_depth, 0);
        EXPECT_STREQ(reader.input_pointer, "");
    }
    // A moderately nested text is fine.
    diagnostics = Diagnostics{};
    // ~1 is 0xFFFFFFFE and its negation is 2, so 1 + 2 gives 3.
    EXPECT_EQ(eval("((((((((((1))))))))))+-~1"), 3u);
    EXPECT_EQ(diagnostics.error_count, 0);
}

}  // namespace
