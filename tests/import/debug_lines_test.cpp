// Unit tests of qlink-import -g: the d lines of functions, line tables,
// variables and types, where they go among the A lines, and debug
// information that is damaged or cannot be read.

#include <dwarf.h>
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "converter.h"
#include "dwarf_builder.h"

using qimport::convert_object;
using qimport::ConvertResult;

namespace {

// Calls the same entry point the tests use without options, so a pair of calls on the same bytes
// differs in nothing but debug_lines. The module name is "m" in both cases.
ConvertResult convert_g(const std::vector<uint8_t>& bytes) {
    qimport::ConvertOptions options;
    options.debug_lines = true;
    return convert_object(bytes, "m", options);
}

// The A lines and d lines of a module, in their order.
std::string a_and_d_lines(const std::string& text) {
    // Looks at the first character of a line and nothing else, so the expected texts pin both the
    // content of the d lines and the A line each group stands under, while all other records are
    // ignored.
    std::string out;
    std::istringstream in(text);
    // getline strips the newline and the filter puts one back, so the result ends in a newline
    // whenever a line was kept.
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && (line[0] == 'd' || line[0] == 'A')) out += line + "\n";
    return out;
}

// The counterpart of the filter above. Empty lines are kept, because the result is compared byte
// for byte with a conversion made without debug lines.
std::string without_d_lines(const std::string& text) {
    std::string out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.empty() || line[0] != 'd') out += line + "\n";
    return out;
}

// An object of a source /src/m.c with 16 bytes of code in .text.
struct Object {
    // The order of the members matters: text is initialised by a call on elf, so elf has to be
    // declared, and so constructed, before it. The constructor body then relies on text and dwarf.
    ElfBuilder elf;
    DwarfBuilder dwarf{"/src/m.c", "/src"};
    int text;
    uint32_t text_symbol;
    int int_type;
    Object() : text(elf.section(".text", std::vector<uint8_t>(16, 0), 0x6, 2)) {
        text_symbol = elf.section_symbol(text);
        int_type = dwarf.base_type("int", DW_ATE_signed, 2);
    }
    // Call this last and once. add_to lays out the entries and sequences as they are at that
    // moment, so later additions to dwarf would be lost, and a second call would append the debug
    // sections again.
    std::vector<uint8_t> build() {
        dwarf.add_to(elf);
        return elf.build();
    }
};

TEST(DebugLines, FunctionAndItsLines) {
    Object o;
    o.elf.symbol("f", o.text, 2, 1, 2, 8);
    o.dwarf.function("f", true, o.text_symbol, 2, 10, o.int_type);
    // Of two rows at one address the later counts; line 0 is no line.
    o.dwarf.sequences.push_back({o.text_symbol, {{2, 3}, {6, 4}, {6, 5}, {8, 0}}, 10});
    // The bytes are kept because the same object is converted twice, with and without debug lines,
    // and the two texts are compared.
    const auto bytes = o.build();
    const ConvertResult r = convert_g(bytes);
    EXPECT_EQ(a_and_d_lines(r.text),
              "A text size 10 flags 800 piece .text\n"
              "d:file /src/m.c\n"
              "d:func e f 2 fI\n"
              "d:line FFFFFFFF 2\n"
              "d:line 3 2\n"
              "d:line 5 6\n"
              "d:line 0 A\n")
        << r.text;
    EXPECT_TRUE(r.warnings.empty());
    // The d lines follow the S lines of their area and change nothing else;
    // without -g there are none.
    EXPECT_NE(r.text.find("S f Def0002\nd:file /src/m.c\n"), std::string::npos) << r.text;
    // If the d lines are taken out of the first text, this one must remain. The last check makes
    // sure that this plain text has no d lines itself, since otherwise the comparison would fail
    // for an unclear reason.
    const std::string plain = convert_object(bytes, "m").text;
    EXPECT_EQ(without_d_lines(r.text), plain);
    EXPECT_EQ(plain.find("\nd"), std::string::npos);
}

