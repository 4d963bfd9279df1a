// Unit tests of the importer: each relocation type's item, the layout of
// sections into areas, the refusals, and corrupt ELF and ar input.

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "converter.h"
#include "elf_builder.h"
#include "elf_reader.h"

using qimport::convert_object;
using qimport::ImportError;

namespace {

// Type numbers of the AVR ELF ABI, as they stand in a relocation entry. LO8, HI8 and HH8 pick byte
// 0, 1 or 2 of the address, NEG negates it first, and PM and GS turn it into a word address.
enum : uint32_t {
    R_AVR_7_PCREL = 2,
    R_AVR_13_PCREL = 3,
    R_AVR_16 = 4,
    R_AVR_16_PM = 5,
    R_AVR_LO8_LDI = 6,
    R_AVR_HI8_LDI = 7,
    R_AVR_HH8_LDI = 8,
    R_AVR_HI8_LDI_NEG = 10,
    R_AVR_LO8_LDI_PM = 12,
    R_AVR_LO8_LDI_PM_NEG = 15,
    R_AVR_HH8_LDI_PM_NEG = 17,
    R_AVR_CALL = 18,
    R_AVR_6 = 20,
    R_AVR_LO8_LDI_GS = 24,
    R_AVR_8 = 26,
    R_AVR_LDS_STS_16 = 33,
    R_AVR_32 = 1,
};

// Picks the lines of a converted module that begin with the letter kind, in their order. A T line
// is followed by its R line in the module, so entry i of the 'T' list belongs to entry i of the
// 'R' list.
std::vector<std::string> lines_of(const std::string& text, char kind) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] == kind) out.push_back(line);
    return out;
}

// Gives the message of the refusal. An unexpected success gives "(converted)", which contains none
// of the messages the tests look for, so the check fails and prints it.
std::string refusal(const ElfBuilder& b) {
    try {
        convert_object(b.build(), "m");
    } catch (const ImportError& e) {
        return e.what();
    }
    return "(converted)";
}

// An object with "main" at the start of .text, 4 initial bytes in .data and
// an undefined "ext": the text is area 0, idata 1, data 2; main is symbol 0,
// ext symbol 1.
struct Fixture {
    ElfBuilder b;
    int text, data;
    uint32_t main_sym, ext, data_sec, text_sec;
    // The sections come first because the symbols name them by index, and their order gives the
    // area numbers. Flags 0x3 are SHF_WRITE and SHF_ALLOC; section index 0 leaves ext undefined.
    explicit Fixture(std::vector<uint8_t> code) {
        text = b.section(".text", std::move(code));
        data = b.section(".data", {1, 2, 3, 4}, 0x3);
        text_sec = b.section_symbol(text);
        data_sec = b.section_symbol(data);
        main_sym = b.symbol("main", text);
        ext = b.symbol("ext", 0);
    }
};

// One row of the table: a single relocation in .text and the first T and R line it must give.
// Positions in an R line count the values of the T line behind its letter: the two address bytes
// are 0 and 1, so the first code byte is 02 and the address word of a CALL is 04.
struct RelocCase {
    const char* what;
    std::vector<uint8_t> code;
    uint32_t type;
    char target;  // 'e' ext, 'd' .data section, 'm' main, 't' .text section, 'a' absolute
    int32_t addend;
    uint32_t offset;
    // Where the item has no addend word, the field in the code holds the addend: "call+4" has 02
    // 00, the offset 4 in words.
    const char* t_line;
    // Behind the four leading values, the last two of which are the area number, come the mode in
    // hex, the position, the low and high byte of a number and, in some modes, a 16-bit addend.
    // Mode bit 02 makes the number a symbol's: "12 04 01 00" means symbol 1 (ext), "00 02 02 00"
    // means area 2 (data).
    const char* r_line;
};

class Relocations : public testing::TestWithParam<RelocCase> {};

TEST_P(Relocations, BecomeTheExpectedItem) {
    const RelocCase& c = GetParam();
    Fixture f(c.code);
    // Symbol 0 is ELF's null symbol with the value 0, so for an absolute target the addend is the
    // address itself.
    uint32_t sym = c.target == 'e'   ? f.ext
                   : c.target == 'd' ? f.data_sec
                   : c.target == 'm' ? f.main_sym
                   : c.target == 't' ? f.text_sec
                                     : 0;
    f.b.rela(f.text, c.offset, sym, c.type, c.addend);
    auto text = convert_object(f.b.build(), "m").text;
    auto t = lines_of(text, 'T');
    auto r = lines_of(text, 'R');
    // Must stop the test here, since the next lines read the first entries.
    ASSERT_FALSE(t.empty()) << text;
    // The rows relocate at offset 0 or 2, so the item falls in the first line; the later line with
    // the initial values of .data is not compared.
    EXPECT_EQ(t[0], c.t_line) << text;
    EXPECT_EQ(r[0], c.r_line) << text;
}

