// How the linker fails when it must: the internal-failure report and
// allocation that cannot fail.

#include "util/failures.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/fatal.h"

#ifndef QLINK_SUPPORT_CONTACT
#define QLINK_SUPPORT_CONTACT "the qlink issue tracker"
#endif

UtilState util_state;

const char* const support_contact = QLINK_SUPPORT_CONTACT;

void internal_check_failed(const char* condition, const char* module, int line) {
    // Only the file name: the build directory means nothing to the reader.
    const char* slash = std::strrchr(module, '/');
    std::fprintf(stderr,
                 "!X The compiler has failed an internal consistency check. This may be due\n"
                 "  to incorrect input or an internal error. Please report the information\n"
                 "  %s at %s(%d) to %s\n",
                 condition, slash ? slash + 1 : module, line, support_contact);
    fatal_exit(1);
}

void* alloc_or_die(std::size_t size) {
    void* block = std::calloc(1, size ? size : 1);
    if (!block) {
        std::fprintf(stderr, "%s: out of memory\n", util_state.program_name.c_str());
        fatal_exit(1);
    }
    return block;
}
