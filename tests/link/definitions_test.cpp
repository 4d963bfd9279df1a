// Command-line definitions: -d symbols and -b / "!b" base addresses.

#include "link_core_fixture.h"

namespace {

using Definitions_ = LinkCoreTest;

// The name before the separator is the key: a second definition of "text" overwrites the text in
// slot 0 and adds no third entry, so the order of first appearance stays.
TEST_F(Definitions_, BaseDefinitionsKeepTheirPlace) {
    add_base_definition("text:0x100", false);
    add_base_definition("data=0x60", false);
    add_base_definition("text:0x200", false);  // -b replaces silently
    ASSERT_EQ(definitions.base_definitions.size(), 2u);
    EXPECT_EQ(definitions.base_definitions[0].name, "text");
    EXPECT_EQ(definitions.base_definitions[0].text, "text:0x200");
    testing::internal::CaptureStderr();
    // The second argument decides whether a replacement is reported. The stored "data=0x60" and
    // the new " data=0x60" differ by a blank, so this call prints the conflict and still stores
    // the new text. The next call then finds an equal text and stays silent. The blank is kept in
    // the text but is not part of the name.
    add_base_definition(" data=0x60", true);  // differs in its text: a conflict
    add_base_definition(" data=0x60", true);  // same text again: none
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "!ERROR conflicting segment addresses 'data': < data=0x60> <data=0x60>\n");
    EXPECT_EQ(definitions.base_definitions[1].text, " data=0x60");
}

TEST_F(Definitions_, RangesOfABaseDefinition) {
    // The two counts in the H line match the A and S lines that follow it: here two areas and no
    // symbol.
    pass_one({"X", "H 2 a 0", "A text s 0 f 0", "A eeprom s 0 f 0"});
    // A "." gives the inclusive end of a range, and a further "=" or ":" starts another one. This
    // text yields 0x100 to 0x1FF, then 0x400 to the default end of flash.
    add_base_definition("text:0x100.0x1ff=0x400", false);
    add_base_definition("eeprom: 0x10 . 0x20", false);
    add_base_definition("nosuch:0x10", false);  // ignored: no module declares it
    apply_base_definitions();
    Area* text = find_area("text");
    // The area's address comes from the low end of the first range; the second range is just
    // linked behind it.
    EXPECT_EQ(text->addr, 0x100u);
    EXPECT_TRUE(text->link_flags & AREA_BASED);
    ASSERT_NE(text->address_range, nullptr);
    EXPECT_EQ(text->address_range->lo, 0x100u);
    EXPECT_EQ(text->address_range->hi, 0x1FFu);
    ASSERT_NE(text->address_range->next, nullptr);
    EXPECT_EQ(text->address_range->next->lo, 0x400u);
    EXPECT_EQ(text->address_range->next->hi, 0xFFFFu);  // no "." : up to flash_end
    Area* eeprom = find_area("eeprom");
    EXPECT_EQ(eeprom->addr, 0x10u);
    EXPECT_EQ(eeprom->address_range->hi, 0x20u);
    EXPECT_EQ(diagnostics.error_count, 0);
}

// A base for func_lit does more than place that area: its two bounds become the start and end of
// the code space in settings.
TEST_F(Definitions_, FuncLitSetsTheCodeSpace) {
    pass_one({"H 1 a 0", "A func_lit s 0 f 0"});
    add_base_definition("func_lit:0x1a.0x2000", false);
    apply_base_definitions();
    EXPECT_EQ(settings.flash_start, 0x1Au);
    EXPECT_EQ(settings.flash_end, 0x2000u);
    // The image size stays 0 because no compressor was requested; the same kind of option gives it
    // a value once compress_requested is set.
    EXPECT_EQ(settings.image_size, 0u);
}

TEST_F(Definitions_, FuncLitBeyondTheLargestAvrIsRefused) {
    pass_one({"H 1 a 0", "A func_lit s 0 f 0"});
    add_base_definition("func_lit:0x10.0x800000", false);
    testing::internal::CaptureStderr();
    apply_base_definitions();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "!ERROR option -b func_lit:0x10.0x800000: code space end 0x800000 is beyond the 8 MiB of AVR "
              "program memory\n");
    // A refused option changes neither bound, not even the start, which would have been valid by
    // itself. Both keep their defaults.
    EXPECT_EQ(settings.flash_start, 0u);
    EXPECT_EQ(settings.flash_end, 0xFFFFu);
    // Without this reset the refused text would stay stored under func_lit. The error count is
    // left alone, so the final check for 1 shows that the second option adds no error.
    definitions = Definitions{};
    // The end is inclusive: 8 MiB is 0x800000 bytes, so the last address is 0x7FFFFF.
    add_base_definition("func_lit:0x10.0x7FFFFF", false);  // the largest AVR still fits
    apply_base_definitions();
    EXPECT_EQ(settings.flash_end, 0x7FFFFFu);
    EXPECT_EQ(diagnostics.error_count, 1);
}