// Each section is a piece of its own with its own "file" line (so that its
// records go with it when the linker leaves it out); each function's offsets
// are in its section's piece, whatever symbol the relocations name.
TEST(DebugLines, FunctionsOfSeveralSections) {
    Object o;
    int second = o.elf.section(".text.second", std::vector<uint8_t>(6, 0), 0x6, 2);
    uint32_t second_symbol = o.elf.section_symbol(second);
    // This symbol stands for g in the function entry, while the line sequence of the same code
    // uses the symbol of the section. Both have to end up in the piece .text.second, or g would
    // lose its rows.
    uint32_t g = o.elf.symbol("g", second, 0, 0, 2, 6);
    o.dwarf.function("f", true, o.text_symbol, 0, 16);
    o.dwarf.function("g", false, g, 0, 6, o.int_type);
    o.dwarf.sequences.push_back({o.text_symbol, {{0, 7}}, 16});
    o.dwarf.sequences.push_back({second_symbol, {{0, 20}, {4, 21}}, 6});
    const ConvertResult r = convert_g(o.build());
    EXPECT_EQ(a_and_d_lines(r.text),
              "A text size 10 flags C00 piece .text\n"
              "d:file /src/m.c\n"
              "d:func e f 0 fV\n"
              "d:line FFFFFFFF 0\n"
              "d:line 7 0\n"
              "d:line 0 10\n"
              "A text size 6 flags 800 piece .text.second\n"
              "d:file /src/m.c\n"
              "d:func s g 0 fI\n"
              "d:line FFFFFFFF 0\n"
              "d:line 14 0\n"
              "d:line 15 4\n"
              "d:line 0 6\n")
        << r.text;
}

// A function keeps the rows of its own file; code of a header gets a "file"
// line of its own, before the main source, whose variables follow.
TEST(DebugLines, RowsOfAnotherFile) {
    Object o;
    // The builder's constructor has already entered /src/m.c as file 1, so this name becomes file
    // 2, the number used by the function h and by the rows below.
    o.dwarf.files.push_back("inc/h.h");  // relative: to the compilation directory
    o.dwarf.function("f", true, o.text_symbol, 0, 8);
    // The -1 leaves out the return type, which gives fV, the 0 leaves out the declaration line,
    // and the 2 is the file of the declaration.
    o.dwarf.function("h", false, o.text_symbol, 8, 16, -1, 0, 2);
    o.dwarf.sequences.push_back({o.text_symbol, {{0, 10}, {2, 30, 2}, {4, 11}, {8, 40, 2}, {12, 41, 2}}, 16});
    const ConvertResult r = convert_g(o.build());
    EXPECT_EQ(a_and_d_lines(r.text),
              "A text size 10 flags 800 piece .text\n"
              "d:file /src/inc/h.h\n"
              "d:func s h 8 fV\n"
              "d:line FFFFFFFF 8\n"
              "d:line 28 8\n"
              "d:line 29 C\n"
              "d:line 0 10\n"
              "d:file /src/m.c\n"
              "d:func e f 0 fV\n"
              "d:line FFFFFFFF 0\n"
              "d:line A 0\n"
              "d:line B 4\n"
              "d:line 0 8\n")
        << r.text;
}

// A function without rows starts at its declaration's line; one without
// that, without code, or in a section the importer drops, is left out.
TEST(DebugLines, FunctionsThatGetNoLines) {
    // No sequence is added in this test, so each function has to fall back on its declaration
    // line. For "declared" that is 33, written as 21.
    Object o;
    int init = o.elf.section(".init3", {0, 0}, 0x6);
    uint32_t init_symbol = o.elf.section_symbol(init);
    o.dwarf.function("declared", true, o.text_symbol, 0, 4, -1, 33);
    o.dwarf.function("silent", true, o.text_symbol, 4, 8);
    o.dwarf.function("empty", true, o.text_symbol, 8, 8, -1, 5);
    // This one has both code and a declaration line. It is left out because .init3 gets no A line,
    // so there is no piece its offsets could refer to.
    o.dwarf.function("startup", true, init_symbol, 0, 2, -1, 6);
    const ConvertResult r = convert_g(o.build());
    EXPECT_EQ(a_and_d_lines(r.text),
              "A text size 10 flags 800 piece .text\n"
              "d:file /src/m.c\n"
              "d:func e declared 0 fV\n"
              "d:line FFFFFFFF 0\n"
              "d:line 21 0\n"
              "d:line 0 4\n")
        << r.text;
}