// Worked rows: the inner RJMP at 2 aims at 0, so its displacement is 0 - (2 + 2) = -4 bytes or -2
// words, FFE in 12 bits, giving CFFE. The branch puts the same -2 words as 7E into bits 9..3: F401
// | 3F0 = F7F1. The absolute call to 0x20000 has the word address 0x10000, whose bit 16 goes into
// bit 0 of the opcode, 940C to 940D. The absolute "lo8 pm neg" of 0x100 is the low byte of -0x80,
// 80, split into nibbles around the register: E880.
INSTANTIATE_TEST_SUITE_P(
    Table, Relocations,
    testing::Values(
        RelocCase{
            "call", {0x0E, 0x94, 0, 0}, R_AVR_CALL, 'e', 0, 0, "T 00 00 0E 94 00 00", "R 00 00 00 00 12 04 01 00"},
        RelocCase{
            "call+4", {0x0E, 0x94, 0, 0}, R_AVR_CALL, 'e', 4, 0, "T 00 00 0E 94 02 00", "R 00 00 00 00 12 04 01 00"},
        RelocCase{"word to local data", {0, 0}, R_AVR_16, 'd', 2, 0, "T 00 00 02 00", "R 00 00 00 00 00 02 02 00"},
        RelocCase{"pm word", {0, 0}, R_AVR_16_PM, 'e', 4, 0, "T 00 00 02 00", "R 00 00 00 00 12 02 01 00"},
        RelocCase{"lo8", {0x80, 0xE0}, R_AVR_LO8_LDI, 'e', 0x10, 0, "T 00 00 80 E0", "R 00 00 00 00 22 02 01 00 10 00"},
        RelocCase{
            "hi8 clears K", {0x8F, 0xEF}, R_AVR_HI8_LDI, 'e', 0, 0, "T 00 00 80 E0", "R 00 00 00 00 42 02 01 00 00 00"},
        RelocCase{"hh8", {0x80, 0xE0}, R_AVR_HH8_LDI, 'e', 0, 0, "T 00 00 80 E0", "R 00 00 00 00 422 02 01 00 00 00"},
        RelocCase{
            "hi8 neg", {0x80, 0xE0}, R_AVR_HI8_LDI_NEG, 'e', 0, 0, "T 00 00 80 E0", "R 00 00 00 00 142 02 01 00 00 00"},
        RelocCase{"pm", {0x80, 0xE0}, R_AVR_LO8_LDI_PM, 'e', 0, 0, "T 00 00 80 E0", "R 00 00 00 00 222 02 01 00 00 00"},
        RelocCase{"gs", {0x80, 0xE0}, R_AVR_LO8_LDI_GS, 'e', 2, 0, "T 00 00 80 E0", "R 00 00 00 00 222 02 01 00 02 00"},
        // lds r24, ext+3 on the reduced core: the 7-bit field cleared, the addend in the item.
        RelocCase{"tiny lds",
                  {0x85, 0xA1},
                  R_AVR_LDS_STS_16,
                  'e',
                  3,
                  0,
                  "T 00 00 80 A0",
                  "R 00 00 00 00 1002 02 01 00 03 00"},
        // An absolute address is encoded at once: 0x45 puts bit 6 in bit 8, bits 3..0 in 3..0.
        RelocCase{"tiny lds absolute", {0x80, 0xA0}, R_AVR_LDS_STS_16, 'a', 0x45, 0, "T 00 00 85 A1", "R 00 00 00 00"},
        RelocCase{"pm neg",
                  {0x80, 0xE0},
                  R_AVR_LO8_LDI_PM_NEG,
                  'e',
                  0,
                  0,
                  "T 00 00 80 E0",
                  "R 00 00 00 00 322 02 01 00 00 00"},
        RelocCase{"hh8 pm neg",
                  {0x80, 0xE0},
                  R_AVR_HH8_LDI_PM_NEG,
                  'e',
                  0,
                  0,
                  "T 00 00 80 E0",
                  "R 00 00 00 00 722 02 01 00 00 00"},
        RelocCase{"lo8 of local data, negative addend",
                  {0x80, 0xE0},
                  R_AVR_LO8_LDI,
                  'd',
                  -1,
                  0,
                  "T 00 00 80 E0",
                  "R 00 00 00 00 20 02 02 00 FF FF"},
        RelocCase{"byte", {0, 0}, R_AVR_8, 'e', 0x1234, 0, "T 00 00 34 12 00", "R 00 00 00 00 0B 02 01 00"},
        RelocCase{"rjmp to another module",
                  {0x00, 0xC0},
                  R_AVR_13_PCREL,
                  'e',
                  4,
                  0,
                  "T 00 00 02 C0",
                  "R 00 00 00 00 82 02 01 00"},
        RelocCase{"rjmp inside the area",
                  {0, 0, 0x00, 0xC0},
                  R_AVR_13_PCREL,
                  'm',
                  0,
                  2,
                  "T 00 00 00 00 FE CF",
                  "R 00 00 00 00"},
        RelocCase{"branch inside the area",
                  {0, 0, 0x01, 0xF4},
                  R_AVR_7_PCREL,
                  't',
                  0,
                  2,
                  "T 00 00 00 00 F1 F7",
                  "R 00 00 00 00"},
        RelocCase{"absolute word", {0, 0}, R_AVR_16, 'a', 0x1234, 0, "T 00 00 34 12", "R 00 00 00 00"},
        RelocCase{
            "absolute call", {0x0C, 0x94, 0, 0}, R_AVR_CALL, 'a', 0x20000, 0, "T 00 00 0D 94 00 00", "R 00 00 00 00"},
        RelocCase{"absolute lo8 pm neg",
                  {0x80, 0xE0},
                  R_AVR_LO8_LDI_PM_NEG,
                  'a',
                  0x100,
                  0,
                  "T 00 00 80 E8",
                  "R 00 00 00 00"}),
    [](const testing::TestParamInfo<RelocCase>& case_info) {
        // GoogleTest accepts only letters, digits and underscores here and needs each name once.
        // "call+4" becomes call_4, so two descriptions must not differ in punctuation alone.
        std::string n = case_info.param.what;
        // The cast is needed because isalnum takes values of unsigned char, and a plain char may
        // be negative.
        for (char& c : n)
            if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        return n;
    });

TEST(Relocations, Call22OnDevicesAbove128KiB) {
    Fixture f({0x0E, 0x94, 0, 0});
    f.b.flags = 6;  // avr6
    // 0x20000 is word 0x10000: its low 16 bits leave the second word 0, and bit 16 sets bit 0 of
    // the opcode, 940E to 940F. Without the avr6 flag the same addend is refused (see "call too
    // far").
    f.b.rela(f.text, 0, f.ext, R_AVR_CALL, 0x20000);
    auto text = convert_object(f.b.build(), "m").text;
    EXPECT_EQ(lines_of(text, 'T')[0], "T 00 00 0F 94 00 00");
    // The mode is 802 here where the "call" row has 12, and the position is that of the opcode, 02
    // instead of 04, since the field begins in the first word.
    EXPECT_EQ(lines_of(text, 'R')[0], "R 00 00 00 00 802 02 01 00");
}

// gs() on devices above 128 KiB: the word of a table and an LDI pair become
// jump-stub items that carry the target's offset in an addend word; pm() and
// the same relocations on smaller devices do not.
TEST(Relocations, GsBecomesAStubItemAbove128KiB) {
    // Goes into the flags of the ELF header. Values 6 and 107 give the stub bit 2000 in the mode,
    // 51 does not.
    struct Case {
        uint32_t arch;
        uint32_t type;
        std::vector<uint8_t> code;
        const char* t_line;
        const char* r_line;
    };
    // The offset 6 is placed by kind: a stub item for a table word carries it whole as 06 00 and
    // the word is zeroed, whatever it held (34 12); without a stub the word holds 6 / 2 = 3. The
    // LDI items have the addend word in both cases, since 8 bits of immediate cannot hold a 16-bit
    // offset.
    const Case cases[] = {
        {6, R_AVR_16_PM, {0x34, 0x12}, "T 00 00 00 00", "R 00 00 00 00 2012 02 01 00 06 00"},
        {6, R_AVR_LO8_LDI_GS, {0x8F, 0xEF}, "T 00 00 80 E0", "R 00 00 00 00 2222 02 01 00 06 00"},
        {107, R_AVR_LO8_LDI_GS, {0x80, 0xE0}, "T 00 00 80 E0", "R 00 00 00 00 2222 02 01 00 06 00"},
        {6, R_AVR_LO8_LDI_PM, {0x80, 0xE0}, "T 00 00 80 E0", "R 00 00 00 00 222 02 01 00 06 00"},
        {51, R_AVR_16_PM, {0, 0}, "T 00 00 03 00", "R 00 00 00 00 12 02 01 00"},
        {51, R_AVR_LO8_LDI_GS, {0x80, 0xE0}, "T 00 00 80 E0", "R 00 00 00 00 222 02 01 00 06 00"},
    };
    for (const Case& c : cases) {
        Fixture f(c.code);
        f.b.flags = c.arch;
        f.b.rela(f.text, 0, f.ext, c.type, 6);
        auto text = convert_object(f.b.build(), "m").text;
        EXPECT_EQ(lines_of(text, 'T')[0], c.t_line) << c.arch << " " << c.type;
        EXPECT_EQ(lines_of(text, 'R')[0], c.r_line) << c.arch << " " << c.type;
    }
}

