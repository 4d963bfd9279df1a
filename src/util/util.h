#pragma once
// Small services shared by every module: the command-line word table and
// response files, allocation that cannot fail, the internal-failure report and
// file-name extensions.

#include <cstddef>
#include <string>

struct UtilState {
    std::string program_name;  // first command-line word, for "out of memory"
};
extern UtilState util_state;

// Where internal failures are to be reported (a build setting).
extern const char* const support_contact;

// Prints the "!X" internal-failure text and ends the link with status 1.
[[noreturn]] void internal_check_failed(const char* condition, const char* module, int line);

// Checks a consistency condition; the text of the condition is what the report shows.
#define QLINK_CHECK(cond) ((cond) ? (void)0 : internal_check_failed(#cond, __FILE__, __LINE__))

// Zero-filled block; "out of memory" ends the link.
void* alloc_or_die(std::size_t size);

// "main.s" + ".o" -> "main.o"; "main" + ".o" -> "main.o". Only the last path
// component is searched for the ".", so "../x/main" + ".o" is "../x/main.o".
// The result is only valid until the next call (one process-wide buffer).
const char* replace_extension(const char* name, const char* extension);

// Position of the extension's "." in the last path component, or npos.
std::size_t extension_dot(const std::string& name);
