#pragma once
// Shared helpers of the container tests: a clean arena state per test, a
// stream that collects what is printed into it, and the check that a call ends
// the process with a given status.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "util/arena.h"
#include "util/fatal.h"

// Every test starts and ends with an empty free-chunk list and zero counters.
class ArenaStateTest : public ::testing::Test {
protected:
    void SetUp() override { arena_reset_state(); }
    void TearDown() override { arena_reset_state(); }
};

// A FILE* whose contents can be read back as a string.
class CapturedStream {
public:
    CapturedStream() : file_(open_memstream(&data_, &size_)) {}
    ~CapturedStream() {
        if (file_) std::fclose(file_);
        std::free(data_);
    }
    CapturedStream(const CapturedStream&) = delete;
    CapturedStream& operator=(const CapturedStream&) = delete;
    FILE* file() { return file_; }
    std::string text() {
        std::fflush(file_);
        return std::string(data_, size_);
    }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    FILE* file_;
};

// Runs body, expects it to end the process with status, returns its standard error.
inline std::string expect_fatal(int status, const std::function<void()>& body) {
    ::testing::internal::CaptureStderr();
    int seen = 0;
    bool ended = false;
    try {
        body();
    } catch (const FatalExit& exit) {
        ended = true;
        seen = exit.status;
    }
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ended) << "the call returned normally";
    if (ended) {
        EXPECT_EQ(seen, status);
    }
    return err;
}
