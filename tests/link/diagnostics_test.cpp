// The error reporter, open_with_extension and the staged outputs.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "link/diagnostics.h"
#include "link/line_reader.h"
#include "link/output_files.h"
#include "util/fatal.h"

namespace fs = std::filesystem;

namespace {

class Diag : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        diagnostics = Diagnostics{};
        reader = ReaderState{};
        std::string tmpl = (fs::temp_directory_path() / "qlink-diagnostics-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        discard_outputs();
        fs::remove_all(dir);
    }
    std::string base(const char* name) { return (dir / name).string(); }
    static std::string contents(const fs::path& p) {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::vector<std::string> entries() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(Diag, ErrorForms) {
    const struct {
        const char* source;
        int line;
        const char* text;
    } cases[] = {
        {nullptr, 0, "!ERROR file 'main.o': undefined symbol '_foo'\n"},
        {"<library>", 7, "!E <library>(7): file 'main.o': undefined symbol '_foo'\n"},
        {"(command input", 12, "!E (command input(12): file 'main.o': undefined symbol '_foo'\n"},
    };
    int expected_count = 0;
    for (const auto& c : cases) {
        set_message_source(c.source);
        reader.line_number = c.line;
        testing::internal::CaptureStderr();
        emit_error("file '%s': undefined symbol '%s'", "main.o", "_foo");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.text);
        EXPECT_EQ(diagnostics.error_count, ++expected_count);
    }
}

TEST_F(Diag, OpenWithExtensionFailures) {
    testing::internal::CaptureStderr();
    EXPECT_THROW(open_with_extension(base("nodir/prog").c_str(), "hex", "w"), FatalExit);
    EXPECT_THROW(open_with_extension(base("missing").c_str(), nullptr, "r"), FatalExit);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "!ERROR cannot create '" + base("nodir/prog") + ".hex'\n!ERROR cannot open '" + base("missing") + "'\n");
}

TEST_F(Diag, OutputAppearsOnlyOnCommit) {
    std::ofstream(base("app.hex")) << "old\n";
    OutputFile out;
    FILE* f = out.open(base("app").c_str(), "hex", "w");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(out.name(), base("app.hex"));
    std::fputs("new\n", f);
    EXPECT_EQ(contents(base("app.hex")), "old\n");
    EXPECT_EQ(entries().size(), 2u);  // the old file and the staged one
    EXPECT_TRUE(commit_outputs());
    EXPECT_EQ(contents(base("app.hex")), "new\n");
    EXPECT_EQ(entries(), (std::vector<std::string>{"app.hex"}));
    struct stat st;
    ASSERT_EQ(stat(base("app.hex").c_str(), &st), 0);
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_F(Diag, DiscardLeavesTheOldFile) {
    std::ofstream(base("app.hex")) << "old\n";
    {
        OutputFile hex, map;
        std::fputs("partial", hex.open(base("app").c_str(), "hex", "w"));
        map.open(base("app").c_str(), "mp", "w");
        discard_outputs();
    }
    EXPECT_EQ(entries(), (std::vector<std::string>{"app.hex"}));
    EXPECT_EQ(contents(base("app.hex")), "old\n");
}

TEST_F(Diag, DestructorRemovesTheStagedFile) {
    {
        OutputFile out;
        out.open(base("gone").c_str(), "mp", "w");
    }
    EXPECT_TRUE(entries().empty());
    EXPECT_TRUE(commit_outputs());
}

TEST_F(Diag, CreationFailureUsesTheFinalName) {
    OutputFile out;
    testing::internal::CaptureStderr();
    EXPECT_THROW(out.open(base("nodir/app").c_str(), "hex", "w"), FatalExit);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "!ERROR cannot create '" + base("nodir/app") + ".hex'\n");
    EXPECT_FALSE(out.is_open());
}

}  // namespace
