// The COFF writer's tables: the code range, names and the string table, file
// symbols, register lists, the type mapping and the structure-tag back-patch.
// The bytes of whole files are read back independently by the e2e cases.

#include <cstring>
#include <string>
#include <vector>

#include "link/coff_writer.h"
#include "link/debug_file.h"
#include "link/debug_info.h"
#include "link/output_files.h"
#include "link_core_fixture.h"

namespace {

// Calls the COFF writer's functions directly and then reads the raw bytes they leave in
// coff_state. Symbols and their auxiliary entries share one table, so an index counts both, and
// the tests work out by hand where an entry must lie. Names, line entries and unanswered structure
// tags are checked in the neighbouring tables of the same state. Tests that call coff_begin
// prepare the load image first, because the code range is taken from it.
class CoffWriter : public LinkCoreTest {
public:
    void SetUp() override {
        LinkCoreTest::SetUp();
        settings.debug_level = 1;
    }

    // The checked at() turns a wrong index into an exception instead of a read outside the table.
    static const uint8_t* sym(uint32_t index) { return coff_state.symbols.at(index).data(); }
    // Put together byte by byte, low byte first, so the result does not depend on the byte order
    // of the host.
    static uint32_t u16(const uint8_t* p) { return p[0] | p[1] << 8; }
    static uint32_t u32(const uint8_t* p) { return u16(p) | u16(p + 2) << 16; }
    static uint32_t value(uint32_t index) { return u32(sym(index) + 8); }
    // The section number is signed: without the cast 0xFFFE would read as 65534 and not as -2.
    static int section(uint32_t index) { return static_cast<int16_t>(u16(sym(index) + 12)); }
    static uint32_t type(uint32_t index) { return u16(sym(index) + 14); }
    static int storage_class(uint32_t index) { return sym(index)[16]; }
    static int aux_count(uint32_t index) { return sym(index)[17]; }
    static uint32_t last() { return static_cast<uint32_t>(coff_state.symbols.size() - 1); }

    // Marks addresses as written without storing data, since the code range follows from the used
    // flags and not from the byte values.
    static void image_with(const std::vector<uint32_t>& used) {
        LoadImage* image = create_load_image(0xFF, 65636);
        for (uint32_t a : used) image->used.at(a) = 1;
    }
};

struct RangeCase {
    std::vector<uint32_t> used;
    uint32_t start, size;
};

class CoffRange : public CoffWriter, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(CoffRange, CoversTheWrittenCode) {
    // Makes 0x2000 the first address outside the code space, which the last two cases rely on.
    settings.flash_end = 0x1FFF;
    image_with(GetParam().used);
    coff_begin();
    EXPECT_EQ(coff_state.text_start, GetParam().start);
    EXPECT_EQ(coff_state.text_size, GetParam().size);
}

// The size runs from the first used byte through the last one and is rounded up to a multiple of
// four: 0x100 to 0x104 is 5 bytes and gives 8. The size is rounded, not the end address, so a
// single byte at 0x101 gives 4 and not 3. Without any used byte in the code space both numbers are
// 0.
INSTANTIATE_TEST_SUITE_P(Ranges, CoffRange,
                         ::testing::Values(RangeCase{{0, 0x153}, 0, 0x154},
                                           // The last byte counts even at an even address.
                                           RangeCase{{0x100, 0x104}, 0x100, 8}, RangeCase{{0x101}, 0x101, 4},
                                           RangeCase{{0}, 0, 4}, RangeCase{{}, 0, 0},
                                           // Bytes past the code space are no code.
                                           RangeCase{{0x10, 0x1FFF, 0x2000}, 0x10, 0x1FF0}, RangeCase{{0x2000}, 0, 0}));

TEST_F(CoffWriter, WithoutDebugLevelTheFileSymbolNamesTheCoffFile) {
    settings.debug_level = 0;
    outputs.coff_file_name = "build/app.cof";
    image_with({});
    coff_begin();
    ASSERT_EQ(coff_state.symbols.size(), 2u);
    // Six bytes take in the zero after the name. The same form is used for .bf and .ef further
    // down.
    EXPECT_EQ(std::memcmp(sym(0), ".file", 6), 0);
    EXPECT_EQ(section(0), -2);
    EXPECT_EQ(storage_class(0), C_FILE);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sym(1))), "build/app.cof");
}