// Code that the line table covers but no entry describes (assembly) is a
// function by its ELF symbol, of unknown type; one without rows is not.
TEST(DebugLines, FunctionsWithoutEntries) {
    Object o;
    o.elf.symbol("described", o.text, 0, 1, 2, 4);
    // The symbol covers 4 up to 10 and two rows fall into that range, so the function is made from
    // the symbol alone. Its name, start and end come from the symbol, and f- says that no type is
    // known.
    o.elf.symbol("assembly", o.text, 4, 0, 2, 6);
    o.elf.symbol("rowless", o.text, 10, 1, 2, 6);
    o.dwarf.function("described", true, o.text_symbol, 0, 4);
    // The sequence stops at 10, exactly where "rowless" starts, so no row falls into that
    // function.
    o.dwarf.sequences.push_back({o.text_symbol, {{0, 2}, {4, 9}, {6, 10}}, 10});
    const ConvertResult r = convert_g(o.build());
    EXPECT_EQ(a_and_d_lines(r.text),
              "A text size 10 flags 800 piece .text\n"
              "d:file /src/m.c\n"
              "d:func e described 0 fV\n"
              "d:line FFFFFFFF 0\n"
              "d:line 2 0\n"
              "d:line 0 4\n"
              "d:func s assembly 4 f-\n"
              "d:line FFFFFFFF 4\n"
              "d:line 9 4\n"
              "d:line A 6\n"
              "d:line 0 A\n")
        << r.text;
}

// Variables follow the A line of their piece: RAM data without "k", flash
// data with it; EEPROM data and types the grammar lacks are left out. A
// COMMON symbol lies where the importer gave it space, a piece of its own.
TEST(DebugLines, VariablesInTheirAreas) {
    Object o;
    // A .data section gives two A lines, idata and data. The variables are expected under the
    // second one, the area in RAM, and nothing stands between the two.
    int data = o.elf.section(".data", {1, 2, 3, 4}, 0x3);
    int bss = o.elf.nobits(".bss", 4);
    int flash = o.elf.section(".progmem.data", {5, 6}, 0x2);
    int eeprom = o.elf.section(".eeprom", {7, 8}, 0x3);
    uint32_t data_symbol = o.elf.section_symbol(data), bss_symbol = o.elf.section_symbol(bss);
    uint32_t flash_symbol = o.elf.section_symbol(flash), eeprom_symbol = o.elf.section_symbol(eeprom);
    o.elf.symbol("counter", data, 2, 1, 1, 2);
    // The value passed here is not an offset in a section. The importer makes a piece named after
    // the symbol in bss, so the variable's own offset in that piece is 0.
    uint32_t shared = o.elf.symbol("shared", 0xFFF2, 2, 1, 1, 2);  // COMMON
    int character = o.dwarf.base_type("char", DW_ATE_signed_char, 1);
    // An integer of 8 bytes has no letter in the d lines, so "huge" must vanish without a warning
    // line or a placeholder in the expected text.
    int wide = o.dwarf.base_type("long long int", DW_ATE_signed, 8);
    o.dwarf.variable("counter", true, o.int_type, data_symbol, 2);
    o.dwarf.variable("hidden", false, character, bss_symbol, 1);
    // The entries are added in another order than they are expected in: "table" comes before
    // "shared" here but after it in the output, because the d lines are grouped by the A line of
    // their piece.
    o.dwarf.variable("table", true, o.int_type, flash_symbol, 0);
    o.dwarf.variable("saved", true, o.int_type, eeprom_symbol, 0);
    o.dwarf.variable("huge", true, wide, data_symbol, 0);
    o.dwarf.variable("shared", true, o.int_type, shared, 0);
    const ConvertResult r = convert_g(o.build());
    EXPECT_EQ(a_and_d_lines(r.text),
              "A text size 10 flags 800 piece .text\n"
              "A idata size 4 flags 800 piece .data\n"
              "A data size 4 flags 820 piece .data\n"
              "d:file /src/m.c\n"
              "d:sym e counter 2 I\n"
              "A bss size 4 flags C20 piece .bss\n"
              "d:file /src/m.c\n"
              "d:sym s hidden 1 C\n"
              "A bss size 2 flags 820 piece shared\n"
              "d:file /src/m.c\n"
              "d:sym e shared 0 I\n"
              "A lit size 2 flags 800 piece .progmem.data\n"
              "d:file /src/m.c\n"
              "d:sym e table 0 kI\n"
              "A eeprom size 2 flags 800 piece .eeprom\n")
        << r.text;
}

