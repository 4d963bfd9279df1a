// The symbol table: S lines, values, the undefined-symbol report.

#include <unistd.h>
#include <cstdio>

#include "link_core_fixture.h"

namespace {

using Symbols = LinkCoreTest;

// Bytes are summed as unsigned values and reduced modulo 512: three 0xFF bytes give 765 - 512 =
// 253. Taken as signed characters the same bytes would add up to -3.
TEST_F(Symbols, HashIsTheByteSumOfAtMost128Characters) {
    EXPECT_EQ(symbol_hash(""), 0u);
    EXPECT_EQ(symbol_hash("A"), 65u);
    EXPECT_EQ(symbol_hash("\xff\xff\xff"), (3u * 255) % 512);
    // The 128 'a' characters sum to 12416, which is 128 modulo 512. Counting the three 'z' as well
    // would add 366, so equal hashes show that characters past the 128th are left out.
    std::string long_a(128, 'a'), long_b = long_a + "zzz";
    EXPECT_EQ(symbol_hash(long_a.c_str()), symbol_hash(long_b.c_str()));
}

TEST_F(Symbols, FindSymbolCreatesAtTheFrontOfItsBucket) {
    EXPECT_EQ(find_symbol("ab", false), nullptr);
    Symbol* ab = find_symbol("ab", true);
    Symbol* ba = find_symbol("ba", true);  // same byte sum, same bucket
    // The newest symbol heads the chain. The undefined-symbol report depends on this order, so a
    // change here also changes its output.
    EXPECT_EQ(symbol_table.buckets[symbol_hash("ab")], ba);
    EXPECT_EQ(ba->next, ab);
    EXPECT_EQ(find_symbol("ab", true), ab);
    EXPECT_NE(find_symbol("AB", true), ab);  // case-sensitive
}

TEST_F(Symbols, DefinitionsAreRelativeToTheirSegment) {
    settings.flash_end = 0xFFFF;
    // The base is recorded before the module is read and takes effect in apply_base_definitions,
    // which runs before link_areas so that placement starts from 0x100.
    add_base_definition("text:0x100", false);
    pass_one({"X", "H 1 a 3", "A text s 20 f 0", "S _main Def 0012", "S _abs Equ 0012", "S _x Ref 0"});
    apply_base_definitions();
    link_areas();
    // The X line makes numbers hexadecimal, so _main is 0x100 + 0x12 = 0x112, while the Equ symbol
    // keeps 0x12 whatever the base.
    EXPECT_EQ(value_of("_main"), 0x112u);
    EXPECT_EQ(value_of("_abs"), 0x12u);
    Symbol* main_sym = find_symbol("_main", false);
    EXPECT_EQ(main_sym->flags, S_DEFINED);
    EXPECT_EQ(find_symbol("_abs", false)->flags, S_DEFINED | S_ABSOLUTE);
    EXPECT_EQ(find_symbol("_x", false)->flags, S_REF);
    Header* h = reader.header_list;
    EXPECT_EQ(h->symbols[0], main_sym);
    set_relinked_value(find_symbol("_abs", false), 0x400);
    EXPECT_EQ(value_of("_abs"), 0x400u);  // a relinked address wins, absolute or not
}

// These input errors are reported but do not stop the link: pass_one returns normally and later
// lines are still read.
TEST_F(Symbols, LineErrors) {
    struct Case {
        std::vector<const char*> lines;
        const char* err;
    };
    const Case cases[] = {
        {{"H 1 a 1", "A t s 0 f 0", "S _x Ref 5"}, "!ERROR non zero S_REF\n"},
        {{"H 1 a 2", "A t s 0 f 0", "S _x Def 1", "S _x Def 2"}, "!ERROR multiple define: '_x'\n"},
        {{"H 1 a 2", "A t s 0 f 0", "S _y Def", "S _x Def 2"}, "!ERROR S line cut short\n"},
        {{"H 1 a 2", "A t s 0 f 0", "S _y Ref g", "S _x Def 2"}, "!ERROR S line: number expected\n"},
        {{"H 1 a 2", "A t s 0 f 0", "S _x Ref 0", "S _x Def 2"}, ""},
    };
    for (const Case& c : cases) {
        // Each case needs an empty symbol table; a _x left over from the case before would add a
        // multiple-define message.
        reset_link_state();
        testing::internal::CaptureStderr();
        pass_one(std::vector<std::string>(c.lines.begin(), c.lines.end()));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    }
    EXPECT_EQ(find_symbol("_x", false)->value, 2u);  // the later definition wins
}

// Unlike the errors above, these end the link by throwing FatalExit with status 1. The third case
// announces one symbol in its H line, so the second S line has no slot left.
TEST_F(Symbols, FatalLineErrors) {
    struct Case {
        std::vector<const char*> lines;
        const char* err;
    };
    const Case cases[] = {
        {{"S _x Def 1"}, "!ERROR no header defined\n"},
        {{"H 1 a 1", "S _x Qxx 1"}, "!ERROR invalid symbol type Q for '_x'\n"},
        {{"H 1 a 1", "S _x Def 1", "S _y Def 1"}, "!ERROR header symbol list overflow\n"},
        {{"H 1 a 1", "S _x"}, "!ERROR S line cut short\n"},  // no type letter: no NUL in the message
    };
    for (const Case& c : cases) {
        reset_link_state();
        testing::internal::CaptureStderr();
        // The exception is caught by hand because its status is checked too, and the capture must
        // end before the next case starts another.
        bool threw = false;
        try {
            pass_one(std::vector<std::string>(c.lines.begin(), c.lines.end()));
        } catch (const FatalExit& e) {
            threw = true;
            EXPECT_EQ(e.status, 1);
        }
        EXPECT_TRUE(threw);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    }
}

// A lower-case type letter makes a definition or reference weak. A strong definition prevails over
// a weak one in either order without a message, the first of two weak ones stays, and two strong
// ones are an error.
TEST_F(Symbols, WeakDefinitionsAndReferences) {
    // Each case: module lines (radix 10, one area "text" at 0), then the value
    // and flags the symbol _x ends with, and what standard error shows.
    struct Case {
        const char* what;
        std::vector<const char*> lines;
        uint32_t value;
        uint8_t flags;
        const char* err;
    };
    const uint8_t defined = S_DEFINED, weak = S_DEFINED | S_WEAK;
    const Case cases[] = {
        {"weak alone", {"H 1 a 1", "A text s 8 f 0", "S _x def 2"}, 2, weak, ""},
        {"strong after weak", {"H 1 a 2", "A text s 8 f 0", "S _x def 2", "S _x Def 4"}, 4, defined, ""},
        {"weak after strong", {"H 1 a 2", "A text s 8 f 0", "S _x Def 4", "S _x def 2"}, 4, defined, ""},
        {"first weak stays", {"H 1 a 2", "A text s 8 f 0", "S _x def 2", "S _x def 6"}, 2, weak, ""},
        {"two strong",
         {"H 1 a 2", "A text s 8 f 0", "S _x Def 2", "S _x Def 6"},
         6,
         defined,
         "!ERROR multiple define: '_x'\n"},
        {"strong relative replaces weak absolute",
         {"H 1 a 2", "A text s 8 f 0", "S _x equ 99", "S _x Def 4"},
         4,
         defined,
         ""},
        {"weak absolute", {"H 1 a 1", "A text s 8 f 0", "S _x equ 99"}, 99, weak | S_ABSOLUTE, ""},
        {"weak reference left alone is 0",
         {"H 1 a 2", "A text s 8 f 0", "S _x ref 0", "S _x ref 0"},
         0,
         S_REF | S_WEAK_REF | S_DEFINED | S_ABSOLUTE,
         ""},
        {"weak reference, strong definition",
         {"H 1 a 2", "A text s 8 f 0", "S _x ref 0", "S _x Def 4"},
         4,
         S_REF | S_WEAK_REF | S_DEFINED,
         ""},
    };
    for (const Case& c : cases) {
        reset_link_state();
        testing::internal::CaptureStderr();
        pass_one(std::vector<std::string>(c.lines.begin(), c.lines.end()));
        link_areas();
        // Flags and value are read after this call, when a weak reference without a definition has
        // been settled as an absolute symbol with value 0.
        check_undefined_symbols(stderr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.what;
        EXPECT_EQ(value_of("_x"), c.value) << c.what;
        EXPECT_EQ(find_symbol("_x", false)->flags, c.flags) << c.what;
    }
}

// Module a refers to _x weakly, b strongly and c both ways, so b and c are reported, c just once.
// One strong reference is enough to keep the symbol undefined instead of settling it at 0.
TEST_F(Symbols, UndefinedReportSkipsWeakReferences) {
    pass_one(
        {"H 0 a 1", "M a", "S _x ref 0", "H 0 a 1", "M b", "S _x Ref 0", "H 0 a 2", "M c", "S _x Ref 0", "S _x ref 0"});
    link_areas();
    testing::internal::CaptureStderr();
    check_undefined_symbols(stderr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "!ERROR file 'b.o': undefined symbol '_x'\n"
              "!ERROR file 'c.o': undefined symbol '_x'\n");
    EXPECT_FALSE(find_symbol("_x", false)->flags & S_DEFINED);
}

// The marker is the whole prefix with its second dollar sign: $cb$ begins a region, $ce$ ends one,
// and $cbx sets neither flag.
TEST_F(Symbols, RegionMarkers) {
    pass_one({"H 1 a 3", "A text s 0 f 0", "S $cb$1 Def 0", "S $ce$1 Def 0", "S $cbx Def 0"});
    EXPECT_EQ(find_symbol("$cb$1", false)->flags & (S_REGION_BEGIN | S_REGION_END), S_REGION_BEGIN);
    EXPECT_EQ(find_symbol("$ce$1", false)->flags & (S_REGION_BEGIN | S_REGION_END), S_REGION_END);
    EXPECT_EQ(find_symbol("$cbx", false)->flags & (S_REGION_BEGIN | S_REGION_END), 0);
}

TEST_F(Symbols, LibrarySymbolsAreMarked) {
    InputFile lib;
    lib.kind = INPUT_LIBRARY_EXTRACT;
    // The origin of a symbol is taken from the current input, so this has to be set before the S
    // line is read.
    reader.current_input = &lib;
    pass_one({"H 1 a 1", "A text s 2 f 0", "S _lib Def 0"});
    EXPECT_EQ(find_symbol("_lib", false)->from_library, 1);
    reader.current_input = nullptr;
}

TEST_F(Symbols, UndefinedSymbolsReportedPerModuleInBucketOrder) {
    // "ab" and "ba" share a bucket; "ba" is newer and so reported first.
    pass_one({"H 1 a 2", "M a.s", "A text s 0 f 0", "S ab Ref 0", "S ba Ref 0", "H 0 a 1", "M b", "S ab Ref 0",
              "H 0 a 1", "M c", "S zz Ref 0"});
    link_areas();
    testing::internal::CaptureStderr();
    check_undefined_symbols(stderr);
    // Modules come in reading order, and a name is repeated for each module that refers to it,
    // hence ab twice. Both the module name a.s and the bare b are shown with the extension .o.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "!ERROR file 'a.o': undefined symbol 'ba'\n"
              "!ERROR file 'a.o': undefined symbol 'ab'\n"
              "!ERROR file 'b.o': undefined symbol 'ab'\n"
              "!ERROR file 'c.o': undefined symbol 'zz'\n");
    EXPECT_EQ(diagnostics.error_count, 4);
    // Unplaced symbols are attached to the first segment of the first area.
    EXPECT_EQ(find_symbol("zz", false)->segment, find_area("text")->segments);
}

// A stream other than stderr gets the line without the !ERROR prefix, yet the error count rises
// the same way.
TEST_F(Symbols, UndefinedReportToAFileStillCounts) {
    pass_one({"H 0 a 1", "M m", "S nope Ref 0"});
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    check_undefined_symbols(f);
    // Switching from writing to reading on one stream needs a repositioning call in between.
    std::rewind(f);
    char buf[128] = {};
    ASSERT_NE(std::fgets(buf, sizeof buf, f), nullptr);
    std::fclose(f);
    EXPECT_STREQ(buf, "file 'm.o': undefined symbol 'nope'\n");
    EXPECT_EQ(diagnostics.error_count, 1);
}

TEST_F(Symbols, LookupLeavesTheValueAloneWhenAbsent) {
    // The 77 is a marker that shows a failed lookup does not write through the pointer.
    uint32_t v = 77;
    EXPECT_FALSE(lookup_symbol_value("none", &v));
    EXPECT_EQ(v, 77u);
    pass_one({"H 0 a 1", "S five Equ 5"});
    EXPECT_TRUE(lookup_symbol_value("five", &v));
    EXPECT_EQ(v, 5u);
}

// isTextAreaSymbol takes a word address, hence the halved byte addresses, and reports through its
// pointer whether the symbol came from a library.
TEST_F(Symbols, TextAreaSymbolsByWordAddress) {
    InputFile lib;
    lib.kind = INPUT_LIBRARY_EXTRACT;
    pass_one({"X", "H 2 a 1", "A text s 300 f 0", "A bss s 300 f 20", "S _data Def 0100"});
    reader.current_input = &lib;
    pass_one({"X", "H 1 a 1", "A text s 10 f 0", "S _f Def 4"});
    reader.current_input = nullptr;
    pass_one({"X", "H 1 a 1", "A text s 0 f 0", "S _t Def 0246"});
    link_areas();
    // text: the first module at 0, the library's segment at 0x300, the third at 0x310.
    EXPECT_EQ(value_of("_t"), 0x556u);
    // The variable starts with the opposite of the expected answer so that the check proves it was
    // written.
    bool from_lib = true;
    EXPECT_TRUE(isTextAreaSymbol(0x556 / 2, &from_lib));
    EXPECT_FALSE(from_lib);
    // Passed undivided, 0x556 means byte address 0xAAC, where no symbol lies.
    EXPECT_FALSE(isTextAreaSymbol(0x556, &from_lib));
    EXPECT_TRUE(isTextAreaSymbol(0x304 / 2, &from_lib));
    EXPECT_TRUE(from_lib);
    // "_data" (bss at 0x310 + 0x100) is no symbol of "text".
    EXPECT_EQ(value_of("_data"), 0x410u);
    EXPECT_FALSE(isTextAreaSymbol(0x410 / 2));
}

// Without an area named text the query ends in FatalExit. The message is matched by fragments, so
// its other details may vary.
TEST_F(Symbols, TextAreaSymbolNeedsATextArea) {
    testing::internal::CaptureStderr();
    EXPECT_THROW(isTextAreaSymbol(0), FatalExit);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("!X "), std::string::npos);
    EXPECT_NE(err.find("rp at "), std::string::npos) << err;
}

}  // namespace
