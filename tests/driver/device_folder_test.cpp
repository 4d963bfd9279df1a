// Where a response file is looked for after it is not found as named, and
// what the message then says.

#include "driver/device_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(DeviceFileCandidate, OnlyNamesWithoutAFolder) {
    // An empty candidate means there is no second place to look. That holds for a name with any
    // slash, even ./, and for an empty folder or name. The extension plays no part, so opts gets a
    // candidate too.
    const struct {
        const char* name;
        const char* folder;
        const char* candidate;
    } cases[] = {
        {"atmega328p.rsp", "/opt/q/share/qlink/devices", "/opt/q/share/qlink/devices/atmega328p.rsp"},
        {"opts", "/d", "/d/opts"},
        {"./atmega328p.rsp", "/d", ""},
        {"avr/devices/atmega328p.rsp", "/d", ""},
        {"/abs/atmega328p.rsp", "/d", ""},
        {"atmega328p.rsp", "", ""},
        {"", "/d", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(device_file_candidate(c.name, c.folder), c.candidate) << c.name;
}

// The text report_missing_response_file writes.
std::string report(const std::string& name, const std::string& folder) {
    char* buffer = nullptr;
    std::size_t size = 0;
    FILE* out = open_memstream(&buffer, &size);
    report_missing_response_file(out, name, folder);
    // The stream sets buffer and size reliably only on a flush or close, so it is closed before
    // they are read. The buffer is then the caller's to free, after the copy.
    std::fclose(out);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

// Each test gets a new folder tree whose devices folder holds a single file, atmega328p.rsp. That
// makes atmega328p a known device and atmega4809 an unknown one.
class MissingResponseFile : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so the pattern must be a writable
        // array.
        char pattern[] = "/tmp/qlink-devices-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        folder = (root / "devices").string();
        fs::create_directory(folder);
        std::ofstream(folder + "/atmega328p.rsp") << "-bdata:0x100.0x8FF\n";
    }
    void TearDown() override { fs::remove_all(root); }
    fs::path root;
    std::string folder;
};

TEST_F(MissingResponseFile, SaysWhereItLooked) {
    // This folder is never created: it plays a qlink installed without device files.
    const std::string none = (root / "none").string();
    // A name with a folder gets a line if the device folder has a file of that name, or if it
    // looks like a device file, an .rsp in a folder called devices. x/atmega4809.rsp is neither,
    // so its text is empty.
    const struct {
        std::string name;
        std::string folder;
        std::string text;
    } cases[] = {
        // Without a folder: the current folder and the device folder.
        {"atmega4809.rsp", folder,
         "not in the current folder, nor among the device files of this qlink in " + folder +
             " (one <mcu>.rsp per device)\n"},
        {"opts", folder,
         "not in the current folder, nor among the device files of this qlink in " + folder +
             " (one <mcu>.rsp per device)\n"},
        {"atmega328p.rsp", none,
         "not in the current folder; this qlink has no device files (no folder " + none + ")\n"},
        {"atmega328p.rsp", "", "not in the current folder; where this qlink's device files are is unknown\n"},
        // With a folder: only a device file gets a line, naming this qlink's.
        {"old/avr/devices/atmega328p.rsp", folder,
         "the device files of this qlink are in " + folder + "; this one is " + folder + "/atmega328p.rsp\n"},
        {"x/atmega328p.rsp", folder,
         "the device files of this qlink are in " + folder + "; this one is " + folder + "/atmega328p.rsp\n"},
        {"old/devices/atmega4809.rsp", folder,
         "the device files of this qlink are in " + folder + " (one <mcu>.rsp per device); it has no atmega4809.rsp\n"},
        {"x/atmega4809.rsp", folder, ""},
        {"old/devices/opts", folder, ""},
        {"old/devices/atmega328p.rsp", none, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(report(c.name, c.folder), c.text) << c.name << " in " << c.folder;
}

TEST(DeviceFolder, OfTheTestProgram) {
    // The test program is not the build tree's qlink, so it gets the
    // installed layout beside itself.
    const std::string folder = device_folder();
    ASSERT_FALSE(folder.empty());
    // Only the last two parts, qlink/devices, are compared, since the path before them depends on
    // where the test program was built.
    EXPECT_EQ(fs::path(folder).filename(), "devices");
    EXPECT_EQ(fs::path(folder).parent_path().filename(), "qlink");
}

}  // namespace
