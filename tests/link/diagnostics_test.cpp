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

// Gives each test a fresh error count, message label and line number, all of which are global, and
// a directory of its own for the outputs.
class Diag : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        diagnostics = Diagnostics{};
        reader = ReaderState{};
        // mkdtemp writes the chosen name over the X characters, so it needs a modifiable string;
        // dir takes the result.
        std::string tmpl = (fs::temp_directory_path() / "qlink-diagnostics-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        // Staged outputs are tracked outside the fixture. They are dropped first, while their
        // directory still exists, so nothing carries over into the next test.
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
    // Directory order is unspecified, hence the sort before comparing with fixed lists. Dot files
    // are listed too, so a leftover staging file makes such a comparison fail.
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

// The mode picks the wording, "cannot create" for "w" and "cannot open" for "r". A null extension
// leaves the name as it is, without a dot.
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
    // The new text was never flushed by the test, so the commit itself has to bring the buffered
    // bytes to the file before it counts as done.
    EXPECT_TRUE(commit_outputs());
    EXPECT_EQ(contents(base("app.hex")), "new\n");
    EXPECT_EQ(entries(), (std::vector<std::string>{"app.hex"}));
    struct stat st;
    ASSERT_EQ(stat(base("app.hex").c_str(), &st), 0);
    // umask can be read only by setting it, so the old value is put back at once.
    mode_t mask = umask(0);
    umask(mask);
    // The result has the permissions of a normally created file, 0644 under a mask of 022, and not
    // the 0600 that mkstemp gives a temporary file.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_F(Diag, DiscardLeavesTheOldFile) {
    std::ofstream(base("app.hex")) << "old\n";
    {
        // The inner scope makes both destructors run after discard_outputs, so they must cope with
        // outputs that are already gone.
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
    // The destructor also takes the output off the commit list. An entry left there would refer to
    // a vanished staged file, and the commit would fail.
    EXPECT_TRUE(commit_outputs());
}

TEST_F(Diag, CreationFailureUsesTheFinalName) {
    OutputFile out;
    testing::internal::CaptureStderr();
    EXPECT_THROW(out.open(base("nodir/app").c_str(), "hex", "w"), FatalExit);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "!ERROR cannot create '" + base("nodir/app") + ".hex'\n");
    // When open throws, the object is left closed, with no stream to use.
    EXPECT_FALSE(out.is_open());
}

// A rename that fails after the checks (here: the staged map has vanished)
// puts back every output already renamed, so no output of the failed link
// stays and every old one is as it was.
TEST_F(Diag, FailedCommitRollsBack) {
    std::ofstream(base("app.hex")) << "old hex\n";
    std::ofstream(base("app.mp")) << "old map\n";
    // The hex and map have old files to restore, but eep has none; for it, rolling back means that
    // no app.eep exists afterwards.
    OutputFile hex, map, eep;
    std::fputs("new hex\n", hex.open(base("app").c_str(), "hex", "w"));
    std::fputs("new map\n", map.open(base("app").c_str(), "mp", "w"));
    std::fputs("new eep\n", eep.open(base("app").c_str(), "eep", "w"));
    // The loop below finds the staged map by its contents. Without the flush the text could still
    // sit in the stdio buffer and no file would match.
    std::fflush(map.stream());
    for (const std::string& name : entries())
        if (name.rfind(".qlink-", 0) == 0 && contents(dir / name) == "new map\n") fs::remove(dir / name);
    // Sets a label that must not show up: the expected message starts with "!ERROR", not "!E
    // stale.o".
    set_message_source("stale.o");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(commit_outputs());
    std::string err = testing::internal::GetCapturedStderr();
    // Tests just the beginning, since the reason after the colon is not fixed here.
    EXPECT_EQ(err.rfind("!ERROR cannot create '" + base("app.mp") + "': ", 0), 0u) << err;
    EXPECT_EQ(entries(), (std::vector<std::string>{"app.hex", "app.mp"}));
    EXPECT_EQ(contents(base("app.hex")), "old hex\n");
    EXPECT_EQ(contents(base("app.mp")), "old map\n");
}

// A target that cannot be replaced (a directory) is found before anything is
// renamed; the error carries no input label.
TEST_F(Diag, UnreplaceableTargetRenamesNothing) {
    std::ofstream(base("app.mp")) << "old map\n";
    fs::create_directory(base("app.hex"));
    // The map is opened before the hex. Were the outputs renamed one by one without checking
    // first, the old map would be replaced before the directory was met.
    OutputFile map, hex;
    std::fputs("new map\n", map.open(base("app").c_str(), "mp", "w"));
    std::fputs("new hex\n", hex.open(base("app").c_str(), "hex", "w"));
    set_message_source("blink.o");
    reader.line_number = 8;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(commit_outputs());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "!ERROR cannot create '" + base("app.hex") + "': Is a directory\n");
    EXPECT_EQ(entries(), (std::vector<std::string>{"app.hex", "app.mp"}));
    EXPECT_EQ(contents(base("app.mp")), "old map\n");
}

// Staging names are short, so a final name of the longest length the system
// takes can be staged beside it.
TEST_F(Diag, LongestFinalNameCanBeStaged) {
    // The limit depends on the file system, so it is asked for this directory. With a limit of 255
    // the stem gets 251 characters and ".hex" fills the rest.
    long name_max = pathconf(dir.c_str(), _PC_NAME_MAX);
    ASSERT_GT(name_max, 4);
    std::string stem(static_cast<std::size_t>(name_max) - 4, 'n');  // + ".hex"
    OutputFile out;
    std::fputs("data\n", out.open(base(stem.c_str()).c_str(), "hex", "w"));
    EXPECT_TRUE(commit_outputs());
    EXPECT_EQ(contents(base((stem + ".hex").c_str())), "data\n");
}

}  // namespace