TEST_F(CoffWriter, FileNamesTakeFourteenCharactersPerAuxiliaryEntry) {
    coff_file_symbol(std::string(30, 'x'));
    // 30 characters fill two entries of 14 and leave 2 for a third, whose byte 2 is then the
    // terminating zero.
    EXPECT_EQ(aux_count(0), 3);
    EXPECT_EQ(sym(3)[1], 'x');
    EXPECT_EQ(sym(3)[2], 0);
    coff_file_symbol(std::string(28, 'y'));
    EXPECT_EQ(value(0), 4u);  // the chain of file symbols
    // 28 characters fill two entries exactly, and no third is added for a terminator. The symbol
    // lies at 4, behind the first file symbol and its three entries.
    EXPECT_EQ(aux_count(4), 2);
    EXPECT_EQ(sym(6)[13], 'y');
    // The count is one byte: a longer name keeps its first 255 x 14 characters.
    coff_file_symbol(std::string(4000, 'z'));
    // 4000 characters would need 286 entries, and 286 in one byte would wrap to 30.
    EXPECT_EQ(aux_count(7), 255);
    EXPECT_EQ(coff_state.symbols.size(), 7u + 1 + 255);
}

TEST_F(CoffWriter, LongNamesGoToTheStringTable) {
    coff_data_symbol("exactly8", 'e', 0, "I", COFF_SECTION_BSS);
    coff_data_symbol("ninechars", 'e', 0, "I", COFF_SECTION_BSS);
    coff_data_symbol("another_long", 'e', 0, "I", COFF_SECTION_BSS);
    // Eight characters fill the name field to its end, so there is no zero to compare.
    EXPECT_EQ(std::memcmp(sym(0), "exactly8", 8), 0);
    EXPECT_EQ(u32(sym(1)), 0u);
    // Four zero bytes in the name field announce an offset in the next four. Offsets start at 4,
    // because the length word at the head of the table in the file counts too. The second long
    // name follows ten bytes later, nine characters and a zero, at 14.
    EXPECT_EQ(u32(sym(1) + 4), 4u);
    EXPECT_EQ(u32(sym(2) + 4), 14u);
    // The explicit length 23 = 10 + 13 keeps the zeros inside the literal, where a plain
    // conversion would stop at the first one.
    EXPECT_EQ(coff_state.strings, std::string("ninechars\0another_long\0", 23));
}

TEST_F(CoffWriter, RegisterVariablesListTheirRegisters) {
    coff_data_symbol("l", 'r', 16, "L", -1);
    coff_data_symbol("c", 'r', 16, "C", -1);
    coff_data_symbol("i", 'r', 16, "I", -1);
    coff_data_symbol("p", 'r', 0x1FE, "pC", -1);  // the low byte names the register
    // One byte per register, the lowest register in the low byte: a long at 16 takes 0x10 to 0x13.
    // Places that are not needed hold 0xFF.
    EXPECT_EQ(value(0), 0x13121110u);
    EXPECT_EQ(value(1), 0xFFFFFF10u);
    EXPECT_EQ(value(2), 0xFFFF1110u);
    EXPECT_EQ(value(3), 0xFFFFFFFEu);
    EXPECT_EQ(storage_class(0), C_REGPARM);
    EXPECT_EQ(section(0), -1);
}

struct ClassCase {
    char class_char;
    int version;
    int storage_class;
};

class CoffClass : public CoffWriter, public ::testing::WithParamInterface<ClassCase> {};

TEST_P(CoffClass, FollowsTheDialect) {
    settings.coff_version = GetParam().version;
    coff_data_symbol("v", GetParam().class_char, 0, "I", COFF_SECTION_BSS);
    EXPECT_EQ(storage_class(0), GetParam().storage_class);
}

// The dialect matters for class e alone: version 2 tells an external symbol from a static one,
// while versions 0 and 1 write both as C_STAT.
INSTANTIATE_TEST_SUITE_P(Classes, CoffClass,
                         ::testing::Values(ClassCase{'e', 0, C_STAT}, ClassCase{'e', 1, C_STAT},
                                           ClassCase{'e', 2, C_EXTDEF}, ClassCase{'s', 2, C_STAT},
                                           ClassCase{'l', 0, C_AUTO}, ClassCase{'r', 2, C_REGPARM}));

