// The command-line words, option parsing and output names of the driver.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/command_line.h"
#include "driver/driver.h"
#include "link/diagnostics.h"
#include "link/line_reader.h"
#include "link/settings.h"
#include "util/fatal.h"

namespace {

using Words = std::vector<std::string>;

// The table may come back longer than the words found, so it is cut to the returned count before a
// comparison.
Words split(const std::string& text) {
    Words table;
    int count = split_words(text, table, 0);
    table.resize(count);
    return table;
}

TEST(SplitWords, Table) {
    // A quote also ends the word before it, and the closing quote ends its own. A quote that is
    // never closed stays in the word, and the blank after it does not split. Vertical tab and form
    // feed are skipped between words, but do not end one.
    const struct {
        const char* text;
        Words words;
    } cases[] = {
        {"", {}},
        {" \t\n\v\f\r", {}},
        {"-o out", {"-o", "out"}},
        {"  a\tb\nc  ", {"a", "b", "c"}},
        {"\"my file.o\" x", {"my file.o", "x"}},
        {"-o\"second\"", {"-o", "second"}},
        {"\"open quote", {"\"open quote"}},
        {"\"\"", {""}},
        {"a\"b c\"d", {"a", "b c", "d"}},
        {"a\vb", {"a\vb"}},  // only blank, tab, newline (and CR) end a word
        {"-m\r\n", {"-m"}},
    };
    for (const auto& c : cases) EXPECT_EQ(split(c.text), c.words) << c.text;
}

TEST(SplitWords, AppendsAtTheFirstFreeIndex) {
    Words table;
    int n = split_words("a b", table, 0);
    // The third argument is the first free index, and the result is the new total, not the number
    // of words added.
    n = split_words("c", table, n);
    EXPECT_EQ(n, 3);
    table.resize(n);
    EXPECT_EQ(table, (Words{"a", "b", "c"}));
}

TEST(SplitWords, Overflow) {
    std::string text;
    for (int i = 0; i < MAX_WORDS_PER_SOURCE; i++) text += "w ";
    // Exactly the limit still fits. The text ends in a blank, so "one-more" below is a separate
    // word, one too many.
    EXPECT_EQ(split(text).size(), static_cast<std::size_t>(MAX_WORDS_PER_SOURCE));
    testing::internal::CaptureStderr();
    EXPECT_THROW(split(text + "one-more"), FatalExit);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "argument table overflow\n");
}

