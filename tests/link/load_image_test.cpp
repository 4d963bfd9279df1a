// The load image: creation, stores, the overwrite check.

#include "link_core_fixture.h"

namespace {

using Image = LinkCoreTest;

// An omitted keep list stores every value. A given one must be as long as values, because only the
// length of values is passed on.
void store(uint32_t address, std::vector<int32_t> values, std::vector<uint8_t> keep = {}) {
    if (keep.empty()) keep.assign(values.size(), 1);
    store_text_line(0, address, values.data(), keep.data(), static_cast<int>(values.size()));
}

TEST_F(Image, CreatedFilledAndUnused) {
    LoadImage* image = create_load_image(0x00, 65636);
    EXPECT_EQ(find_load_image(0), image);
    EXPECT_EQ(image->id, 0);
    EXPECT_EQ(image->next, nullptr);
    ASSERT_EQ(image->data.size(), 65636u);
    EXPECT_EQ(image->data[0x1234], 0x00);
    EXPECT_EQ(image->used[0x1234], 0);
}

TEST_F(Image, StoresSkipDroppedValues) {
    create_load_image(0xFF, 65636);
    // A dropped value takes no address: 0x33 moves down to 0x101 and 0x44 to 0x102, so 0x103 keeps
    // the 0xFF fill and stays unused.
    store(0x100, {0x11, 0x22, 0x33, 0x44}, {1, 0, 1, 1});
    EXPECT_EQ(image_bytes(0x100, 4), "113344FF");
    EXPECT_EQ(image().used[0x102], 1);
    EXPECT_EQ(image().used[0x103], 0);
}

TEST_F(Image, LineMustEndBelowTheImageSize) {
    create_load_image(0xFF, 65636);
    store(0xFFD2, std::vector<int32_t>(14, 1));
    testing::internal::CaptureStderr();
    // 65636 is 0x10064, and 0x10060 plus four values comes to exactly that, so a line that ends
    // right at the image size is already refused. The rtcnt in the message is the four values plus
    // two.
    EXPECT_THROW(store(0x10060, {1, 2, 3, 4}), FatalExit);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.substr(0, err.find('\n') + 1), "addr 0x10060 rtcnt 6 MAX 0X10064\n");
    EXPECT_NE(err.find("addr+(rtcnt-2) < image->size"), std::string::npos);
}

TEST_F(Image, OverwritesInsideTheWindowAreReported) {
    settings.flash_start = 0x8C;
    create_load_image(0xFF, 65636);
    testing::internal::CaptureStderr();
    store(0x100, {0x34});
    store(0x100, {0x34});  // same value: fine
    // 0x00 goes to the unused 0xFF and 0x12 replaces the 0x34 at 0x100, which gives the first
    // message.
    store(0x0FF, {0x00, 0x12}, {1, 1});
    store(0x0F0, {0x55, 0x66}, {0, 1});  // the kept byte really lands at 0xF0
    store(0x0F0, {0x77});
    store(0, {0x01, 0x02});
    store(0, {0x03, 0x04});  // starts below flash_start: never checked
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "!ERROR Code address 0x100 already contains a value\n"
              "!ERROR Code address 0xf0 already contains a value\n");
    // The check only reports. The later value still replaces the earlier one, both inside the
    // window and below it.
    EXPECT_EQ(image().data[0x100], 0x12);
    EXPECT_EQ(image().data[0], 0x03);
}

TEST_F(Image, MissingImageStopsTheLink) {
    testing::internal::CaptureStderr();
    // A failed lookup ends in FatalExit, not in a null result, which is why image() in the fixture
    // dereferences without a test.
    EXPECT_THROW(find_load_image(3), FatalExit);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "!ERROR internal error, can't find matching memory map 3\n");
}

}  // namespace
