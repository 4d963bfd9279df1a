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

// Prints the "!X" internal-failure text and ends the link with status 1.
[[noreturn]] void internal_check_failed(const char* condition, const char* module, int line);

// Checks a consistency condition; the text of the condition is what the report shows.
#define QLINK_CHECK(cond) ((cond) ? (void)0 : internal_check_failed(#cond, __FILE__, __LINE__))

// Zero-filled block; "out of memory" ends the link.
void* alloc_or_die(std::size_t size);

// "main.s" + ".o" -> "main.o"; "main" + ".o" -> "main.o". The result is only
// valid until the next call (one process-wide buffer, as callers expect).
const char* replace_extension(const char* name, const char* extension);
