// Removal of temporary files on every exit path, signals included.
//
// The registry is a fixed table of C strings so that the signal handler can
// walk it without allocating or taking a lock. A slot is filled completely
// before the count that makes it visible is raised.

#include "util/temp_files.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/fatal.h"

namespace {

constexpr int MAX_TEMP_FILES = 256;
constexpr std::size_t MAX_TEMP_PATH = 4096;

struct Slot {
    volatile std::sig_atomic_t active;
    char path[MAX_TEMP_PATH];
};

Slot slots[MAX_TEMP_FILES];
volatile std::sig_atomic_t slot_count = 0;

void remove_all() {
    for (int i = 0; i < slot_count; i++) {
        if (slots[i].active) {
            slots[i].active = 0;
            unlink(slots[i].path);
        }
    }
}

extern "C" void on_signal(int sig) {
    remove_all();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

}  // namespace

int register_temp_file(const std::string& path) {
    // Reuse a free slot first, so a long-running test process never runs out.
    int handle = 0;
    while (handle < slot_count && slots[handle].active) handle++;
    if (handle >= MAX_TEMP_FILES || path.size() >= MAX_TEMP_PATH) {
        std::fprintf(stderr, "cannot keep track of temporary file '%s'\n", path.c_str());
        fatal_exit(1);
    }
    std::memcpy(slots[handle].path, path.c_str(), path.size() + 1);
    slots[handle].active = 1;
    if (handle == slot_count) slot_count = handle + 1;
    return handle;
}

EndingSignalsBlocked::EndingSignalsBlocked() {
    sigset_t ending;
    sigemptyset(&ending);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ending, sig);
    sigprocmask(SIG_BLOCK, &ending, &previous_);
}

EndingSignalsBlocked::~EndingSignalsBlocked() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

int create_temp_file(std::string& path_template, int& handle) {
    EndingSignalsBlocked blocked;
    int fd = mkstemp(path_template.data());
    if (fd < 0) return -1;
    try {
        handle = register_temp_file(path_template);
    } catch (...) {
        ::close(fd);
        unlink(path_template.c_str());
        throw;
    }
    return fd;
}

void forget_temp_file(int handle) {
    if (handle >= 0 && handle < slot_count) slots[handle].active = 0;
}

void remove_temp_files() { remove_all(); }

void install_cleanup_handlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    std::atexit(remove_all);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action {};
        action.sa_handler = on_signal;
        sigemptyset(&action.sa_mask);
        sigaction(sig, &action, nullptr);
    }
}