TEST_F(CoffWriter, TypeExamplesInTheNewestDialect) {
    settings.coff_version = 2;
    // Capturing starts before the first symbol, so that a const warning from any of the four would
    // be seen.
    testing::internal::CaptureStderr();
    coff_data_symbol("pc", 'e', 0, "pC", COFF_SECTION_BSS);
    coff_data_symbol("pkc", 'e', 0, "pkC", COFF_SECTION_BSS);
    coff_data_symbol("a", 'e', 0, "A[20:2:5]I", COFF_SECTION_BSS);
    coff_data_symbol("k", 'e', 0, "kA[6:6]kC", COFF_SECTION_BSS);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(type(0), 0x12u);
    EXPECT_EQ(aux_count(0), 1);
    EXPECT_EQ(u16(sym(1) + 6), 2u);
    // The mark behind the pointer's size tells whether the target is const: 1 for const, 2 for not
    // const. For an array the same mark stands behind the four dimensions, at byte 16.
    EXPECT_EQ(u16(sym(1) + 8), 2u);
    EXPECT_EQ(u16(sym(3) + 8), 1u);
    // Each of the two pointers took an auxiliary entry in this dialect, so the array lies at 4 and
    // the const array at 6.
    EXPECT_EQ(type(4), 0x34u);
    EXPECT_EQ(u16(sym(5) + 6), 20u);
    EXPECT_EQ(u16(sym(5) + 8), 2u);
    EXPECT_EQ(u16(sym(5) + 10), 5u);
    EXPECT_EQ(u16(sym(5) + 12), 0u);
    EXPECT_EQ(u16(sym(5) + 16), 2u);
    EXPECT_EQ(section(6), COFF_SECTION_TEXT);  // const data lives in flash
    EXPECT_EQ(u16(sym(7) + 16), 1u);
}

TEST_F(CoffWriter, OlderDialectsWarnOnceAboutPointers) {
    testing::internal::CaptureStderr();
    coff_data_symbol("pc", 'e', 0, "pC", COFF_SECTION_BSS);
    coff_data_symbol("pkc", 'e', 0, "pkC", COFF_SECTION_BSS);
    coff_data_symbol("grid", 'e', 0, "A[16:1:1:1:1:16]C", COFF_SECTION_BSS);
    // The two pointers together bring one warning line, and the five-dimensional array brings its
    // own.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "warning: Studio version below 4.06 does not support 'const' data type\n"
              "warning: COFF debug format does not support more than 4 dimensions in array type\n");
    EXPECT_EQ(type(0), 0x12u);
    EXPECT_EQ(aux_count(0), 0);
    EXPECT_EQ(aux_count(1), 0);
    // The pointers have no auxiliary entries here, so the array is symbol 2 and its entry is 3.
    // Byte 14 is the place of the fourth dimension, where 16 would mean that the fifth had
    // overwritten it.
    EXPECT_EQ(u16(sym(3) + 14), 1u);  // the fourth dimension kept
}

TEST_F(CoffWriter, BitFieldsCountInBits) {
    for (int version : {0, 2}) {
        // Clears the symbol table between the two dialects, so that indexes start at 0 again in
        // the second round.
        reset_link_state();
        settings.coff_version = version;
        auto* s = new_record<DbStruct>();
        s->text = "4 bits";
        s->tag = "bits";
        auto* f = new_record<DbField>();
        f->text = "2 flag F[3:4]";
        s->fields.append(f);
        coff_struct(s);
        // tag, its aux, the member, (its width), the end and its aux
        EXPECT_EQ(storage_class(2), C_FIELD);
        // Byte offset 2 and bit offset 3 become 2 * 8 + 3 = 19.
        EXPECT_EQ(value(2), 19u);
        EXPECT_EQ(type(2), 14u);
        EXPECT_EQ(aux_count(2), version >= 2 ? 1 : 0);
        if (version >= 2) {
            EXPECT_EQ(u16(sym(3) + 6), 4u);
        }
        EXPECT_EQ(s->coff_index, 0);
        // The tag's auxiliary entry holds the index just past the structure. Nothing was written
        // after it, so this equals the table size: 6 entries without the width entry, 7 with it.
        EXPECT_EQ(u32(sym(1) + 12), static_cast<uint32_t>(coff_state.symbols.size()));
        EXPECT_TRUE(coff_state.struct_written);
    }
}

TEST_F(CoffWriter, UnnamedStructuresGetAName) {
    auto* s = new_record<DbStruct>();
    s->text = "2 .3";
    s->tag = ".3";
    s->is_struct = false;
    coff_struct(s);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sym(0)), 6), ".3fake");
    EXPECT_EQ(storage_class(0), C_UNTAG);
    // Without fields the end entry follows the tag and its auxiliary entry at once. Its own
    // auxiliary entry leads back to the tag at index 0 and repeats the size.
    EXPECT_EQ(storage_class(2), C_EOS);
    EXPECT_EQ(u32(sym(3)), 0u);
    EXPECT_EQ(u16(sym(3) + 6), 2u);
}