// An RJMP inside the module but beyond its reach is left to the linker,
// which can wrap it around an 8 KiB flash.
TEST(Relocations, FarJumpInsideTheAreaBecomesAnItem) {
    // The RJMP at 0x1000 aims at 0: the displacement is -0x1002 bytes or -2049 words, one beyond
    // the -2048 that 12 bits hold.
    std::vector<uint8_t> code(0x1200, 0);
    code[0x1000] = 0x00;
    code[0x1001] = 0xC0;
    Fixture f(code);
    f.b.rela(f.text, 0x1000, f.text_sec, R_AVR_13_PCREL, 0);
    auto text = convert_object(f.b.build(), "m").text;
    auto t = lines_of(text, 'T');
    auto r = lines_of(text, 'R');
    int found = 0;
    for (size_t i = 0; i < r.size(); ++i) {
        unsigned mode, p, lo, hi;
        // A line without an item ends behind the area number, so sscanf stores fewer than four
        // values and the line is passed over. The literal zeros pass over the lines of other areas
        // as well.
        if (std::sscanf(r[i].c_str(), "R 00 00 00 00 %x %x %x %x", &mode, &p, &lo, &hi) != 4) continue;
        EXPECT_EQ(mode, 0x80u);
        EXPECT_EQ(lo | (hi << 8), 0u);  // the module's own text segment
        // Once the letter is read off, the list starts with the two address bytes, so the position
        // p indexes it directly.
        std::istringstream values(t[i]);
        std::string letter, v;
        std::vector<std::string> all;
        values >> letter;
        while (values >> v) all.push_back(v);
        ASSERT_LT(p + 1, all.size());
        EXPECT_EQ(all[p] + " " + all[p + 1], "00 C0");  // field: target offset 0 in words
        ++found;
    }
    // The loop checks nothing when no line matches, so this count is what proves that the jump
    // became an item, and just one.
    EXPECT_EQ(found, 1) << text;
}

TEST(Relocations, InDataGoToTheInitialValues) {
    Fixture f({0, 0});
    f.b.rela(f.data, 2, f.ext, R_AVR_16_PM, 0);
    auto text = convert_object(f.b.build(), "m").text;
    auto t = lines_of(text, 'T');
    auto r = lines_of(text, 'R');
    // The text gives the first pair of lines and .data the second. Initial values go to area 1
    // (idata), which its R line names as 01 00, and offset 2 of .data becomes position 04.
    ASSERT_EQ(t.size(), 2u) << text;
    EXPECT_EQ(t[1], "T 00 00 01 02 00 00");
    EXPECT_EQ(r[1], "R 00 00 01 00 12 04 01 00");
}

TEST(Layout, ModuleHeaderAreasAndSymbols) {
    // The arguments of section are the name, the bytes, the ELF flags and the alignment: 0x6 is
    // allocated and executable, 0x2 allocated, 0x3 allocated and writable.
    ElfBuilder b;
    int text = b.section(".text", {0x08, 0x95}, 0x6, 2);
    int text2 = b.section(".text.f", {0x00, 0x00, 0x08, 0x95}, 0x6, 2);
    int rodata = b.section(".rodata", {7}, 0x2);
    int bss = b.nobits(".bss", 3);
    // No area takes .init4, but no relocation refers to it either, so it is dropped with a warning
    // and its symbol "gone" with it: 9 of the 10 symbols remain.
    int init = b.section(".init4", {0, 0}, 0x6);
    int prog = b.section(".progmem.data", {9, 9, 9}, 0x2);
    int eeprom = b.section(".eeprom", {5}, 0x3);
    // Behind the section index come the value, the binding, the type and the size. For a COMMON
    // symbol ELF keeps the alignment in the value.
    b.symbol("a", text);
    b.symbol("f", text2, 2, 2 /* weak */);
    b.symbol("k", rodata);
    b.symbol("z", bss, 1);
    b.symbol("gone", init);
    b.symbol("tab", prog, 1);
    b.symbol("e", eeprom);
    b.symbol("c", 0xFFF2, 2, 1, 1, 4);  // COMMON, 4 bytes aligned to 2
    b.symbol("ABSV", 0xFFF1, 0x1234);
    b.symbol("u", 0);
    // R lines number the areas from 0 in the order of the A lines: the byte of .rodata goes to 2
    // (idata), .progmem.data to 6 (lit) and .eeprom to 7. Areas 3 to 5, the RAM side and the two
    // bss pieces, have no T lines. The symbol k is defined on the RAM side, not on its initial
    // values.
    auto r = convert_object(b.build(), "mod");
    // One piece per section (and per COMMON symbol), each named after it; the
    // pieces of one contribution but its last join the next (0x400). The
    // padding that aligns a section ends the piece before it (.text.f is
    // aligned to 2 behind the 2 bytes of .text; c to 2 behind the 3 of .bss),
    // and an odd flash contribution (.rodata, .progmem.data) is padded to an
    // even size in its last piece, whose RAM side (data) keeps the same size.
    EXPECT_EQ(r.text,
              "XL\n"
              "H 8 areas 9 global symbols\n"
              "M mod\n"
              "A text size 2 flags C00 piece .text\n"
              "S a Def0000\n"
              "A text size 4 flags 800 piece .text.f\n"
              "S f def0002\n"
              "A idata size 2 flags 800 piece .rodata\n"
              "A data size 2 flags 820 piece .rodata\n"
              "S k Def0000\n"
              "A bss size 4 flags C20 piece .bss\n"
              "S z Def0001\n"
              "A bss size 4 flags 820 piece c\n"
              "S c Def0000\n"
              "A lit size 4 flags 800 piece .progmem.data\n"
              "S tab Def0001\n"
              "A eeprom size 1 flags 800 piece .eeprom\n"
              "S e Def0000\n"
              "S ABSV Equ1234\n"
              "S u Ref0000\n"
              "T 00 00 08 95\n"
              "R 00 00 00 00\n"
              "T 00 00 00 00 08 95\n"
              "R 00 00 01 00\n"
              "T 00 00 07 00\n"
              "R 00 00 02 00\n"
              "T 00 00 09 09 09 00\n"
              "R 00 00 06 00\n"
              "T 00 00 05\n"
              "R 00 00 07 00\n")
        << r.text;
    // One dropped section gives one warning, with none of its own for the symbol in it. The next
    // line reads the entry, so the test must stop if it is missing.
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_NE(r.warnings[0].find("'.init4' (2 bytes) dropped"), std::string::npos);
}