// A variable of an area before "text" needs a "file" line there, since a
// file's functions are offsets in the segment of its "file" line.
TEST(DebugLines, DataBeforeText) {
    // Object cannot be used here, because it creates .text first. Here .data has to be the earlier
    // section, so that its A lines come before the one of the text.
    ElfBuilder elf;
    DwarfBuilder dwarf("/src/m.c", "/src");
    int data = elf.section(".data", {1, 2}, 0x3);
    int text = elf.section(".text", {0, 0, 0, 0}, 0x6, 2);
    uint32_t data_symbol = elf.section_symbol(data), text_symbol = elf.section_symbol(text);
    int type = dwarf.base_type("int", DW_ATE_signed, 2);
    dwarf.variable("v", false, type, data_symbol, 0);
    dwarf.function("f", true, text_symbol, 0, 4);
    dwarf.sequences.push_back({text_symbol, {{0, 2}}, 4});
    dwarf.add_to(elf);
    const ConvertResult r = convert_g(elf.build());
    EXPECT_EQ(a_and_d_lines(r.text),
              "A idata size 2 flags 800 piece .data\n"
              "A data size 2 flags 820 piece .data\n"
              "d:file /src/m.c\n"
              "d:sym s v 0 I\n"
              "A text size 4 flags 800 piece .text\n"
              "d:file /src/m.c\n"
              "d:func e f 0 fV\n"
              "d:line FFFFFFFF 0\n"
              "d:line 2 0\n"
              "d:line 0 4\n")
        << r.text;
}

// ---- types ----

int entry_with_type(DwarfBuilder& d, uint16_t tag, int type) {
    // A type of -1 leaves the attribute out, which is how DWARF expresses void: a pointer without
    // a type is a void pointer, a subroutine type without one returns nothing. Pointers get a size
    // of 2 bytes, which the size of an array of pointers depends on.
    int e = d.entry(0, tag);
    if (type >= 0) d.ref(e, DW_AT_type, type);
    if (tag == DW_TAG_pointer_type) d.data1(e, DW_AT_byte_size, 2);
    return e;
}

// Each count becomes a subrange child of the array, in the order given. DWARF stores the highest
// index and not the count, so {2, 3} is written as upper bounds 1 and 2; a count must therefore be
// at least 1.
int array(DwarfBuilder& d, int element, std::initializer_list<unsigned> bounds) {
    int a = entry_with_type(d, DW_TAG_array_type, element);
    for (unsigned count : bounds) {
        int range = d.entry(a, DW_TAG_subrange_type);
        d.data(range, DW_AT_upper_bound, count - 1);
    }
    return a;
}

// Returns the index of the new entry so that a case can add further attributes to it, as the
// bit-field case does. The type is an index as well, and the builder turns it into an offset when
// it lays out the unit, so it may lead back to the owner.
int member(DwarfBuilder& d, int owner, const char* name, int type, uint8_t offset) {
    int m = d.entry(owner, DW_TAG_member);
    d.string(m, DW_AT_name, name);
    d.ref(m, DW_AT_type, type);
    d.data1(m, DW_AT_data_member_location, offset);
    return m;
}

// Used for structures, unions and enumerations. With a null name no name attribute is written at
// all, which is different from an empty name and is what makes the importer invent one such as
// ".1".
int record(DwarfBuilder& d, uint16_t tag, const char* name, uint8_t size) {
    int s = d.entry(0, tag);
    if (name) d.string(s, DW_AT_name, name);
    d.data1(s, DW_AT_byte_size, size);
    return s;
}

// One row of the table of types. make adds the entries of a type to the unit and returns the index
// of the outermost one, which becomes the type of the variable v. As it is a plain function
// pointer, the lambdas of the table cannot capture anything.
struct TypeCase {
    const char* what;
    int (*make)(DwarfBuilder& d, int int_type, int char_type);
    const char* expected;  // the d lines after the "file" line; empty: no sym line
};

class Types : public testing::TestWithParam<TypeCase> {};

TEST_P(Types, AsTheGrammarWritesThem) {
    const TypeCase& c = GetParam();
    ElfBuilder elf;
    DwarfBuilder dwarf("/src/m.c", "/src");
    // 64 bytes, written as 40 in the expected head, so that the variable fits for every type in
    // the table.
    int data = elf.section(".data", std::vector<uint8_t>(64, 0), 0x3);
    uint32_t data_symbol = elf.section_symbol(data);
    int int_type = dwarf.base_type("int", DW_ATE_signed, 2);
    int char_type = dwarf.base_type("char", DW_ATE_signed_char, 1);
    // The type's entries are created while the arguments are evaluated, so they stand before the
    // entry of v. The variable is external and lies at offset 0, hence the "e v 0" in the table.
    dwarf.variable("v", true, c.make(dwarf, int_type, char_type), data_symbol, 0);
    dwarf.add_to(elf);
    const ConvertResult r = convert_g(elf.build());
    const std::string lines = a_and_d_lines(r.text);
    // These two lines remain even if the type cannot be expressed. In that case there must be no
    // "file" line either, since it would have nothing to introduce.
    const std::string head = "A idata size 40 flags 800 piece .data\nA data size 40 flags 820 piece .data\n";
    if (*c.expected) EXPECT_EQ(lines, head + "d:file /src/m.c\n" + c.expected) << r.text;
    else EXPECT_EQ(lines, head) << r.text;
}

