// The inputs' texts: whole files read at every size around the read sizes,
// pipes and directories; lines at every kind of end.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "link/input_texts.h"

namespace {

class InputTextFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qlink-texts-XXXXXX";
        // mkdtemp puts the real name in place of the X characters, so the template is an array and
        // not a pointer to a literal.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
    std::string write(const std::string& name, const std::string& bytes) {
        std::string path = dir_ + "/" + name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is handed out.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::string dir_;
};

// Reads the file at path whole; false after a read error.
bool read_file(const std::string& path, std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "rb");
    // An EXPECT is used because the ASSERT macros return without a value and do not compile in a
    // function that returns bool. The next line does the leaving.
    EXPECT_NE(f, nullptr) << path;
    if (!f) return false;
    const bool ok = read_stream(f, bytes);
    // The stream belongs to the caller: read_stream does not close it, whether it succeeds or
    // fails.
    std::fclose(f);
    return ok;
}

// Newlines come every 251 bytes and letters repeat every 23. Neither period divides a power of
// two, so a block of 4096 bytes that is lost, doubled or swapped changes the text.
std::string pattern(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(i % 251 == 0 ? '\n' : 'a' + i % 23);
    return text;
}

TEST_F(InputTextFiles, WholeFilesOfEverySizeAroundTheReads) {
    // The sizes lie one below, at and one above 4096 and 262144, where a read may end exactly with
    // the file. An empty file must succeed with an empty string, and the last size is 1 MiB plus
    // 3.
    for (std::size_t size : {0ul, 1ul, 4095ul, 4096ul, 4097ul, 262143ul, 262144ul, 262145ul, 1048579ul}) {
        const std::string text = pattern(size);
        std::string read;
        ASSERT_TRUE(read_file(write("f.o", text), read)) << size;
        EXPECT_EQ(read, text) << size;
    }
}

TEST_F(InputTextFiles, DirectoriesAndPipes) {
    std::string read = "old";
    EXPECT_FALSE(read_file(dir_, read));  // opens, but cannot be read
    // The old contents are cleared even though the read failed, so a caller does not see stale
    // text.
    EXPECT_EQ(read, "");
    // A pipe has no size to go by; what its writer sends in pieces is read whole.
    const std::string fifo = dir_ + "/pipe.o";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string text = pattern(300000);
    // Opening a FIFO blocks until the other end is opened as well, so the writer needs its own
    // thread. It sends four pieces of 70000 bytes and a last one of 20000, as substr stops at the
    // end of the text.
    std::thread writer([&] {
        std::ofstream out(fifo, std::ios::binary);
        for (std::size_t at = 0; at < text.size(); at += 70000) {
            out << text.substr(at, 70000);
            out.flush();
        }
    });
    // An ASSERT here could return before the join, and destroying a joinable thread ends the
    // program.
    EXPECT_TRUE(read_file(fifo, read));
    writer.join();
    EXPECT_EQ(read, text);
}

// The flag ended tells "a" from "a\n", whose text is the same. The comparison lets whole vectors
// be checked with EXPECT_EQ.
struct Line {
    std::string text;
    bool ended;
    bool operator==(const Line& o) const { return text == o.text && ended == o.ended; }
};

std::vector<Line> lines_of(const std::string& text) {
    std::vector<Line> lines;
    TextLines reader(text);
    std::string_view line;
    bool ended = false;
    while (reader.next(line, ended)) lines.push_back({std::string(line), ended});
    // Whatever the last line looks like, the offset must end up at the size of the text, with no
    // byte left over.
    EXPECT_EQ(reader.offset(), text.size());
    return lines;
}

// A final newline ends its line and does not open another empty one: "\n\n" is two lines, and an
// empty text has none.
TEST(TextLines, LinesEndAtNewlinesAndTheLastMayHaveNone) {
    using V = std::vector<Line>;
    EXPECT_EQ(lines_of(""), V{});
    EXPECT_EQ(lines_of("a"), (V{{"a", false}}));
    EXPECT_EQ(lines_of("a\n"), (V{{"a", true}}));
    EXPECT_EQ(lines_of("a\nb"), (V{{"a", true}, {"b", false}}));
    EXPECT_EQ(lines_of("\n\n"), (V{{"", true}, {"", true}}));
    EXPECT_EQ(lines_of("a\r\n"), (V{{"a\r", true}}));  // the readers drop the carriage return
    // The length 5 is given because the constructor would otherwise stop at the zero byte, which
    // for the reader is ordinary text.
    EXPECT_EQ(lines_of(std::string("x\0y\nz", 5)), (V{{std::string("x\0y", 3), true}, {"z", false}}));
    const std::string long_line(1 << 20, 'L');
    EXPECT_EQ(lines_of(long_line + "\nT"), (V{{long_line, true}, {"T", false}}));
}

TEST(TextLines, OffsetsAndSeeking) {
    const std::string text = ".start\nH 1\n.end\n";
    TextLines reader(text);
    std::string_view line;
    bool ended = false;
    ASSERT_TRUE(reader.next(line, ended));
    // After a line is read, the offset points at the start of the next one: ".start" and its
    // newline make 7. That value can be kept and passed to seek later.
    const std::size_t module = reader.offset();
    EXPECT_EQ(module, 7u);
    ASSERT_TRUE(reader.next(line, ended));
    ASSERT_TRUE(reader.next(line, ended));
    EXPECT_FALSE(reader.next(line, ended));
    // Seeking back works even after next has returned false, so reaching the end is not a lasting
    // state.
    reader.seek(module);
    ASSERT_TRUE(reader.next(line, ended));
    EXPECT_EQ(line, "H 1");
    reader.seek(1000);  // past the end: nothing more
    EXPECT_FALSE(reader.next(line, ended));
}

}  // namespace
