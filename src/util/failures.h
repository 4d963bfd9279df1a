#pragma once
// How the linker fails when it must: the internal-failure report with the
// failed condition, and allocation that cannot fail.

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
