#pragma once
// Files that must not outlive the link: self-deleting response files ("@-"),
// the temporary file of extracted library modules and the temporary names of
// outputs not yet committed. They are removed on every way out of the
// process: the orderly end of main, a fatal exit, std::exit, and SIGINT,
// SIGTERM or SIGHUP (the signal handler only calls unlink, which is
// async-signal-safe, on names stored in advance).

#include <signal.h>

#include <string>

// Marks a file for removal at process end. Returns a handle for forget_temp_file.
int register_temp_file(const std::string& path);

// Creates a unique file from a mkstemp template (which receives the name) and
// registers it, with SIGINT, SIGTERM and SIGHUP held back in between so that
// no signal can leave the file behind unregistered. Returns the open
// descriptor, or -1 (errno set) when the file cannot be created.
int create_temp_file(std::string& path_template, int& handle);

// Holds back SIGINT, SIGTERM and SIGHUP while it lives; a signal that arrives
// meanwhile is delivered when it goes away.
class EndingSignalsBlocked {
public:
    EndingSignalsBlocked();
    ~EndingSignalsBlocked();
    EndingSignalsBlocked(const EndingSignalsBlocked&) = delete;
    EndingSignalsBlocked& operator=(const EndingSignalsBlocked&) = delete;

private:
    sigset_t previous_;
};

// The file was renamed or already removed: it is no longer ours to delete.
void forget_temp_file(int handle);

// Removes every registered file now (main calls this on its way out).
void remove_temp_files();

// Installs the signal handlers and an exit handler; harmless to call twice.
void install_cleanup_handlers();
