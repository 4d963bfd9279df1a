// Intel HEX records of runs, of the image and of EEPROM lines. Expected texts
// are written out by hand here; the end-to-end cases read the files back with
// an independent reader.

#include <algorithm>
#include <cstdio>
#include <vector>

#include "link_core_fixture.h"

namespace {

using Hex = LinkCoreTest;

// The rewind goes back over what the writer left and also separates writing from reading on one
// stream, as C requires. The file is closed here, so each text needs a fresh tmpfile.
std::string read_all(FILE* f) {
    std::string out;
    std::rewind(f);
    char buf[256];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
    std::fclose(f);
    return out;
}

std::string run_text(uint32_t address, uint32_t count) {
    std::vector<uint8_t> bytes(count, 0);
    FILE* f = std::tmpfile();
    write_hex_run(address, bytes.data(), count, f);
    return read_all(f);
}

// Each record as ":LLAAAATT" (length, offset, type), extended segment
// records whole.
std::vector<std::string> shapes(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t end = text.find('\n', pos);
        std::string line = text.substr(pos, end - pos);
        // Columns 7 and 8 hold the record type. A segment record is kept whole because its data is
        // the base of the block; a data record loses its bytes and checksum.
        out.push_back(line.substr(7, 2) == "02" ? line : line.substr(0, 9));
        pos = end + 1;
    }
    return out;
}