TEST(Layout, WeakSymbolsUseTheLowerCaseLetters) {
    ElfBuilder b;
    int text = b.section(".text", {0x08, 0x95});
    b.symbol("hook", text, 0, 2 /* weak */);
    // Section index 0xFFF1 is SHN_ABS: the value is the address, and the S line says equ instead
    // of def.
    b.symbol("top", 0xFFF1, 0x10FF, 2);
    b.symbol("opt", 0, 0, 2);
    b.symbol("need", 0);
    auto r = convert_object(b.build(), "w");
    // The case of the first letter follows the binding alone, whether the symbol is defined,
    // absolute or undefined: "need" is the one global here and keeps its capital.
    EXPECT_EQ(lines_of(r.text, 'S'),
              (std::vector<std::string>{"S hook def0000", "S top equ10FF", "S opt ref0000", "S need Ref0000"}))
        << r.text;
}

TEST(Layout, JumpToAWeakFunctionOfTheModuleStaysAnItem) {
    // Another module's strong definition may replace the weak one, so the
    // linker, not the importer, must resolve the RCALL.
    ElfBuilder b;
    int text = b.section(".text", {0x00, 0xD0, 0x08, 0x95});
    // The one symbol of the object, so the item names it as 00 00. Were it strong, the importer
    // would fix the displacement itself: 2 - (0 + 2) = 0.
    uint32_t hook = b.symbol("hook", text, 2, 2);
    b.rela(text, 0, hook, R_AVR_13_PCREL, 0);
    auto text_out = convert_object(b.build(), "m").text;
    // The field would be zero in either case, as a finished displacement or as the addend, so the
    // R line is what tells the two apart.
    EXPECT_EQ(lines_of(text_out, 'R')[0], "R 00 00 00 00 82 02 00 00") << text_out;
    EXPECT_EQ(lines_of(text_out, 'T')[0], "T 00 00 00 D0 08 95");
}

TEST(Layout, ConstructorTablesAndStartupCode) {
    // .ctors and .dtors become tables of word addresses in their own areas;
    // start-up code goes last into "text", marked as running on into the next
    // module's code.
    ElfBuilder b;
    // Added before .text on purpose: the A lines below still have it second.
    int startup = b.section(".qlink.startup", {0x11, 0x24});
    int text = b.section(".text", {0x08, 0x95});
    int ctors = b.section(".ctors", {0, 0}, 0x3, 2);
    int dtors = b.section(".dtors", {0, 0}, 0x3, 2);
    b.symbol("piece", startup);
    uint32_t fn = b.section_symbol(text);
    b.rela(ctors, 0, fn, R_AVR_16_PM, 0);
    b.rela(dtors, 0, fn, R_AVR_16_PM, 0);
    auto r = convert_object(b.build(), "m");
    // Against the 800 of a plain named piece, the start-up code has 100 as the mark for running
    // on, and the tables have 1000 together with "align 2".
    EXPECT_EQ(lines_of(r.text, 'A'),
              (std::vector<std::string>{
                  "A text size 2 flags C00 piece .text", "A text size 2 flags 900 piece .qlink.startup",
                  "A ctors size 2 flags 1800 piece .ctors align 2", "A dtors size 2 flags 1800 piece .dtors align 2"}))
        << r.text;
    EXPECT_EQ(lines_of(r.text, 'S'), (std::vector<std::string>{"S piece Def0000"}));
    EXPECT_EQ(lines_of(r.text, 'T')[1], "T 00 00 11 24");
    // Entry 2 belongs to the ctors table, area 2. Mode 10 is the word address of mode 12 without
    // the symbol bit, so 00 00 is area 0, the .text piece.
    EXPECT_EQ(lines_of(r.text, 'R')[2], "R 00 00 02 00 10 02 00 00");
    EXPECT_TRUE(r.warnings.empty());
}

TEST(Layout, ComdatGroupsBecomeSegmentsOfTheirOwn) {
    // An inline function and a virtual table, each in a COMDAT group: each
    // group's sections get their own A lines, marked with the signature, and
    // its symbols are defined there. A group without the COMDAT flag links
    // like ordinary sections.
    ElfBuilder b;
    int text = b.section(".text", {0x0E, 0x94, 0x00, 0x00});
    int fn = b.section(".text._Z1fv", {0x08, 0x95});
    int vt = b.section(".rodata._ZTV1A", {0, 0, 7, 0}, 0x2);
    int plain = b.section(".text.plain", {0x18, 0x95});
    b.symbol("main", text);
    uint32_t f = b.symbol("_Z1fv", fn, 0, 2);
    uint32_t a = b.symbol("_ZTV1A", vt, 0, 2);
    // The arguments are the signature symbol and the member sections; the third one, 0 in the last
    // of these calls, leaves out the COMDAT flag.
    b.group(f, {fn});
    b.group(a, {vt});
    b.group(b.section_symbol(plain), {plain}, 0);
    b.rela(text, 0, f, R_AVR_CALL, 0);
    auto r = convert_object(b.build(), "m");
    // The group pieces come behind the ordinary ones, although .text.plain was added last, and 200
    // in the flags marks them. Each group is a contribution of its own, so its pieces lack the
    // joining flag 400.
    EXPECT_EQ(
        lines_of(r.text, 'A'),
        (std::vector<std::string>{"A text size 4 flags C00 piece .text", "A text size 2 flags 800 piece .text.plain",
                                  "A text size 2 flags A00 group _Z1fv piece .text._Z1fv",
                                  "A idata size 4 flags A00 group _ZTV1A piece .rodata._ZTV1A",
                                  "A data size 4 flags A20 group _ZTV1A piece .rodata._ZTV1A"}))
        << r.text;
    // The A and S lines are searched for as one string because a definition belongs to the A line
    // before it. For the virtual table below, that is data and not idata.
    EXPECT_NE(r.text.find("A text size 2 flags A00 group _Z1fv piece .text._Z1fv\nS _Z1fv def0000\n"),
              std::string::npos)
        << r.text;
    EXPECT_NE(r.text.find("A data size 4 flags A20 group _ZTV1A piece .rodata._ZTV1A\nS _ZTV1A def0000\n"),
              std::string::npos)
        << r.text;
    // Entry 2 is the third piece, the function of the group, and its R line names area 2.
    EXPECT_EQ(lines_of(r.text, 'T')[2], "T 00 00 08 95") << r.text;
    EXPECT_EQ(lines_of(r.text, 'R')[2], "R 00 00 02 00") << r.text;
}

