#pragma once
// Shared pieces of the fuzz targets: a private working directory, quiet
// standard streams and a clean link state before every input.
//
// A target runs thousands of inputs in one process, so each one starts from
// a state as fresh as a new process would see, and writes its files in a
// directory of its own (several targets may run side by side).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

// Creates the target's working directory under TMPDIR (or /tmp) and makes it
// the current directory; it is removed when the process ends. Points the
// standard streams the linker prints on at /dev/null: the sanitizers and
// libFuzzer write straight to the error descriptor, so their reports stay.
void enter_work_directory();

// Writes a file of the working directory.
void write_file(const std::string& name, const uint8_t* data, std::size_t size);
void write_file(const std::string& name, const std::string& text);

// Clears every process-wide state of the linker.
void reset_linker();

// Splits data at every occurrence of separator.
std::vector<std::string> split(const uint8_t* data, std::size_t size, const std::string& separator);

// Runs the qlink command in-process with these words (the first is the
// program name); returns its exit status.
int run_qlink(const std::vector<std::string>& words);

}  // namespace fuzz