TEST_F(Hex, RunsAreCutIntoRecordsAndBlocks) {
    struct Case {
        uint32_t address, count;
        std::vector<std::string> records;
    };
    // A record carries at most 20 (0x14) bytes, so 45 bytes become 20 + 20 + 5. A record also
    // never crosses a 64 KiB block: 40 bytes from 0xFFF0 give 16 up to the boundary, a segment
    // record for 0x10000 (paragraph 0x1000), then 20 and 4 at offsets that start again from 0.
    const Case cases[] = {
        {0x0000, 45, {":14000000", ":14001400", ":05002800"}},
        {0xFFF0, 40, {":10FFF000", ":020000021000EC", ":14000000", ":04001400"}},
        {0x1F000, 2, {":020000021000EC", ":02F00000"}},
        {0x20000, 1, {":020000022000DC", ":01000000"}},
        {0x1FFFE, 4, {":020000021000EC", ":02FFFE00", ":020000022000DC", ":02000000"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shapes(run_text(c.address, c.count)), c.records) << std::hex << c.address << " " << c.count;
}

TEST_F(Hex, RecordChecksums) {
    const uint8_t bytes[] = {0x01, 0x02, 0x03};
    FILE* f = std::tmpfile();
    write_hex_run(0x0010, bytes, 3, f);
    // The checksum brings the byte sum to zero modulo 256: 03 + 00 + 10 + 00 + 01 + 02 + 03 =
    // 0x19, and 0x100 - 0x19 = 0xE7.
    EXPECT_EQ(read_all(f), ":03001000010203E7\n");
}

// The records of a run, formed independently with one formatted print per
// byte as the record format reads.
std::string expected_run(uint32_t addr, const std::vector<uint8_t>& bytes) {
    std::string out;
    char field[32];
    uint32_t base = addr & ~0xFFFFu;
    auto segment = [&](uint32_t b) {
        // The 4 is the length 2 plus the type 2. The low byte of the paragraph is zero for a 64
        // KiB base, so only its high byte is added: base 0x10000 gives 4 + 0x10 = 0x14 and
        // checksum EC.
        std::snprintf(field, sizeof field, ":02000002%4X%02X\n", b / 16, (0u - (4 + b / 16 / 256)) & 0xFF);
        out += field;
    };
    if (base != 0) segment(base);
    std::size_t i = 0;
    while (i < bytes.size()) {
        uint32_t n = std::min<uint32_t>(20, static_cast<uint32_t>(bytes.size() - i));
        // This also triggers when the record ends exactly on the boundary, where it changes
        // nothing: at 0xFFF0 with n = 16 it computes 0x10000 - 0xFFF0 = 16 again.
        if (((addr + n) & ~0xFFFFu) != base) n = 0x10000 - (addr & 0xFFFF);
        std::snprintf(field, sizeof field, ":%02X%02X%02X00", n, (addr >> 8) & 0xFF, addr & 0xFF);
        out += field;
        uint32_t sum = n + ((addr >> 8) & 0xFF) + (addr & 0xFF);
        for (uint32_t k = 0; k < n; ++k, ++i) {
            std::snprintf(field, sizeof field, "%02X", bytes[i]);
            out += field;
            sum += bytes[i];
        }
        std::snprintf(field, sizeof field, "%02X\n", (0u - sum) & 0xFF);
        out += field;
        addr += n;
        // The check on i keeps a run that ends exactly at a block boundary from being followed by
        // a segment record with no data.
        if ((addr & 0xFFFF) == 0 && i < bytes.size()) segment(base = addr);
    }
    return out;
}

TEST_F(Hex, LongRunsGiveTheSameTextAsOnePrintPerByte) {
    // Long enough for the writer's buffer to fill many times, and crossing
    // two 64 KiB blocks at an odd offset.
    for (uint32_t start : {0x0u, 0xFFF3u, 0x1FFFFu}) {
        std::vector<uint8_t> bytes(0x2345B);
        // The i / 251 term shifts the pattern, which would otherwise repeat every 256 bytes and
        // could hide a block of data written twice or left out.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + i / 251);
        FILE* f = std::tmpfile();
        write_hex_run(start, bytes.data(), static_cast<uint32_t>(bytes.size()), f);
        EXPECT_EQ(read_all(f), expected_run(start, bytes)) << std::hex << start;
    }
}

TEST_F(Hex, ImageRunsOrEverything) {
    settings.flash_end = 0x20;
    create_load_image(0xFF, 65636);
    const int32_t values[] = {0xAB, 0xCD, 0xEF};
    const uint8_t keep[] = {1, 1, 1};
    store_text_line(0, 0x04, values, keep, 2);
    store_text_line(0, 0x07, values + 2, keep, 1);
    FILE* f = std::tmpfile();
    write_image_records(f);
    // The untouched byte at 0x06 splits the image into two runs. With filling requested below, the
    // same image comes out as one run of 0x20 bytes, gaps as FF.
    EXPECT_EQ(read_all(f), ":02000400ABCD82\n:01000700EF09\n:00000001FF\n");
    settings.fill_requested = true;
    f = std::tmpfile();
    write_image_records(f);
    EXPECT_EQ(read_all(f),
              ":14000000FFFFFFFFABCDFFEFFFFFFFFFFFFFFFFFFFFFFFFF96\n"
              ":0C001400FFFFFFFFFFFFFFFFFFFFFFFFEC\n"
              ":00000001FF\n");
}

TEST_F(Hex, StoredBytesPastFlashEndAreAnError) {
    // The dump ends below flash_end; a byte stored there would be lost.
    settings.flash_end = 0x20;
    create_load_image(0xFF, 65636);
    const int32_t values[] = {0xAB, 0xCD};
    const uint8_t keep[] = {1, 1};
    // The two bytes land on 0x1F and 0x20. The end is exclusive, so the first is still written and
    // the second is reported.
    store_text_line(0, 0x1F, values, keep, 2);
    FILE* f = std::tmpfile();
    testing::internal::CaptureStderr();
    write_image_records(f);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "!ERROR code address 0x20 is past the end of the code space (0x20)\n");
    EXPECT_EQ(read_all(f), ":01001F00AB35\n:00000001FF\n");
    EXPECT_EQ(diagnostics.error_count, 1);
}

TEST_F(Hex, CodeBeyondOneMiBIsAnError) {
    settings.flash_end = 0x1FFFFF;
    create_load_image(0xFF, 0x200000 + 100);
    const int32_t values[] = {0xAB};
    const uint8_t keep[] = {1};
    // 0xFFFFF is the last address expected to work: paragraph 0xF000 times 16 plus offset 0xFFFF.
    // The flash end is set higher, so the error for 0x100010 comes from the record format and not
    // from the code space check.
    store_text_line(0, 0xFFFFF, values, keep, 1);
    store_text_line(0, 0x100010, values, keep, 1);
    FILE* f = std::tmpfile();
    testing::internal::CaptureStderr();
    write_image_records(f);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "!ERROR code address 0x100010 is beyond the reach of Intel HEX records\n");
    EXPECT_EQ(read_all(f), ":02000002F0000C\n:01FFFF00AB56\n:00000001FF\n");
}

TEST_F(Hex, EmptyImageHasOnlyTheEndRecord) {
    create_load_image(0xFF, 65636);
    FILE* f = std::tmpfile();
    write_image_records(f);
    EXPECT_EQ(read_all(f), ":00000001FF\n");
}

}  // namespace
