#pragma once
// Files that must not outlive the link: self-deleting response files ("@-")
// while they are read, the temporary file of extracted library modules and
// the temporary names of outputs not yet committed. They are removed on every
// way out of the process that can run code: the orderly end of main, a fatal
// exit, std::exit, and every signal whose default action ends the process
// (the handler only calls unlink, which is async-signal-safe, on names stored
// in advance, and then ends the process by the same signal). SIGPIPE and
// SIGXFSZ are ignored instead, so that a write to a closed pipe or past the
// file-size limit fails with an error the program reports.

#include <signal.h>

#include <string>

// Marks a file for removal at process end. Returns a handle for forget_temp_file.
int register_temp_file(const std::string& path);

// Creates a unique file from a mkstemp template (which receives the name) and
// registers it, with the ending signals held back in between so that no
// signal can leave the file behind unregistered. Returns the open
// descriptor, or -1 (errno set) when the file cannot be created.
int create_temp_file(std::string& path_template, int& handle);

// Holds back the signals sent to end the process (all that are handled,
// except those a fault raises) while it lives; a signal that arrives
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
// A signal the process was started with ignored stays ignored, and one that
// already has a handler (a sanitizer's, a fuzzer's) keeps it.
void install_cleanup_handlers();

// The signals whose default action ends the process, for tests and tools.
const int* ending_signals(int* count);