TEST(OutputNames, StripLastExtension) {
    // Only the last extension of the file name goes. A dot in a folder name does not count, so
    // dir.d/app stays whole.
    const std::pair<const char*, const char*> cases[] = {
        {"out.x.hex", "out.x"},     {"out", "out"}, {"../build/app.hex", "../build/app"},
        {"dir.d/app", "dir.d/app"}, {".hex", ""},   {"a.", "a"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(strip_last_extension(in), out) << in;
}

TEST(OutputNames, FromInputName) {
    // Here the cut is at the first dot of the file name, so a.b.o gives a. If nothing stands
    // before that dot, the whole result is empty, folder included.
    const std::pair<const char*, const char*> cases[] = {
        {"main.o", "main"}, {"a.b.o", "a"},   {"./main.o", "./main"}, {"lib/x.o", "lib/x"}, {"../main.o", "../main"},
        {".hidden.o", ""},  {"dir/.h.o", ""}, {"noext", "noext"},     {"libm.a", "libm"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(output_base_from_input(in), out) << in;
}

TEST(DeviceFill, Percent) {
    // The used part of the range comes in whole percent, rounded down: 0x3000000 of 0x7FFFFFFF is
    // about 2.3, so 2. An empty range counts as full.
    const struct {
        uint32_t text_end, start, end, percent;
    } cases[] = {
        {0xFFFF, 0, 0xFFFF, 100},
        {0x8000, 0, 0xFFFF, 50},
        {0x1000, 0x1000, 0x3000, 0},
        {0x100, 0x100, 0x100, 100},
        {0x2000, 0x1A, 0x2000, 100},
        // Code ending below the code space, and a code space so large that
        // the product would not fit 32 bits.
        {0x800, 0x1000, 0x3000, 0},
        {0x3000000, 0, 0x7FFFFFFF, 2},
        {0x7FFFFFFF, 0, 0x7FFFFFFF, 100},
    };
    for (const auto& c : cases) EXPECT_EQ(device_fill_percent(c.text_end, c.start, c.end), c.percent) << c.text_end;
}

class ParseOptions : public ::testing::Test {
protected:
    // The driver keeps its state in globals, so each test starts from fresh ones. ZRX_LIB is
    // cleared because parse_options takes library_dir from it, and a value from the caller's
    // environment would change results.
    void SetUp() override {
        settings = DriverSettings{};
        reader = ReaderState{};
        diagnostics = Diagnostics{};
        unsetenv("ZRX_LIB");
    }
    std::vector<std::string> inputs() {
        std::vector<std::string> names;
        for (InputFile* f = reader.input_list; f; f = f->next) names.push_back(f->name);
        return names;
    }
};

TEST_F(ParseOptions, SettingsFromWords) {
    // Each -D raises the level by one, and -F keeps the low byte, so 0x15a becomes 0x5a.
    parse_options({"qlink", "-g", "-S2", "-W", "-O", "-D", "-D", "-F0x15a", "-R", "-u", "start.o", "-Lx", "-fcoff",
                   "-m", "-elim:1"});
    EXPECT_EQ(settings.debug_level, 1);
    EXPECT_EQ(settings.coff_version, 2);
    EXPECT_EQ(settings.wrap_size, 8192u);
    EXPECT_TRUE(settings.compress_requested);
    EXPECT_EQ(settings.diag_level, 2);
    EXPECT_EQ(settings.fill_byte, 0x5a);
    EXPECT_TRUE(settings.fill_requested);
    EXPECT_TRUE(settings.no_default_files);
    EXPECT_EQ(settings.startup_module, "start.o");
    EXPECT_EQ(settings.library_dir, "x");
    EXPECT_EQ(settings.output_formats, static_cast<unsigned>(OUT_COFF));
}

TEST_F(ParseOptions, FillValueRadix) {
    // The prefix chooses the radix: 017 is octal, 8 + 7 = 15. 256 is 0x100, whose low byte is 0.
    const std::pair<const char*, uint8_t> cases[] = {{"255", 0xFF}, {"0x10", 0x10}, {"017", 15}, {"256", 0}};
    for (auto [text, value] : cases) {
        settings = DriverSettings{};
        parse_options({"qlink", "-F", text});
        EXPECT_EQ(settings.fill_byte, value) << text;
    }
}

TEST_F(ParseOptions, InputListAndDefaults) {
    setenv("ZRX_LIB", "lib", 1);
    // A bare -l gives lib.a and does not take the next word, so x.o stays an input of its own. The
    // output base comes from the first input, here libm.a.
    parse_options({"qlink", "-lm", "main.o", "-l", "x.o"});
    EXPECT_EQ(inputs(), (Words{"libm.a", "main.o", "lib.a", "x.o"}));
    EXPECT_EQ(settings.output_base, "libm");
    EXPECT_EQ(settings.library_dir, "lib");
    // With the default files turned off, what is left to see is the slash that add_default_files
    // puts after the folder.
    settings.no_default_files = true;
    add_default_files();
    EXPECT_EQ(settings.library_dir, "lib/");
    unsetenv("ZRX_LIB");
}

TEST_F(ParseOptions, RemovalAndRoots) {
    // -G turns dead-code removal on, -G0 off again (the later word wins);
    // -k takes its value attached or from the next word, once per root.
    const std::pair<Words, bool> cases[] = {
        {{"qlink"}, false},       {{"qlink", "-G"}, true},        {{"qlink", "-G", "-G0"}, false},
        {{"qlink", "-G1"}, true}, {{"qlink", "-G0", "-G"}, true},
    };
    for (const auto& [words, on] : cases) {
        // Without the reset, a -G from an earlier row would still be on in the next.
        settings = DriverSettings{};
        parse_options(words);
        EXPECT_EQ(settings.remove_unreachable, on) << words.back();
    }
    settings = DriverSettings{};
    parse_options({"qlink", "-k_isr_table", "-k", "hook", "main.o"});
    // The word after a bare -k is used up as its value, so hook is a root and not an input.
    EXPECT_EQ(settings.root_symbols, (Words{"_isr_table", "hook"}));
    EXPECT_EQ(inputs(), (Words{"main.o"}));
}

TEST_F(ParseOptions, GDecimal) {
    parse_options({"qlink", "-g0"});
    EXPECT_EQ(settings.debug_level, 0);
    // A number too large for an int is held at the largest one instead of wrapping.
    parse_options({"qlink", "-g99999999999"});
    EXPECT_EQ(settings.debug_level, 2147483647);
}

}  // namespace