TEST(Pieces, ReferencesBetweenSectionsAreItems) {
    // A call from one function section to a static function in another is
    // left to the linker (the pieces may be placed apart, or one removed):
    // an R_RJMP12 item on the callee's piece, the addend in the field. Inside
    // one section the importer still fixes the displacement itself.
    ElfBuilder b;
    int a = b.section(".text.a", {0x00, 0xD0, 0x00, 0xD0, 0x08, 0x95}, 0x6, 2);
    int c = b.section(".text.c", {0x00, 0x00, 0x08, 0x95}, 0x6, 2);
    b.symbol("a", a);
    uint32_t callee = b.section_symbol(c);
    // The target is .text.c + 2, so the field gets 2 / 2 = 1 and the first call reads 01 D0.
    b.rela(a, 0, callee, R_AVR_13_PCREL, 2);
    // From offset 2 to offset 4 the displacement is 4 - (2 + 2) = 0, written at once as 00 D0.
    b.rela(a, 2, b.section_symbol(a), R_AVR_13_PCREL, 4);
    auto r = convert_object(b.build(), "m");
    EXPECT_EQ(lines_of(r.text, 'A'), (std::vector<std::string>{"A text size 6 flags C00 piece .text.a",
                                                               "A text size 4 flags 800 piece .text.c"}))
        << r.text;
    EXPECT_EQ(lines_of(r.text, 'T')[0], "T 00 00 01 D0 00 D0 08 95") << r.text;
    // One item for two calls. Mode 80 is the 82 of a symbol jump without the symbol bit, so 01 00
    // is area 1, the piece .text.c.
    EXPECT_EQ(lines_of(r.text, 'R')[0], "R 00 00 00 00 80 02 01 00") << r.text;
}

TEST(Pieces, NamesSizesAndBranches) {
    // A row with a message expects a refusal, and its first_a_line is not looked at.
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, uint32_t>> sections;  // name, size
        bool branch_across;  // a 7-bit branch from the first section into the second
        const char* first_a_line;
        const char* message;  // refusal, or nullptr
    };
    // Two sections of 0x9000 make 0x12000 bytes, yet each fits the 0xFFFF bytes of a piece;
    // 0x10000 is the first size that does not. The hyphen in '.text.a-b' costs the piece its name
    // and the flag 800.
    const Case cases[] = {
        {"a section name that is no qlink name gives an unnamed piece",
         {{".text.a-b", 2}},
         false,
         "A text size 2 flags 0",
         nullptr},
        {"sections of a module may exceed 64 KiB together",
         {{".text.a", 0x9000}, {".text.b", 0x9000}},
         false,
         "A text size 9000 flags C00 piece .text.a",
         nullptr},
        {"one section may not",
         {{".text.a", 0x10000}},
         false,
         nullptr,
         "section '.text.a' is larger than the 65535 bytes a piece of area 'text' holds"},
        {"a 7-bit branch between sections",
         {{".text.a", 2}, {".text.b", 2}},
         true,
         nullptr,
         "is a PC-relative branch across sections"},
    };
    for (const Case& c : cases) {
        ElfBuilder b;
        std::vector<int> secs;
        for (const auto& [name, size] : c.sections) secs.push_back(b.section(name, std::vector<uint8_t>(size, 0)));
        b.symbol("f", secs[0]);
        // The target would lie right behind the branch's own 2 bytes, so distance is not what
        // refuses it: crossing into another section is.
        if (c.branch_across) b.rela(secs[0], 0, b.section_symbol(secs[1]), R_AVR_7_PCREL, 0);
        if (c.message) {
            std::string msg = refusal(b);
            EXPECT_NE(msg.find(c.message), std::string::npos) << c.what << ": " << msg;
            continue;
        }
        auto r = convert_object(b.build(), "m");
        EXPECT_EQ(lines_of(r.text, 'A')[0], c.first_a_line) << c.what << "\n" << r.text;
    }
}

TEST(Pieces, AlignmentOfFlashData) {
    // A switch table in "lit" keeps its alignment where -G moves pieces; code
    // (always even) and the initial values of RAM data need none written.
    ElfBuilder b;
    int code = b.section(".text.f", {0x08, 0x95}, 0x6, 2);
    // This section and the next both go into "lit". The table, aligned to 2, gets the flag 1000
    // and "align 2"; the 3 bytes aligned to 1 get neither and are padded to 4. The text and
    // .data.v are aligned to 2 as well, but their A lines do not say so.
    int table = b.section(".progmem.gcc_sw_table.f", {0x00, 0xC0}, 0x6, 2);
    int bytes = b.section(".progmem.data.s", {1, 2, 3}, 0x2, 1);
    int data = b.section(".data.v", {4, 5}, 0x3, 2);
    b.symbol("f", code);
    b.symbol("table", table);
    b.symbol("bytes", bytes);
    b.symbol("v", data);
    auto r = convert_object(b.build(), "m");
    EXPECT_EQ(
        lines_of(r.text, 'A'),
        (std::vector<std::string>{"A text size 2 flags 800 piece .text.f",
                                  "A lit size 2 flags 1C00 piece .progmem.gcc_sw_table.f align 2",
                                  "A lit size 4 flags 800 piece .progmem.data.s",
                                  "A idata size 2 flags 800 piece .data.v", "A data size 2 flags 820 piece .data.v"}))
        << r.text;
}

TEST(Refusals, ComdatGroupFaults) {
    struct Case {
        const char* what;
        bool local_reference;  // .text reaches into the group through its section symbol
        std::vector<int> extra_members;
        const char* message;
    };
    const Case cases[] = {
        {"reference into the group", true, {}, "refers into the COMDAT group '_Z1fv' from outside it"},
        {"member out of range", false, {40}, "names section 40, which does not exist"},
    };
    for (const Case& c : cases) {
        ElfBuilder b;
        int text = b.section(".text", {0x0E, 0x94, 0x00, 0x00});
        int fn = b.section(".text._Z1fv", {0x08, 0x95});
        uint32_t f = b.symbol("_Z1fv", fn, 0, 2);
        // The function's section is a member in both cases, so the second one fails for the extra
        // index 40 alone.
        std::vector<int> members{fn};
        members.insert(members.end(), c.extra_members.begin(), c.extra_members.end());
        b.group(f, members);
        // A call through the weak symbol is accepted, as the linker can bind it to whichever copy
        // of the group it keeps. The section symbol means this very copy, which may be the one
        // thrown away.
        b.rela(text, 0, c.local_reference ? b.section_symbol(fn) : f, R_AVR_CALL, 0);
        std::string msg = refusal(b);
        EXPECT_NE(msg.find(c.message), std::string::npos) << c.what << ": " << msg;
    }
}

