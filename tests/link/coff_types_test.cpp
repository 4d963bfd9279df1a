// The grammar of debug type strings and of struct and field texts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/coff_types.h"

namespace {

// Runs type strings, structure texts and field texts through their three parsers and compares what
// comes out. Well-formed strings are judged by the 16-bit type word and by the order of their
// derivation kinds, while their finer parts, such as const marks, dimensions and bit positions,
// are read from the parsed CoffType. Malformed strings are judged by the return value alone. One
// CoffType serves several calls in a row, so the parser has to start afresh on every call and
// leave nothing over from the string before.
struct TypeCase {
    const char* text;
    uint16_t type_word;
    std::vector<CoffDerivation::Kind> derivations;
};

class WellFormedType : public ::testing::TestWithParam<TypeCase> {};

TEST_P(WellFormedType, GivesItsTypeWord) {
    const TypeCase& c = GetParam();
    CoffType t;
    ASSERT_TRUE(parse_coff_type(c.text, t)) << c.text;
    EXPECT_EQ(t.type_word(), c.type_word) << c.text;
    std::vector<CoffDerivation::Kind> kinds;
    for (const CoffDerivation& d : t.derivations) kinds.push_back(d.kind);
    EXPECT_EQ(kinds, c.derivations) << c.text;
}

using K = CoffDerivation::Kind;
// The base type sits in the low four bits and each derivation adds two bits above it: 1 for a
// pointer, 2 for a function, 3 for an array. So pA[4:2]C is 2 + (3 << 4) + (1 << 6) = 0x72. A k
// changes no bit of the word. With seven pointers the sum is 0x15552, and the cast leaves 0x5552.
INSTANTIATE_TEST_SUITE_P(
    Types, WellFormedType,
    ::testing::Values(TypeCase{"C", 2, {}}, TypeCase{"S", 3, {}}, TypeCase{"I", 4, {}}, TypeCase{"L", 5, {}},
                      TypeCase{"D", 6, {}}, TypeCase{"X", 8, {}}, TypeCase{"c", 12, {}}, TypeCase{"s", 13, {}},
                      TypeCase{"i", 14, {}}, TypeCase{"l", 15, {}}, TypeCase{"-", 0, {}}, TypeCase{"V", 12, {}},
                      TypeCase{"kC", 2, {}}, TypeCase{"pC", 0x12, {K::POINTER}}, TypeCase{"pkC", 0x12, {K::POINTER}},
                      TypeCase{"fI", 0x24, {K::FUNCTION}}, TypeCase{"fkI", 0x24, {K::FUNCTION}},
                      TypeCase{"A[20:2:5]I", 0x34, {K::ARRAY}}, TypeCase{"A[20:2:5]kI", 0x34, {K::ARRAY}},
                      // The first prefix takes the highest two bits.
                      TypeCase{"pA[4:2]C", 0x72, {K::POINTER, K::ARRAY}},
                      TypeCase{"fpC", 0x92, {K::FUNCTION, K::POINTER}}, TypeCase{"S[node]", 8, {}},
                      TypeCase{"pS[]", 0x18, {K::POINTER}}, TypeCase{"F[3:4]", 14, {}},
                      // Seven derivations do not fit 16 bits: the word keeps its low bits.
                      TypeCase{"pppppppC", static_cast<uint16_t>(2 + 16 * 0x1555), std::vector<K>(7, K::POINTER)}));

TEST(TypeString, PartsOfTheExamples) {
    CoffType t;
    ASSERT_TRUE(parse_coff_type("pkC", t));
    EXPECT_TRUE(t.derivations[0].const_target);
    ASSERT_TRUE(parse_coff_type("pC", t));
    // Fails if the const mark or the derivation of the previous string were still in t.
    EXPECT_FALSE(t.derivations[0].const_target);
    ASSERT_TRUE(parse_coff_type("kA[20:2:5]kI", t));
    // A leading k makes the object itself const, whereas a k behind a prefix marks the target of
    // that derivation.
    EXPECT_TRUE(t.is_const);
    const CoffDerivation& a = t.derivations[0];
    EXPECT_EQ(a.array_size, 20u);
    EXPECT_EQ(std::vector<uint32_t>(a.dimensions, a.dimensions + 4), (std::vector<uint32_t>{2, 5, 0, 0}));
    EXPECT_TRUE(a.const_target);
    EXPECT_FALSE(a.extra_dimensions);
    // Six dimensions for four places: the first four stay as written, and the flag is the sign
    // that more followed.
    ASSERT_TRUE(parse_coff_type("A[64:1:2:3:4:5:6]C", t));
    EXPECT_TRUE(t.derivations[0].extra_dimensions);
    EXPECT_EQ(t.derivations[0].dimensions[3], 4u);
    ASSERT_TRUE(parse_coff_type("F[3:4]", t));
    EXPECT_EQ(t.base_kind, CoffType::BIT_FIELD);
    EXPECT_EQ(t.bit_offset, 3u);
    EXPECT_EQ(t.bit_width, 4u);
    ASSERT_TRUE(parse_coff_type("S[a b]", t));
    EXPECT_EQ(t.tag, "a b");
}

// Every string cut short or holding a stray character is refused; none is
// read past its end (the sanitizer build runs this too).
class MalformedType : public ::testing::TestWithParam<const char*> {};

TEST_P(MalformedType, IsRefused) {
    CoffType t;
    std::string text = GetParam();  // its own allocation, so a read past the end is seen
    EXPECT_FALSE(parse_coff_type(text.c_str(), t)) << text;
}

// Besides cut strings, the list holds an array without dimensions, a doubled k, text after a
// complete type, and bytes above 0x7F, which are negative where char is signed.
INSTANTIATE_TEST_SUITE_P(Types, MalformedType,
                         ::testing::Values("", "k", "p", "pk", "f", "A", "A[", "A[2", "A[2:", "A[2:1", "A[2]I",
                                           "A[:1]I", "A[2:x]I", "A[2:1]", "A[2:1]k", "A[1:1:1:1:1:1", "S[", "S[tag",
                                           "F", "F[", "F[3", "F[3]", "F[3:", "F[3:4", "F[:4]", "Cx", "pC?", "kkC",
                                           "pkkC", "Z", "\x7f", "\xc3\xa9", "S[t]C", "F[1:2]]"));

TEST(StructText, SizeAndName) {
    int32_t size = 0;
    std::string name;
    EXPECT_TRUE(parse_struct_text("6 point", size, name));
    EXPECT_EQ(size, 6);
    EXPECT_EQ(name, "point");
    // Leading blanks are skipped, a tab separates as well as a space, and the name ends at the
    // next blank, so y is left out.
    EXPECT_TRUE(parse_struct_text("  -2\tx y", size, name));
    EXPECT_EQ(size, -2);
    EXPECT_EQ(name, "x");
    EXPECT_FALSE(parse_struct_text("point", size, name));
    EXPECT_FALSE(parse_struct_text("6", size, name));
    // A separator with nothing behind it does not make an empty name.
    EXPECT_FALSE(parse_struct_text("6 ", size, name));
    EXPECT_FALSE(parse_struct_text("", size, name));
    EXPECT_FALSE(parse_struct_text("-", size, name));
}

TEST(FieldText, OffsetNameAndType) {
    int32_t offset = 0;
    std::string name, type;
    EXPECT_TRUE(parse_field_text("2 flag F[3:4] rest", offset, name, type));
    EXPECT_EQ(offset, 2);
    EXPECT_EQ(name, "flag");
    EXPECT_EQ(type, "F[3:4]");
    EXPECT_FALSE(parse_field_text("2 flag", offset, name, type));
    EXPECT_FALSE(parse_field_text("x flag I", offset, name, type));
    // An overlong type is cut and still accepted. The field parser does not check the type's
    // grammar either, since a run of p without a base letter is no valid type.
    EXPECT_TRUE(parse_field_text("0 m " + std::string(200, 'p'), offset, name, type));
    EXPECT_EQ(type.size(), MAX_DEBUG_TYPE);
}

}  // namespace
