// Support services: extensions, allocation, the internal-failure report and
// the temporary-file registry.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "util/failures.h"
#include "util/fatal.h"
#include "util/file_names.h"
#include "util/temp_files.h"

namespace {

// Checks the support routines by their visible effects: returned strings, captured stderr, files
// left on disk and the way a child process ends. The cleanup tests share one process-wide registry
// and work on real files in /tmp. Those that end in a signal run in a forked child, so the parent
// survives to read the wait status and look at the disk.
TEST(ReplaceExtension, Table) {
    const struct {
        const char* name;
        const char* ext;
        const char* result;
    } cases[] = {
        {"main.s", ".o", "main.o"},
        {"main", ".o", "main.o"},
        {"a.b.c", ".x", "a.b.x"},
        {"../dir/main", ".o", "../dir/main.o"},
        {"./main.s", ".o", "./main.o"},
        {"dir.d/file", ".lst", "dir.d/file.lst"},
        {"", ".o", ".o"},
        {".hidden", ".o", ".o"},
    };
    for (const auto& c : cases) EXPECT_STREQ(replace_extension(c.name, c.ext), c.result) << c.name;
}

TEST(AllocOrDie, ZeroFilled) {
    auto* p = static_cast<unsigned char*>(alloc_or_die(64));
    for (int i = 0; i < 64; i++) EXPECT_EQ(p[i], 0);
    free(p);
}

TEST(InternalCheck, ReportText) {
    testing::internal::CaptureStderr();
    try {
        internal_check_failed("rp", "/some/build/src/link/symbols.cpp", 42);
        FAIL() << "returned";
    } catch (const FatalExit& e) {
        EXPECT_EQ(e.status, 1);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("!X The compiler has failed an internal consistency check. This may be due\n"
                          "  to incorrect input or an internal error. Please report the information\n"
                          "  rp at symbols.cpp(42) to ") +
                  support_contact + "\n");
}

TEST(InternalCheck, MacroPassesTheConditionText) {
    testing::internal::CaptureStderr();
    int answer = 41;
    EXPECT_THROW(QLINK_CHECK(answer == 42), FatalExit);
    std::string err = testing::internal::GetCapturedStderr();
    // The match stops at the parenthesis, so edits that move the check to another line do not
    // break the test.
    EXPECT_NE(err.find("answer == 42 at util_test.cpp("), std::string::npos) << err;
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string make_temp() {
    char name[] = "/tmp/qlink-cleanup-XXXXXX";
    // mkstemp writes the chosen name over the Xs, so the template must be a writable array. It
    // also creates the file, which the tests rely on.
    int fd = mkstemp(name);
    close(fd);
    return name;
}

TEST(Cleanup, RemovesRegisteredFilesOnly) {
    std::string a = make_temp(), b = make_temp(), c = make_temp();
    register_temp_file(a);
    int hb = register_temp_file(b);
    forget_temp_file(hb);
    remove_temp_files();
    EXPECT_FALSE(exists(a));
    EXPECT_TRUE(exists(b));
    EXPECT_TRUE(exists(c));
    unlink(b.c_str());
    unlink(c.c_str());
}

TEST(Cleanup, SlotsAreReused) {
    // At most one path is registered at a time here, so 5000 rounds need a single slot as long as
    // forgetting frees it.
    for (int i = 0; i < 5000; i++) forget_temp_file(register_temp_file("/nonexistent/x"));
}

TEST(Cleanup, SignalRemovesFiles) {
    std::string a = make_temp();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        install_cleanup_handlers();
        register_temp_file(a);
        raise(SIGTERM);
        _exit(0);  // not reached
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Cleaning up and then calling exit would fail here: the process must still die of SIGTERM
    // itself.
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_FALSE(exists(a));
}

// A signal that arrives while a temporary file is being made waits until the
// file is registered, and then removes it.
TEST(Cleanup, SignalDuringCreationRemovesTheNewFile) {
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(pipe_fds[0]);
        install_cleanup_handlers();
        std::string name = "/tmp/qlink-created-XXXXXX";
        int handle = -1;
        {
            EndingSignalsBlocked blocked;
            raise(SIGTERM);  // held back
            if (create_temp_file(name, handle) < 0) _exit(2);
            // The final name exists only in the child's memory after the fork, so it goes to the
            // parent through the pipe.
            if (write(pipe_fds[1], name.c_str(), name.size()) < 0) _exit(3);
        }
        _exit(0);  // not reached: the signal is delivered above
    }
    // While the parent held this write end open, a child that died without writing would leave the
    // read below waiting forever.
    close(pipe_fds[1]);
    char name[64] = {};
    // Reading one byte less than the zeroed buffer keeps the name terminated.
    ssize_t got = read(pipe_fds[0], name, sizeof name - 1);
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_GT(got, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_FALSE(exists(name));
}

TEST(Cleanup, CreationFailureRegistersNothing) {
    std::string name = "/nonexistent-dir/qlink-XXXXXX";
    int handle = -1;
    EXPECT_EQ(create_temp_file(name, handle), -1);
    EXPECT_EQ(handle, -1);
}

}  // namespace
