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

// Every signal whose default action ends the process (SIGKILL and SIGSTOP
// cannot be caught), and the real-time ones, which end it too.
const int fixed_ending_signals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE, SIGUSR1, SIGSEGV,
    SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS, SIGXFSZ,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGIO
    SIGIO,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};
constexpr int FIXED_COUNT = sizeof fixed_ending_signals / sizeof fixed_ending_signals[0];
constexpr int MAX_ENDING = FIXED_COUNT + 64;

int all_ending[MAX_ENDING];
int all_ending_count = 0;

void collect_ending_signals() {
    if (all_ending_count) return;
    for (int sig : fixed_ending_signals) all_ending[all_ending_count++] = sig;
#ifdef SIGRTMIN
    for (int sig = SIGRTMIN; sig <= SIGRTMAX && all_ending_count < MAX_ENDING; ++sig)
        all_ending[all_ending_count++] = sig;
#endif
}

// Raised by a fault of the program itself; holding one back is undefined.
bool raised_by_fault(int sig) {
    return sig == SIGILL || sig == SIGTRAP || sig == SIGABRT || sig == SIGBUS || sig == SIGFPE || sig == SIGSEGV ||
           sig == SIGSYS;
}

// A failed write is reported by the program, not by ending it.
bool reported_as_write_error(int sig) { return sig == SIGPIPE || sig == SIGXFSZ; }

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

const int* ending_signals(int* count) {
    collect_ending_signals();
    *count = all_ending_count;
    return all_ending;
}

EndingSignalsBlocked::EndingSignalsBlocked() {
    collect_ending_signals();
    sigset_t ending;
    sigemptyset(&ending);
    for (int i = 0; i < all_ending_count; ++i)
        if (!raised_by_fault(all_ending[i])) sigaddset(&ending, all_ending[i]);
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
    collect_ending_signals();
    for (int i = 0; i < all_ending_count; ++i) {
        const int sig = all_ending[i];
        struct sigaction current {};
        if (sigaction(sig, nullptr, &current) != 0) continue;
        if ((current.sa_flags & SA_SIGINFO) || current.sa_handler != SIG_DFL) continue;
        struct sigaction action {};
        action.sa_handler = reported_as_write_error(sig) ? SIG_IGN : on_signal;
        sigemptyset(&action.sa_mask);
        sigaction(sig, &action, nullptr);
    }
}