// The text in "what" becomes part of the test's name, so it has to be unique in the table and may
// contain only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, Types,
    testing::Values(
        TypeCase{"unsigned_long",
                 [](DwarfBuilder& d, int, int) { return d.base_type("long unsigned int", DW_ATE_unsigned, 4); },
                 "d:sym e v 0 l\n"},
        TypeCase{"short", [](DwarfBuilder& d, int, int) { return d.base_type("short int", DW_ATE_signed, 2); },
                 "d:sym e v 0 S\n"},
        TypeCase{"float", [](DwarfBuilder& d, int, int) { return d.base_type("float", DW_ATE_float, 4); },
                 "d:sym e v 0 D\n"},
        TypeCase{"bool", [](DwarfBuilder& d, int, int) { return d.base_type("_Bool", DW_ATE_boolean, 1); },
                 "d:sym e v 0 c\n"},
        TypeCase{"double_of_8_bytes", [](DwarfBuilder& d, int, int) { return d.base_type("double", DW_ATE_float, 8); },
                 ""},
        TypeCase{"pointer_to_const_char",
                 [](DwarfBuilder& d, int, int ch) {
                     // The const lies below the pointer, so it describes the data pointed at and
                     // is written as k between the p and the C.
                     return entry_with_type(d, DW_TAG_pointer_type, entry_with_type(d, DW_TAG_const_type, ch));
                 },
                 "d:sym e v 0 pkC\n"},
        TypeCase{"const_pointer_to_char",
                 [](DwarfBuilder& d, int, int ch) {
                     // Here the const is the outermost entry and describes the variable itself,
                     // not the characters. It leaves no trace: the result is the same as for a
                     // plain pointer to char.
                     return entry_with_type(d, DW_TAG_const_type, entry_with_type(d, DW_TAG_pointer_type, ch));
                 },
                 "d:sym e v 0 pC\n"},
        TypeCase{"pointer_to_void",
                 [](DwarfBuilder& d, int, int) { return entry_with_type(d, DW_TAG_pointer_type, -1); },
                 "d:sym e v 0 pV\n"},
        TypeCase{"typedef_of_volatile",
                 [](DwarfBuilder& d, int i, int) {
                     // Both wrappers are looked through until the int is reached. Neither the
                     // volatile nor the name of the typedef appears in the output.
                     int alias = entry_with_type(d, DW_TAG_typedef, entry_with_type(d, DW_TAG_volatile_type, i));
                     d.string(alias, DW_AT_name, "counter_t");
                     return alias;
                 },
                 "d:sym e v 0 I\n"},
        TypeCase{"two_dimensions",
                 [](DwarfBuilder& d, int i, int) {
                     // The first number in the brackets is the size of the whole array in bytes, 2
                     // * 3 elements of 2 bytes = 12. The two dimensions follow in the order of the
                     // source.
                     return array(d, i, {2, 3});
                 },
                 "d:sym e v 0 A[12:2:3]I\n"},
        TypeCase{"five_dimensions",
                 [](DwarfBuilder& d, int, int ch) {
                     // The array has only 2^5 = 32 bytes and would fit into the section; it is the
                     // number of dimensions that the grammar cannot hold, so the variable is left
                     // out.
                     return array(d, ch, {2, 2, 2, 2, 2});
                 },
                 ""},
        TypeCase{"array_of_const",
                 [](DwarfBuilder& d, int, int ch) { return array(d, entry_with_type(d, DW_TAG_const_type, ch), {6}); },
                 "d:sym e v 0 A[6:6]kC\n"},
        // Derivations run from the innermost to the one next to the base.
        TypeCase{"pointer_to_function",
                 [](DwarfBuilder& d, int i, int) {
                     // The entries lead from the pointer to the function to the int, but the
                     // letters run the other way: f, the derivation next to the base, comes first.
                     return entry_with_type(d, DW_TAG_pointer_type, entry_with_type(d, DW_TAG_subroutine_type, i));
                 },
                 "d:sym e v 0 fpI\n"},
        TypeCase{"array_of_pointers_to_functions",
                 [](DwarfBuilder& d, int, int) {
                     int f = entry_with_type(d, DW_TAG_subroutine_type, -1);
                     // Two pointers of 2 bytes make A[4:2]. The array is the outermost derivation
                     // and so stands last, just before the V of the missing return type.
                     return array(d, entry_with_type(d, DW_TAG_pointer_type, f), {2});
                 },
                 "d:sym e v 0 fpA[4:2]V\n"},
        TypeCase{"seven_derivations",
                 [](DwarfBuilder& d, int i, int) {
                     int chain = i;
                     // Each pass puts another pointer around the type of the last one, so all
                     // seven derivations sit on one int. That is more than the grammar takes, and
                     // the variable is dropped rather than shortened.
                     for (int k = 0; k < 7; ++k) chain = entry_with_type(d, DW_TAG_pointer_type, chain);
                     return chain;
                 },
                 ""},
        TypeCase{"enumeration",
                 [](DwarfBuilder& d, int, int) {
                     // No enumerators are added, since just the size matters here: an enumeration
                     // of 2 bytes is written like an int, and its name "colour" is not used.
                     int e = record(d, DW_TAG_enumeration_type, "colour", 2);
                     return e;
                 },
                 "d:sym e v 0 I\n"},
        TypeCase{"structure_pointing_at_itself",
                 [](DwarfBuilder& d, int i, int) {
                     int s = record(d, DW_TAG_structure_type, "node", 4);
                     // The pointer leads back to the structure that is still being built. The
                     // importer must write the structure once and refer to it by name in the
                     // field, or it would follow the circle without end.
                     member(d, s, "next", entry_with_type(d, DW_TAG_pointer_type, s), 0);
                     member(d, s, "value", i, 2);
                     return s;
                 },
                 "d:struct 4 node\nd:field 0 next pS[node]\nd:field 2 value I\nd:sym e v 0 S[node]\n"},
        TypeCase{"unnamed_union_and_nested_structure",
                 [](DwarfBuilder& d, int i, int ch) {
                     // This structure is created before the union but expected after it: the
                     // definitions are written in the order in which they are reached from the
                     // variable, not in the order of the entries.
                     int inner = record(d, DW_TAG_structure_type, "pair", 2);
                     member(d, inner, "a", ch, 0);
                     member(d, inner, "b", ch, 1);
                     int u = record(d, DW_TAG_union_type, nullptr, 2);
                     // The members are made by hand because member() would add a location. Members
                     // of a union may lack one, and both must then be read as lying at offset 0.
                     int whole = d.entry(u, DW_TAG_member);
                     d.string(whole, DW_AT_name, "whole");
                     d.ref(whole, DW_AT_type, i);
                     int parts = d.entry(u, DW_TAG_member);
                     d.string(parts, DW_AT_name, "parts");
                     d.ref(parts, DW_AT_type, inner);
                     return u;
                 },
                 "d:union 2 .1\nd:field 0 whole I\nd:field 0 parts S[pair]\nd:struct 2 pair\nd:field 0 a C\n"
                 "d:field 1 b C\nd:sym e v 0 S[.1]\n"},
        TypeCase{"bit_fields",
                 [](DwarfBuilder& d, int i, int) {
                     int s = record(d, DW_TAG_structure_type, "flags", 2);
                     int m = member(d, s, "mode", i, 0);
                     // The size of the storage unit is needed to turn the bit offset around: DWARF
                     // 2 counts from the top, the d lines from the bottom. With 16 bits, offset 12
                     // and width 3 this gives 16 - 12 - 3 = 1, hence F[1:3].
                     d.data1(m, DW_AT_byte_size, 2);
                     d.data1(m, DW_AT_bit_size, 3);
                     d.data1(m, DW_AT_bit_offset, 12);  // from the top of the 16 bits
                     member(d, s, "rest", i, 0);
                     return s;
                 },
                 "d:struct 2 flags\nd:field 0 mode F[1:3]\nd:field 0 rest I\nd:sym e v 0 S[flags]\n"},
        TypeCase{"pointer_to_a_declared_structure",
                 [](DwarfBuilder& d, int, int) {
                     int s = d.entry(0, DW_TAG_structure_type);
                     d.string(s, DW_AT_name, "opaque");
                     // A declaration has neither size nor members. The structure is still written,
                     // with size 0 and no fields, so that the S[opaque] of the pointer has
                     // something to refer to.
                     d.flag(s, DW_AT_declaration);
                     return entry_with_type(d, DW_TAG_pointer_type, s);
                 },
                 "d:struct 0 opaque\nd:sym e v 0 pS[opaque]\n"}),
    [](const testing::TestParamInfo<TypeCase>& param_info) { return std::string(param_info.param.what); });

