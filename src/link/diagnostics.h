#pragma once
#ifndef QLINK_LAYER_LINK
#error "a header of the link core, included from a layer below it"
#endif
// Diagnostics of the link.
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

// The same in the "!ERROR " form whatever the message source, for errors that
// belong to no input (an output that cannot be written); the source is kept.
void emit_unlabeled_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Replaces the source shown in front of errors; nullptr clears it.
void set_message_source(const char* source);
