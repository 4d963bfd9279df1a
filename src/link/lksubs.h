#pragma once
// Diagnostics and file services of the link.
//
// Every error goes to standard error as one line with a "!" tag: "!E file(line): "
// while an input is being read (message_source set), "!ERROR " otherwise. Errors
// are counted; the driver ends the link with status 1 when any was counted.

#include <cstdio>
#include <optional>
#include <string>

struct Diagnostics {
    int error_count = 0;
    std::optional<std::string> message_source;  // none: "!ERROR " form
};

extern Diagnostics diagnostics;

// Formatted, counted error; never ends the process by itself.
void emit_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Replaces the source shown in front of errors; nullptr clears it.
void set_message_source(const char* source);

// Opens base + "." + extension (or base alone when extension is null); an open
// failure is reported as "cannot create/open '...'" and ends the link.
FILE* open_with_extension(const char* base, const char* extension, const char* mode);