TEST(Layout, LinesNeverSplitAnItem) {
    // A T line holds at most 14 bytes. The CALL at 12 would take bytes 12 to 15 and cross that
    // limit, so the first line stops after 12 bytes and the second starts at 0C. That one takes 14
    // bytes, up to 25, and the third the last 4.
    std::vector<uint8_t> code(30, 0);
    code[12] = 0x0E;
    code[13] = 0x94;
    Fixture f(code);
    f.b.rela(f.text, 12, f.ext, R_AVR_CALL, 0);
    auto text = convert_object(f.b.build(), "m").text;
    auto t = lines_of(text, 'T');
    ASSERT_EQ(t.size(), 4u) << text;  // three of text, one of idata
    EXPECT_EQ(t[0], "T 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(t[1], "T 0C 00 0E 94 00 00 00 00 00 00 00 00 00 00 00 00");
    // The opcode is at position 02 of the new line, so the address word is at 04.
    EXPECT_EQ(lines_of(text, 'R')[1], "R 00 00 00 00 12 04 01 00");
}

// Like RelocCase, but with a part of the expected refusal in place of the two lines.
struct RefusalCase {
    const char* what;
    std::vector<uint8_t> code;
    uint32_t type;
    char target;
    int32_t addend;
    uint32_t offset;
    const char* message;
};

class Refusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(Refusals, NameTheProblem) {
    const RefusalCase& c = GetParam();
    Fixture f(c.code);
    // Target 'a' falls through to the null symbol 0. The 't' of the other table has no case here
    // and would do the same.
    uint32_t sym = c.target == 'e' ? f.ext : c.target == 'd' ? f.data_sec : c.target == 'm' ? f.main_sym : 0;
    f.b.rela(f.text, c.offset, sym, c.type, c.addend);
    std::string msg = refusal(f.b);
    EXPECT_NE(msg.find(c.message), std::string::npos) << msg;
    // Whatever the reason, the message must also name the section and the offset of the
    // relocation.
    EXPECT_NE(msg.find("section '.text' offset 0x"), std::string::npos) << msg;
}

// Several rows sit just past a limit: LDS on the reduced core reaches 0x40 to 0xBF, so 0x3F is one
// too low; a word at offset 1 of a 2-byte section ends one byte outside; 0x10000 needs 17 bits,
// and so does the word address of a call to 0x20000. The odd addends 3, 1 and 0x101 are refused
// because code is addressed in words of two bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, Refusals,
    testing::Values(
        RefusalCase{"unsupported", {0, 0}, R_AVR_6, 'e', 0, 0, "relocation type R_AVR_6 (20) is not supported"},
        RefusalCase{"tiny lds below its reach",
                    {0x80, 0xA0},
                    R_AVR_LDS_STS_16,
                    'a',
                    0x3F,
                    0,
                    "out of reach of the reduced core's LDS/STS"},
        RefusalCase{"32 bit", {0, 0, 0, 0}, R_AVR_32, 'e', 0, 0, "R_AVR_32 (1) is not supported"},
        RefusalCase{
            "branch to another module", {0x01, 0xF4}, R_AVR_7_PCREL, 'e', 0, 0, "PC-relative branch across sections"},
        RefusalCase{"rjmp to an address", {0x00, 0xC0}, R_AVR_13_PCREL, 'a', 0x100, 0, "absolute address"},
        RefusalCase{"rjmp odd addend", {0x00, 0xC0}, R_AVR_13_PCREL, 'e', 3, 0, "12-bit jump field"},
        RefusalCase{"rjmp negative addend", {0x00, 0xC0}, R_AVR_13_PCREL, 'e', -2, 0, "12-bit jump field"},
        RefusalCase{"pm odd", {0, 0}, R_AVR_16_PM, 'e', 1, 0, "odd code address"},
        RefusalCase{"pm immediate odd", {0x80, 0xE0}, R_AVR_LO8_LDI_PM, 'e', 1, 0, "odd code address"},
        RefusalCase{"pm immediate odd absolute", {0x80, 0xE0}, R_AVR_LO8_LDI_PM, 'a', 0x101, 0, "odd code address"},
        RefusalCase{"gs negative", {0x80, 0xE0}, R_AVR_LO8_LDI_PM, 'e', -2, 0, "negative addend"},
        RefusalCase{"hh8 negative", {0x80, 0xE0}, R_AVR_HH8_LDI, 'e', -2, 0, "negative addend"},
        RefusalCase{"past the end", {0, 0}, R_AVR_16, 'e', 0, 1, "beyond the end of its section"},
        RefusalCase{"word too wide", {0, 0}, R_AVR_16, 'e', 0x10000, 0, "does not fit in 16 bits"},
        RefusalCase{"call too far", {0x0E, 0x94, 0, 0}, R_AVR_CALL, 'e', 0x20000, 0, "does not fit"}),
    [](const testing::TestParamInfo<RefusalCase>& case_info) {
        // The naming rule of the first table holds here too: "rjmp odd addend" becomes
        // rjmp_odd_addend.
        std::string n = case_info.param.what;
        for (char& c : n)
            if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        return n;
    });

TEST(Refusals, OverlappingRelocations) {
    Fixture f({0x0E, 0x94, 0, 0});
    f.b.rela(f.text, 0, f.ext, R_AVR_CALL);
    // The CALL covers bytes 0 to 3 and this word bytes 2 and 3, the address word of the CALL, so
    // two relocations would write the same field.
    f.b.rela(f.text, 2, f.ext, R_AVR_16);
    EXPECT_NE(refusal(f.b).find("overlaps another relocation"), std::string::npos);
}

TEST(Refusals, SymbolOfADroppedSection) {
    Fixture f({0x0E, 0x94, 0, 0});
    int init = f.b.section(".init4", {0, 0});
    // A local section symbol without a name (binding 0, type 3). The layout test just drops .init4
    // with a warning; here a relocation needs an address in it, so dropping it is no longer
    // possible.
    uint32_t s = f.b.symbol("", init, 0, 0, 3);
    f.b.rela(f.text, 0, s, R_AVR_CALL);
    EXPECT_NE(refusal(f.b).find("in the dropped section '.init4'"), std::string::npos) << refusal(f.b);
}

TEST(Refusals, RelocationInBss) {
    Fixture f({0, 0});
    int bss = f.b.nobits(".bss", 4);
    // A .bss section has a size but no contents in the file, so there is no field to relocate.
    f.b.rela(bss, 0, f.ext, R_AVR_16);
    EXPECT_NE(refusal(f.b).find("holds no bytes"), std::string::npos) << refusal(f.b);
}

TEST(Refusals, UnknownAllocatedSection) {
    Fixture f({0, 0});
    // Flag 0x2 (SHF_ALLOC) says that the section takes up memory in the program, so it must not
    // vanish without a word.
    f.b.section(".mystery", {1}, 0x2);
    EXPECT_NE(refusal(f.b).find("section '.mystery' cannot be placed"), std::string::npos);
}

TEST(Refusals, NameOutsideTheFormat) {
    Fixture f({0, 0});
    // The hyphen is what spoils the name. In a section name it just leaves the piece unnamed, but
    // a symbol is linked by its name, so here it is an error.
    f.b.symbol("operator-", f.text);
    EXPECT_NE(refusal(f.b).find("'operator-' is not a valid qlink name"), std::string::npos);
    // A second object, because the first bad name already ends a conversion. Each character of
    // this name is valid by itself, so it is the length of 129 that is refused.
    Fixture g({0, 0});
    g.b.symbol(std::string(129, 'x'), g.text);
    EXPECT_NE(refusal(g.b).find("is not a valid qlink name"), std::string::npos);
}