// More references than the fixed table of 2048 once held all wait for their
// tag, and a reference answered once is not asked again.
TEST_F(CoffWriter, EveryPendingTagReferenceIsAnswered) {
    DbList<DbStruct> structs;
    debug_info.file_scope = &structs;
    // The scope is still empty, so no reference can be answered when its symbol is written. Every
    // symbol takes two entries, and the reference lies in the second, at 2 * i + 1.
    for (int i = 0; i < 3000; ++i) coff_data_symbol("p", 'e', 0, "S[later]", COFF_SECTION_BSS);
    EXPECT_EQ(coff_state.pending_tags.size(), 3000u);
    auto* s = new_record<DbStruct>();
    s->text = "2 later";
    s->tag = "later";
    structs.append(s);
    // Sets coff_index to 6000, behind the 3000 pairs, and this is the value all waiting references
    // must receive. The struct has to be in the scope's list before tags are resolved, since they
    // are looked up there.
    coff_struct(s);
    coff_resolve_tags(false);
    EXPECT_TRUE(coff_state.pending_tags.empty());
    for (uint32_t i = 0; i < 3000; ++i) EXPECT_EQ(u32(sym(2 * i + 1)), static_cast<uint32_t>(s->coff_index));
    // Another struct of that name in a later scope changes nothing.
    DbList<DbStruct> next_scope;
    auto* other = new_record<DbStruct>();
    other->tag = "later";
    other->coff_index = 7;
    next_scope.append(other);
    debug_info.file_scope = &next_scope;
    testing::internal::CaptureStdout();
    // The final call reports what is still pending. Nothing is left, so it prints nothing and does
    // not look at the new scope's index 7.
    coff_resolve_tags(true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(u32(sym(1)), static_cast<uint32_t>(s->coff_index));
}

TEST_F(CoffWriter, TagsNeverDefinedAreReportedOnStandardOutput) {
    settings.coff_version = 2;
    DbList<DbStruct> structs;
    debug_info.file_scope = &structs;
    coff_data_symbol("a", 'e', 0, "I", COFF_SECTION_BSS);
    coff_data_symbol("b", 'e', 0, "pS[nowhere]", COFF_SECTION_BSS);
    // Without the final flag an unknown tag stays pending and silent, as a later structure may
    // still define it.
    coff_resolve_tags(false);
    ASSERT_EQ(coff_state.pending_tags.size(), 1u);
    testing::internal::CaptureStdout();
    coff_resolve_tags(true);
    // The index is the entry that refers to the tag: b's second auxiliary entry.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "warning: COFF no struct tag 'nowhere' found for symbol index 3\n");
    // The final call empties the list even though the tag was never found.
    EXPECT_TRUE(coff_state.pending_tags.empty());
}

TEST_F(CoffWriter, FunctionsChainTheirEndIndexesAndPointAtTheirLineEntry) {
    settings.coff_version = 2;
    image_with({0x100, 0x10F});
    coff_begin();
    coff_file_symbol("a.c");
    coff_function("f", 3, 0x100, "fV", 8);
    coff_block('{', 3, 0x100);
    coff_line(1, 0x100);
    coff_function_end(4);
    // The file symbol takes entries 0 and 1, f 2 and 3, .bf 4 and 5, the block 6 and 7, and .ef 8
    // and 9, so g starts at 10.
    const uint32_t second = static_cast<uint32_t>(coff_state.symbols.size());
    coff_function("g", 9, 0x108, "fpC", 8);
    EXPECT_EQ(storage_class(2), C_EXT);
    EXPECT_EQ(u32(sym(3) + 4), 8u);
    // File position of f's first line entry: 0x80 bytes lie before the code, and the code from
    // 0x100 to 0x10F takes 0x10.
    EXPECT_EQ(u32(sym(3) + 8), 0x80u + 0x10);
    // The end index of f can be filled in only when g is written, as it is g's index.
    EXPECT_EQ(u32(sym(3) + 12), second);
    // The pointer's entry follows the symbol directly, the function's own last.
    EXPECT_EQ(aux_count(second), 2);
    EXPECT_EQ(u16(sym(second + 1) + 6), 2u);
    EXPECT_EQ(u16(sym(second + 1) + 8), 2u);
    EXPECT_EQ(u32(sym(second + 2) + 4), 8u);
    EXPECT_EQ(u32(sym(second + 2) + 8), 0x80u + 0x10 + 6 * 2);
    EXPECT_EQ(coff_state.last_function_aux, static_cast<int32_t>(second + 2));
    EXPECT_EQ(coff_state.lines[0].address, 2u);
    EXPECT_EQ(coff_state.lines[0].line, 0u);
    EXPECT_EQ(coff_state.lines[2].address, second);
    EXPECT_EQ(std::memcmp(sym(4), ".bf", 4), 0);
    EXPECT_EQ(u32(sym(5) + 4), 3u);
    EXPECT_EQ(storage_class(6), C_BLOCK);
    EXPECT_EQ(std::memcmp(sym(8), ".ef", 4), 0);
    EXPECT_EQ(value(8), 0u);
    EXPECT_EQ(u32(sym(9) + 4), 4u);
    EXPECT_EQ(type(second), 0x92u);
}

}  // namespace