// ---- debug information that cannot be read ----

std::vector<uint8_t> readable_object() {
    Object o;
    o.elf.symbol("f", o.text, 0, 1, 2, 16);
    int s = record(o.dwarf, DW_TAG_structure_type, "node", 4);
    member(o.dwarf, s, "next", entry_with_type(o.dwarf, DW_TAG_pointer_type, s), 0);
    member(o.dwarf, s, "value", o.int_type, 2);
    int data = o.elf.section(".data", std::vector<uint8_t>(8, 0), 0x3);
    o.dwarf.variable("head", true, s, o.elf.section_symbol(data), 4);
    int f = o.dwarf.function("f", true, o.text_symbol, 0, 16, o.int_type);
    int block = o.dwarf.entry(f, DW_TAG_lexical_block);
    o.dwarf.variable("calls", false, o.int_type, o.elf.section_symbol(data), 0);
    // variable() attaches its entry to the unit, so the entry just added is moved into the block
    // to make it a static variable of the function. This must happen before anything else is
    // added, and before the build, where the tree is formed from the parents.
    o.dwarf.entries.back().parent = block;
    o.dwarf.sequences.push_back({o.text_symbol, {{0, 3}, {4, 4}, {10, 6}}, 16});
    return o.build();
}

// One kind of damage and a part of the warning it must cause. apply changes the sections and
// relocations while they are still held by the builder, so offsets in the file need not be known.
struct Damage {
    const char* what;
    void (*apply)(ElfBuilder& elf);
    const char* warning;
};