TEST(Refusals, InitialValuesInBss) {
    Fixture f({0, 0});
    // Unlike nobits, section gives the bytes contents in the file. Memory in bss starts as zero,
    // so the 1 would be lost.
    f.b.section(".bss.x", {1}, 0x3);
    EXPECT_NE(refusal(f.b).find("holds initial values"), std::string::npos);
}

// ---- corrupt ELF ----

std::vector<uint8_t> sample_object() {
    // The undamaged base of the corruption tests. Its two relocations go through a named undefined
    // symbol and through a section symbol, so the readers of both kinds of symbol meet the damage.
    Fixture f({0x0E, 0x94, 0, 0, 0x80, 0xE0});
    f.b.rela(f.text, 0, f.ext, R_AVR_CALL);
    f.b.rela(f.text, 4, f.data_sec, R_AVR_LO8_LDI, 1);
    return f.b.build();
}

// Does for raw bytes what refusal does for a builder, so that a test can damage the object in
// between.
std::string read_error(std::vector<uint8_t> bytes) {
    try {
        convert_object(bytes, "m");
    } catch (const ImportError& e) {
        return e.what();
    }
    return "(converted)";
}

// Stores v in the byte order of the object, low byte first: 99 becomes 63 00 00 00 in hex. Both
// put32 and get32 expect four bytes from at on.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
    // The top byte is made unsigned before the shift, so that it does not land in the sign bit of
    // an int.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}

// The control for the tests below: if the undamaged object were refused, they could pass for the
// wrong reason.
TEST(CorruptElf, SampleConverts) { EXPECT_EQ(read_error(sample_object()), "(converted)"); }

TEST(CorruptElf, EveryTruncationIsRefused) {
    auto full = sample_object();
    // Runs from the empty file to one byte short, so the loss of the last byte alone must already
    // be noticed.
    for (size_t n = 0; n < full.size(); ++n) {
        std::vector<uint8_t> cut(full.begin(), full.begin() + n);
        EXPECT_NE(read_error(cut), "(converted)") << "length " << n;
    }
}

TEST(CorruptElf, HeaderFields) {
    // One byte is changed per case. Offsets 4, 5 and 6 are the class, the byte order and the
    // version; 16 is the object type, where 2 is an executable; 46 is the size of a section
    // header, 39 instead of 40; 50 is the index of the section that holds the section names.
    struct Case {
        size_t at;
        uint8_t value;
        const char* message;
    } cases[] = {
        {0, 0x7e, "not an ELF file"},           {4, 2, "not a 32-bit ELF file"},
        {5, 2, "not a little-endian ELF file"}, {6, 2, "ELF version 2 is not 1"},
        {16, 2, "not a relocatable object"},    {ELF_MACHINE, 3, "not an AVR object (ELF machine 3)"},
        {46, 39, "section header size"},        {50, 0xEE, "section name table index"},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so that the damage does not add up and hide a later message
        // behind an earlier one.
        auto b = sample_object();
        b[c.at] = c.value;
        EXPECT_NE(read_error(b).find(c.message), std::string::npos) << c.message << ": " << read_error(b);
    }
    auto b = sample_object();
    // Close to the top of 32 bits on purpose: one header of 40 bytes further is 0x18 after
    // wrap-around, so a bounds check in 32-bit arithmetic would let it through.
    put32(b, ELF_SHOFF, 0xFFFFFFF0);
    EXPECT_NE(read_error(b).find("section header table"), std::string::npos);
}

// Section header i starts at shoff + 40 * i; its offset field is at +16,
// its size at +20.
TEST(CorruptElf, SectionDataOutsideTheFile) {
    // Offset and size are damaged in turn, each with the other intact. Header 1 is .text, as
    // header 0 is ELF's null section.
    for (uint32_t field : {16u, 20u}) {
        auto b = sample_object();
        put32(b, get32(b, ELF_SHOFF) + 40 * 1 + field, 0xFFFFFF00);
        EXPECT_NE(read_error(b).find("lies outside the file"), std::string::npos) << read_error(b);
    }
}

TEST(CorruptElf, RelocationSymbolIndexOutOfRange) {
    Fixture f({0x0E, 0x94, 0, 0});
    // The fixture has far fewer than 77 symbols, so the index points behind the symbol table.
    f.b.rela(f.text, 0, 77, R_AVR_CALL);
    EXPECT_NE(read_error(f.b.build()).find("relocation symbol index 77 out of range"), std::string::npos);
}

TEST(CorruptElf, SymbolSectionIndexOutOfRange) {
    Fixture f({0, 0});
    // 300 lies below 0xFF00, where ELF's reserved indexes begin, so it counts as a section number
    // and not as a special value like 0xFFF1.
    f.b.symbol("x", 300);
    EXPECT_NE(read_error(f.b.build()).find("section index 300 out of range"), std::string::npos);
}

TEST(CorruptElf, RelocationOfAMissingSection) {
    Fixture f({0x0E, 0x94, 0, 0});
    f.b.rela(f.text, 0, f.ext, R_AVR_CALL);
    // The info field of a relocation section is the index of the section it changes: 1 for .text,
    // and no section has the index 99.
    auto b = f.b.build();
    // The .rela section follows .text, .data, .symtab, .strtab: header 5; info at +28.
    put32(b, get32(b, ELF_SHOFF) + 40 * 5 + 28, 99);
    EXPECT_NE(read_error(b).find("out of range"), std::string::npos) << read_error(b);
}

TEST(CorruptElf, RelEntriesAreRefused) {
    Fixture f({0x0E, 0x94, 0, 0});
    f.b.rela(f.text, 0, f.ext, R_AVR_CALL);
    auto b = f.b.build();
    // The type field is at +4. A REL entry has 8 bytes and no addend, a RELA entry 12, so the one
    // must not be read as the other.
    put32(b, get32(b, ELF_SHOFF) + 40 * 5 + 4, 9);  // SHT_REL
    EXPECT_NE(read_error(b).find("has REL entries"), std::string::npos) << read_error(b);
}

// libelf would decompress a table marked compressed (or fail obscurely): a
// symbol, relocation or string table never is.
TEST(CorruptElf, TablesMarkedCompressed) {
    Fixture f({0x0E, 0x94, 0, 0});
    f.b.rela(f.text, 0, f.ext, R_AVR_CALL);
    const auto good = f.b.build();
    struct Case {
        int section;  // .text, .data, .symtab, .strtab, .rela.text
        const char* message;
    } cases[] = {{3, "section '.symtab' is a table but marked compressed"},
                 {4, "symbol names lie in a compressed section"},
                 {5, "section '.rela.text' is a table but marked compressed"}};
    for (const Case& c : cases) {
        auto b = good;
        // The flags field is at +8. The bit is added to the flags already there, so that the mark
        // is the one difference from the good object.
        const size_t flags = get32(b, ELF_SHOFF) + 40 * c.section + 8;
        put32(b, flags, get32(b, flags) | 0x800);  // SHF_COMPRESSED
        EXPECT_NE(read_error(b).find(c.message), std::string::npos) << read_error(b);
    }
}

