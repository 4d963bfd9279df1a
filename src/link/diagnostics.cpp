// The error reporter of the link.
//
// Errors carry the file and line of the input being read (the message source,
// kept until the next file or label replaces it) so that an integrated
// environment can jump to them.

#include "link/diagnostics.h"

#include <cstdarg>

#include "link/line_reader.h"

Diagnostics diagnostics;

void emit_error(const char* format, ...) {
    if (diagnostics.message_source)
        std::fprintf(stderr, "!E %s(%d): ", diagnostics.message_source->c_str(), reader.line_number);
    else std::fputs("!ERROR ", stderr);
    diagnostics.error_count++;
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

void emit_unlabeled_error(const char* format, ...) {
    std::fputs("!ERROR ", stderr);
    diagnostics.error_count++;
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

void set_message_source(const char* source) {
    if (source) diagnostics.message_source = source;
    else diagnostics.message_source.reset();
}