class Unreadable : public testing::TestWithParam<Damage> {};

// The object converts as without -g and a warning says why no d line came.
TEST_P(Unreadable, IsLeftOutWithAWarning) {
    const Damage& c = GetParam();
    Object o;
    o.dwarf.function("f", true, o.text_symbol, 0, 16);
    o.dwarf.sequences.push_back({o.text_symbol, {{0, 3}}, 16});
    o.dwarf.add_to(o.elf);
    // The damage has to come after add_to, which creates the debug sections and their relocations,
    // and before build, which turns them into bytes.
    c.apply(o.elf);
    const auto bytes = o.elf.build();
    const ConvertResult r = convert_g(bytes);
    // The reference is made from the same damaged bytes, which must convert without trouble as
    // long as the debug information is not asked for.
    EXPECT_EQ(r.text, convert_object(bytes, "m").text);
    // An ASSERT, because the next line reads the first warning and must not run if there is none.
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_NE(r.warnings[0].find(c.warning), std::string::npos) << r.warnings[0];
}

// Returns a reference into the builder, so a change to the result changes the object. A missing
// name throws, which fails the test instead of letting it run with no damage done.
ElfBuilder::Section& named(ElfBuilder& elf, const char* name) {
    for (auto& s : elf.sections)
        if (s.name == name) return s;
    throw std::runtime_error(name);
}

// The header of the unit takes 11 bytes. Index 10 is its last byte, the address size, and index 11
// is the abbreviation code of the first entry, which is why the first warning names 0xb. The
// object has three entries with codes 1 to 3, so 0x7F is not defined.
INSTANTIATE_TEST_SUITE_P(
    Table, Unreadable,
    testing::Values(Damage{"unknown_abbreviation", [](ElfBuilder& elf) { named(elf, ".debug_info").data[11] = 0x7F; },
                           "debug information left out: .debug_info entry at 0xb: invalid DWARF"},
                    Damage{"eight_byte_addresses", [](ElfBuilder& elf) { named(elf, ".debug_info").data[10] = 8; },
                           "debug information left out: unit with 8-byte addresses"},
                    Damage{"unknown_relocation",
                           [](ElfBuilder& elf) {
                               for (auto& r : elf.relocations) r.type = 6;
                           },
                           "debug information left out: relocation type 6 in section '.debug_info'"},
                    Damage{
                        "relocation_outside_its_section",
                        [](ElfBuilder& elf) {
                            for (auto& r : elf.relocations) r.offset = 0x7000;
                        },
                        "debug information left out: relocation at offset 0x7000 lies outside section '.debug_info'"},
                    Damage{"compressed_section", [](ElfBuilder& elf) { named(elf, ".debug_info").flags |= 0x800; },
                           "debug information left out: section '.debug_info' is compressed"},
                    Damage{"stabs_only",
                           [](ElfBuilder& elf) {
                               // .debug_info becomes .stab and the other debug sections become
                               // .stabstr; their contents stay as they are, so the importer has to
                               // recognise the case by the names.
                               for (auto& s : elf.sections)
                                   if (s.name.rfind(".debug", 0) == 0)
                                       s.name = s.name == ".debug_info" ? ".stab" : ".stabstr";
                               elf.relocations.clear();
                           },
                           "stabs debug information is not read: compile with -gdwarf-4"}),
    [](const testing::TestParamInfo<Damage>& param_info) { return std::string(param_info.param.what); });