TEST_F(Definitions_, FuncLitWithTheCompressorWidensTheImage) {
    settings.compress_requested = true;
    pass_one({"H 1 a 0", "A func_lit s 0 f 0"});
    add_base_definition("func_lit:0x1a.0x2000", false);
    apply_base_definitions();
    // With the compressor the image covers 64 KiB plus 0x1000, which makes 0x11000, and the range
    // of func_lit is stretched to the same number although the option said 0x2000.
    EXPECT_EQ(settings.image_size, 0x10000u + 0x1000u);
    EXPECT_EQ(find_area("func_lit")->address_range->hi, 0x11000u);
}

TEST_F(Definitions_, BaseDefinitionErrors) {
    pass_one({"H 1 a 0", "A text s 0 f 0"});
    // Adding the text does not examine its separator. The message appears when the definitions are
    // applied, which is why the capture may start after this line.
    add_base_definition("text 0x100", false);
    testing::internal::CaptureStderr();
    apply_base_definitions();
    // Starts from an empty list, as the malformed entry would otherwise still be there for the
    // second apply and repeat its message.
    definitions = Definitions{};
    add_base_definition("text:0x200.0x100", false);
    apply_base_definitions();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "!ERROR option -b text 0x100: No '=' or ':' in base expression\n"
              "!ERROR option -b text:0x200.0x100: invalid address range:0x200.0x100\n");
    Area* text = find_area("text");
    EXPECT_EQ(text->addr, 0x200u);  // the invalid range still sets the base
    ASSERT_NE(text->address_range, nullptr);
    // The range is stored as given, with its bounds reversed, so code that walks address_range can
    // meet hi below lo after this error.
    EXPECT_LT(text->address_range->hi, text->address_range->lo);
}

// Definitions are evaluated in the order they were added, so "two" can use "one": 1 + 1 gives 2.
// Either separator works, with or without blanks, and the malformed last entry costs one message
// without undoing the earlier two.
TEST_F(Definitions_, GlobalDefinitionsInOrder) {
    add_global_definition("one=1");
    add_global_definition("two : one + 1");
    add_global_definition("bad 3");
    testing::internal::CaptureStderr();
    apply_global_definitions();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "!ERROR no '=' or ':' in global expression\n");
    EXPECT_EQ(value_of("one"), 1u);
    EXPECT_EQ(value_of("two"), 2u);
    EXPECT_EQ(find_symbol("two", false)->flags, S_DEFINED | S_ABSOLUTE);
    EXPECT_FALSE(definitions.evaluating_command_line);
}

// The error is reported, yet the command line wins: _x loses its place at offset 2 of text and
// becomes a plain value. The null segment matters as much as the number, since it ties the symbol
// to no area.
TEST_F(Definitions_, RedefinitionDetachesTheSymbol) {
    pass_one({"H 1 a 1", "A text s 4 f 0", "S _x Def 2"});
    add_global_definition("_x=0x40");
    testing::internal::CaptureStderr();
    apply_global_definitions();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "!ERROR redefinition of symbol '_x'\n");
    Symbol* x = find_symbol("_x", false);
    EXPECT_EQ(x->segment, nullptr);
    EXPECT_EQ(symbol_value(x), 0x40u);
}

// _x is an offset within text, so it has no final number while the areas are not yet placed.
// Evaluation prints its message and then throws FatalExit, unlike a missing separator, which is
// reported and passed over.
TEST_F(Definitions_, RelocatableSymbolInADefinitionStopsTheLink) {
    pass_one({"H 1 a 1", "A text s 4 f 0", "S _x Def 2"});
    add_global_definition("y=_x+1");
    testing::internal::CaptureStderr();
    EXPECT_THROW(apply_global_definitions(), FatalExit);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "!ERROR command line option: symbol '_x' address not yet known\n");
}

}  // namespace
