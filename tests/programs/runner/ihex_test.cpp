// The runner's Intel HEX reader: both kinds of address record, and the
// refusals that keep a broken output file from passing as a running program.

#include "ihex.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using qlink_run::HexError;
using qlink_run::MemoryImage;
using qlink_run::parse_intel_hex;

// Feeds small Intel HEX texts to the reader and checks either the resulting memory image or the
// error it throws. Accepted texts are checked through the image's bytes, written flags and highest
// end. Refused texts come from parameter tables and must name the file, the line and the reason.
// The default capacity of 0x20000 leaves room for addresses above 64 KiB.
MemoryImage parse(const std::string& text, std::uint32_t capacity = 0x20000) {
    return parse_intel_hex(text, "t.hex", capacity, 0xFF, "flash");
}

TEST(IntelHex, DataRecordsLandAtTheirOffsets) {
    // Three bytes go to 0x0010; the count, address, type and data add up to 0x19, so the checksum
    // is 0xE7.
    MemoryImage image = parse(":03001000010203E7\n:00000001FF\n");
    ASSERT_EQ(image.bytes.size(), 0x20000u);
    EXPECT_EQ(image.bytes[0x10], 1);
    EXPECT_EQ(image.bytes[0x12], 3);
    // Bytes that no record covers hold the fill value 0xFF that parse passes; the written flags
    // tell them from real 0xFF data.
    EXPECT_EQ(image.bytes[0x0F], 0xFF);
    EXPECT_TRUE(image.written[0x11]);
    EXPECT_FALSE(image.written[0x13]);
    // The end is exclusive: the last byte is at 0x12.
    EXPECT_EQ(image.highest_end, 0x13u);
}

// The linker writes segment records, the GNU tools linear ones; both reach 0x1F000.
TEST(IntelHex, SegmentAndLinearRecordsGiveTheSameAddress) {
    // Segment 0x1000 times 16 and linear 0x0001 shifted left by 16 both give base 0x10000, to
    // which the data record adds 0xF000.
    for (const char* address_record : {":020000021000EC\n", ":020000040001F9\n"}) {
        SCOPED_TRACE(address_record);
        MemoryImage image = parse(std::string(address_record) + ":01F00000AA65\n:00000001FF\n");
        EXPECT_EQ(image.bytes[0x1F000], 0xAA);
        EXPECT_EQ(image.highest_end, 0x1F001u);
    }
}

TEST(IntelHex, AcceptsCrLfLowerCaseAndStartRecords) {
    // The type 03 start record carries no memory contents, and the blank line after the
    // end-of-file record is allowed.
    MemoryImage image = parse(":01000000ab54\r\n:0400000300000000F9\r\n:00000001FF\r\n\r\n");
    EXPECT_EQ(image.bytes[0], 0xAB);
}

struct BadHex {
    const char* text;
    const char* message;  // part of the error, after "t.hex:<line>: "
    // Counted from 1, blank lines included; a missing end-of-file record is reported on the line
    // after the last newline.
    int line;
};

class IntelHexRefuses : public testing::TestWithParam<BadHex> {};

TEST_P(IntelHexRefuses, WithFileAndLine) {
    const BadHex& c = GetParam();
    try {
        // A 256-byte capacity makes 0x100 the first address out of range.
        parse(c.text, 0x100);
        FAIL() << "accepted";
    } catch (const HexError& e) {
        std::string what = e.what();
        EXPECT_NE(what.find("t.hex:" + std::to_string(c.line) + ": "), std::string::npos) << what;
        EXPECT_NE(what.find(c.message), std::string::npos) << what;
    }
}

// Cases about length, type, address or order carry correct checksums, so a checksum error cannot
// hide the intended refusal.
INSTANTIATE_TEST_SUITE_P(Cases, IntelHexRefuses,
                         testing::Values(BadHex{"", "missing end-of-file record", 1},
                                         BadHex{":0100000001FE\n", "missing end-of-file record", 2},
                                         BadHex{"0100000001FE\n", "does not start with ':'", 1},
                                         BadHex{":0100000001FF\n:00000001FF\n", "checksum mismatch", 1},
                                         BadHex{":01000000G1FE\n", "invalid hex digit", 1},
                                         BadHex{":0100000001F\n", "odd number of hex digits", 1},
                                         BadHex{":0200000001FD\n", "does not match", 1},
                                         BadHex{":00\n", "record too short", 1},
                                         BadHex{":00000006FA\n", "unknown record type 6", 1},
                                         BadHex{":0101000001FD\n:00000001FF\n", "beyond the flash (256 bytes)", 1},
                                         BadHex{":020000021000EC\n:0100000001FE\n", "address 0x10000 is beyond", 2},
                                         BadHex{":00000001FF\n:0100000001FE\n", "record after the end-of-file", 2},
                                         BadHex{":0100000101FD\n", "end-of-file record with data", 1},
                                         BadHex{":0100000200FD\n", "needs 2 data bytes", 1}));

// Two records for one byte, with the same data or other data: the later one must not simply win.
INSTANTIATE_TEST_SUITE_P(Overlaps, IntelHexRefuses,
                         testing::Values(BadHex{":0100000001FE\n:0100000001FE\n:00000001FF\n",
                                                "address 0x0 was already written by line 1", 2},
                                         BadHex{":0100000001FE\n:0100000002FD\n:00000001FF\n",
                                                "address 0x0 was already written by line 1", 2},
                                         BadHex{":0400100001020304E2\n\n:020013000405E2\n:00000001FF\n",
                                                "address 0x13 was already written by line 1", 3}));

TEST(IntelHex, MissingFileIsAnError) {
    EXPECT_THROW(qlink_run::read_intel_hex("/nonexistent/x.hex", 16, 0xFF, "flash"), HexError);
    // A directory differs from a missing path: on Linux, opening it for reading can succeed and
    // only the read then fails.
    EXPECT_THROW(qlink_run::read_intel_hex("/", 16, 0xFF, "flash"), HexError);
}

}  // namespace