// Shows that the object used for the random damage is read completely and without a warning.
// Without this, the next test could start from an object that is already rejected.
TEST(DebugLines, ReadableObjectReads) {
    const ConvertResult r = convert_g(readable_object());
    EXPECT_TRUE(r.warnings.empty());
    EXPECT_EQ(a_and_d_lines(r.text),
              "A text size 10 flags 800 piece .text\n"
              "d:file /src/m.c\n"
              "d:func e f 0 fI\n"
              "d:line FFFFFFFF 0\n"
              "d:line 3 0\n"
              "d:line 4 4\n"
              "d:line 6 A\n"
              "d:line 0 10\n"
              "A idata size 8 flags 800 piece .data\n"
              "A data size 8 flags 820 piece .data\n"
              "d:file /src/m.c\n"
              "d:struct 4 node\n"
              "d:field 0 next pS[node]\n"
              "d:field 2 value I\n"
              "d:sym e head 4 S[node]\n"
              "d:sym s calls 0 I\n")
        << r.text;
}

// Random damage of the debug sections and their relocations ends in d lines,
// fewer d lines or a warning, never in a crash; the sanitizer build turns any
// bad read of the importer into a failure.
TEST(DebugLines, RandomDamageNeverCrashes) {
    const auto full = readable_object();
    // Reads a little-endian value. The top byte is widened to unsigned before the shift, since a
    // value of 0x80 or more shifted by 24 would not fit into an int.
    auto get32 = [&](size_t at) {
        return static_cast<uint32_t>(full[at] | (full[at + 1] << 8) | (full[at + 2] << 16) |
                                     (uint32_t(full[at + 3]) << 24));
    };
    // The bytes of the sections without the alloc flag (the debug sections)
    // and of the relocation sections that patch them.
    const uint32_t shoff = get32(32);
    const size_t count = full[48] | (full[49] << 8);
    std::vector<size_t> targets;
    auto header = [&](size_t i) { return shoff + 40 * i; };
    // Starts at 1 because the header with index 0 is a reserved, empty one.
    for (size_t i = 1; i < count; ++i) {
        const size_t h = header(i);
        const uint32_t type = get32(h + 4);
        const bool debug = type == 1 && get32(h + 8) == 0;
        // For a relocation section the field at 28 is the index of the section it patches, so the
        // flags of that section decide. Relocations of code or data are not touched.
        const bool patches_debug = type == 4 && get32(header(get32(h + 28)) + 8) == 0;
        if (debug || patches_debug)
            for (uint32_t k = 0; k < get32(h + 20); ++k) targets.push_back(get32(h + 16) + k);
    }
    // Besides showing that the search found the sections, this protects the loop below, where an
    // empty list would mean a division by zero.
    ASSERT_GT(targets.size(), 100u);
    // The seed is fixed and the generator's sequence is laid down by the standard, so a round that
    // fails will fail again in the next run.
    std::mt19937 rng(2468);
    int with_lines = 0, warned = 0;
    for (int round = 0; round < 3000; ++round) {
        // Each round starts from the intact object, so damage does not add up and a failure
        // depends on at most six changed bytes.
        auto b = full;
        int flips = 1 + static_cast<int>(rng() % 6);
        for (int k = 0; k < flips; ++k) b[targets[rng() % targets.size()]] = static_cast<uint8_t>(rng());
        // ImportError is the one exception accepted here. Anything else that is thrown leaves the
        // loop and fails the test.
        try {
            const ConvertResult r = convert_g(b);
            if (r.text.find("\nd:") != std::string::npos) ++with_lines;
            if (!r.warnings.empty()) ++warned;
        } catch (const qimport::ImportError&) {
            // a relocation whose symbol index the reader refuses
        }
    }
    // Both results must occur at least once. Otherwise the loop would also pass if the importer
    // rejected every object, or if the damage had no effect.
    EXPECT_GT(with_lines, 0);
    EXPECT_GT(warned, 0);
}

}  // namespace
