#pragma once
// Files that must not outlive the link: self-deleting response files ("@-"),
// the temporary file of extracted library modules and the temporary names of
// outputs not yet committed. They are removed on every way out of the
// process: the orderly end of main, a fatal exit, std::exit, and SIGINT,
// SIGTERM or SIGHUP (the signal handler only calls unlink, which is
// async-signal-safe, on names stored in advance).

#include <string>

// Marks a file for removal at process end. Returns a handle for forget_temp_file.
int register_temp_file(const std::string& path);

// The file was renamed or already removed: it is no longer ours to delete.
void forget_temp_file(int handle);

// Removes every registered file now (main calls this on its way out).
void remove_temp_files();

// Installs the signal handlers and an exit handler; harmless to call twice.
void install_cleanup_handlers();
