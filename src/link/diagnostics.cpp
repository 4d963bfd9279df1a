// The error reporter of the link.
//
// Errors carry the file and line of the input being read (the message source,
// kept until the next file or label replaces it) so that an integrated
// environment can jump to them.

#include "link/diagnostics.h"

#include <cstdarg>

#include "link/line_reader.h"

Diagnostics diagnostics;

namespace {
// After the label: the counted message and its line end.
void count_and_print(const char* format, va_list args) {
    diagnostics.error_count++;
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
}
}  // namespace

void emit_error(const char* format, ...) {
    if (diagnostics.message_source)
        std::fprintf(stderr, "!E %s(%d): ", diagnostics.message_source->c_str(), reader.line_number);
    else std::fputs("!ERROR ", stderr);
    va_list args;
    va_start(args, format);
    count_and_print(format, args);
    va_end(args);
}

void emit_unlabeled_error(const char* format, ...) {
    std::fputs("!ERROR ", stderr);
    va_list args;
    va_start(args, format);
    count_and_print(format, args);
    va_end(args);
}

void set_message_source(const char* source) {
    if (source) diagnostics.message_source = source;
    else diagnostics.message_source.reset();
}
