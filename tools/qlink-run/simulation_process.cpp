// Runs the simulation in a child process: see simulation_process.h.

#include "simulation_process.h"

#include "run_status.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace qlink_run {
namespace {

[[noreturn]] void report_and_exit(int report_fd, int status) {
    unsigned char byte = static_cast<unsigned char>(status);
    // The status goes to the pipe only once everything the child had to say is out.
    std::fflush(nullptr);
    while (write(report_fd, &byte, 1) < 0 && errno == EINTR) {
    }
    // exit, not _exit: a sanitizer's checks at exit still run and may change the status, which the parent notices.
    std::exit(status);
}

std::string how_it_died(int wait_status, int reported) {
    if (WIFSIGNALED(wait_status)) {
        int sig = WTERMSIG(wait_status);
        return "killed by signal " + std::to_string(sig) + " (" + strsignal(sig) + ")";
    }
    if (WIFEXITED(wait_status)) {
        std::string text = "exited with status " + std::to_string(WEXITSTATUS(wait_status));
        return reported < 0 ? text + " without reporting a result"
                            : text + " after reporting status " + std::to_string(reported);
    }
    return "ended in an unknown way (wait status " + std::to_string(wait_status) + ")";
}

}  // namespace

int run_in_child_process(const std::function<int()>& simulate) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "qlink-run: cannot start the simulation: pipe: %s\n", std::strerror(errno));
        return STATUS_SIMULATION_DIED;
    }
    // Whatever stdio holds would otherwise be written twice, once by each process.
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0) {
        std::fprintf(stderr, "qlink-run: cannot start the simulation: fork: %s\n", std::strerror(errno));
        close(report[0]);
        close(report[1]);
        return STATUS_SIMULATION_DIED;
    }
    if (child == 0) {
        close(report[0]);
        report_and_exit(report[1], simulate());
    }
    close(report[1]);
    unsigned char byte = 0;
    ssize_t got;
    while ((got = read(report[0], &byte, 1)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    int wait_status = 0;
    while (waitpid(child, &wait_status, 0) < 0) {
        if (errno != EINTR) {
            std::fprintf(stderr, "qlink-run: cannot wait for the simulation: %s\n", std::strerror(errno));
            return STATUS_SIMULATION_DIED;
        }
    }
    const int reported = got == 1 ? byte : -1;
    if (reported >= 0 && WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == reported) return reported;
    std::fprintf(stderr, "qlink-run: the simulation died: %s\n", how_it_died(wait_status, reported).c_str());
    return STATUS_SIMULATION_DIED;
}

}  // namespace qlink_run