TEST(CorruptElf, NameOffsetsOutsideTheStringTable) {
    auto b = sample_object();
    // The name offset is the first field of a header, at +0, and 0xFFFF lies far behind the few
    // names of this object.
    put32(b, get32(b, ELF_SHOFF) + 40 * 1, 0xFFFF);
    EXPECT_NE(read_error(b).find("outside its string table"), std::string::npos) << read_error(b);
}

// Random damage must end in a conversion or a refusal, never in a crash; the
// sanitizer build turns any out-of-bounds read into a failure.
TEST(CorruptElf, RandomDamageNeverCrashes) {
    const auto full = sample_object();
    // The seed is fixed and the C++ standard defines the sequence of mt19937, so a failing round
    // comes back in the next run.
    std::mt19937 rng(12345);
    for (int round = 0; round < 3000; ++round) {
        auto b = full;
        // One to four bytes are overwritten. A byte may be hit twice or draw its old value, so a
        // round can change fewer.
        int flips = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < flips; ++k) b[rng() % b.size()] = static_cast<uint8_t>(rng());
        // Both outcomes are accepted, but ImportError is the one exception caught: another one
        // would fail the test.
        try {
            convert_object(b, "m");
        } catch (const ImportError&) {
        }
    }
}

// ---- archives ----

std::vector<uint8_t> member(const std::string& name, const std::vector<uint8_t>& data) {
    // The fields take 16 + 12 + 6 + 6 + 8 + 10 columns and the two closing characters make 60; the
    // last byte is for the NUL of snprintf. A name longer than 16 characters would push the later
    // fields out of place.
    char header[61];
    std::snprintf(header, sizeof header, "%-16s%-12s%-6s%-6s%-8s%-10zu`\n", name.c_str(), "0", "0", "0", "644",
                  data.size());
    // Sized once and filled in place: growing the vector by insert() makes
    // GCC 12 at -O3 see a copy past the 60 header bytes that never happens.
    std::vector<uint8_t> out(60 + data.size() + (data.size() & 1), '\n');
    // The NUL is left behind. With an odd size the last byte of out keeps its newline, the pad
    // with which ar starts members at even offsets, while the header gives the true size: 3 bytes
    // of data make 64 in all.
    std::copy(header, header + 60, out.begin());
    std::copy(data.begin(), data.end(), out.begin() + 60);
    return out;
}

// Puts the members behind the 8-byte magic, so the first header starts at offset 8.
std::vector<uint8_t> archive(std::initializer_list<std::vector<uint8_t>> members) {
    std::vector<uint8_t> out{'!', '<', 'a', 'r', 'c', 'h', '>', '\n'};
    for (const auto& m : members) out.insert(out.end(), m.begin(), m.end());
    return out;
}

TEST(Archive, MembersAndLongNames) {
    // In the ar format "/" is the symbol index and "//" the table of long names, so neither comes
    // back as a member. "/0" takes its name from offset 0 of the table, up to the closing slash.
    std::string names = "a_very_long_member_name.o/\n";
    auto a = archive({member("/", {0, 0, 0, 0}), member("//", std::vector<uint8_t>(names.begin(), names.end())),
                      member("short.o/", {1, 2, 3}), member("/0", {4})});
    auto list = qimport::read_archive(a);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "short.o");
    EXPECT_EQ(list[0].bytes.size(), 3u);
    EXPECT_EQ(list[1].name, "a_very_long_member_name.o");
    EXPECT_EQ(list[1].bytes[0], 4);
}

TEST(Archive, MalformedArchivesAreRefused) {
    // 8 bytes of magic, 60 of header and 4 of data: 72 bytes, the base for the cuts and changes
    // below.
    auto good = archive({member("x.o/", {1, 2, 3, 4})});
    struct Case {
        std::vector<uint8_t> bytes;
        const char* message;
    };
    std::vector<Case> cases;
    // At 30 bytes just 22 of the header are left. The next case has the whole header but 2 of the
    // 4 data bytes.
    cases.push_back({std::vector<uint8_t>(good.begin(), good.begin() + 30), "truncated archive member header"});
    cases.push_back({std::vector<uint8_t>(good.begin(), good.end() - 2), "runs past the end"});
    auto bad_size = good;
    // Within a member header the size field starts at 48 and the two closing characters at 58; the
    // 8 is the magic before it.
    bad_size[8 + 48] = 'x';
    cases.push_back({bad_size, "bad archive member size"});
    auto bad_magic = good;
    bad_magic[8 + 58] = '!';
    cases.push_back({bad_magic, "bad archive member header"});
    // This archive has no "//" member, so offset 5 points into no table. In the next case "x" is
    // not even an offset.
    cases.push_back({archive({member("/5", {1})}), "outside the name table"});
    cases.push_back({archive({member("/x", {1})}), "bad archive member name"});
    for (const Case& c : cases) {
        try {
            qimport::read_archive(c.bytes);
            // Reached when nothing was thrown; without it, an accepted archive would pass
            // unnoticed.
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const ImportError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

// The archive walk under random damage: every member libelf finds is then
// converted, so damage in a header and in a member's object both get there.
TEST(Archive, RandomDamageNeverCrashes) {
    std::string names = "a_very_long_member_name.o/\n";
    // The object is stored under a short and under a long name, so damage to the name table
    // matters as well.
    const auto object = sample_object();
    const auto full =
        archive({member("/", {0, 0, 0, 0}), member("//", std::vector<uint8_t>(names.begin(), names.end())),
                 member("short.o/", object), member("/0", object)});
    std::mt19937 rng(54321);
    for (int round = 0; round < 2000; ++round) {
        auto b = full;
        int flips = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < flips; ++k) b[rng() % b.size()] = static_cast<uint8_t>(rng());
        // About one round in five also loses its end, at times down to nothing, so that cut
        // members meet changed bytes.
        if (rng() % 5 == 0) b.resize(rng() % b.size());
        try {
            for (const auto& m : qimport::read_archive(b)) {
                // A refused member must not end the walk: the members behind it are still
                // converted. The outer handler takes the refusal of the archive itself.
                try {
                    convert_object(m.bytes, qimport::module_name_for(m.name));
                } catch (const ImportError&) {
                }
            }
        } catch (const ImportError&) {
        }
    }
}

// The directory and the ".o" go, and a hyphen, which a qlink name may not hold, becomes an
// underscore; an inner dot stays. Where nothing is left, as for "dir/", the name is "module".
TEST(ModuleName, FromFileNames) {
    EXPECT_EQ(qimport::module_name_for("dir/sub/foo-bar.o"), "foo_bar");
    EXPECT_EQ(qimport::module_name_for("_mulsi3.o"), "_mulsi3");
    EXPECT_EQ(qimport::module_name_for("main.elf.o"), "main.elf");
    EXPECT_EQ(qimport::module_name_for("dir/"), "module");
}

}  // namespace
