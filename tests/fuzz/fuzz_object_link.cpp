// Fuzz target: one object module linked in-process, both passes and the
// writers. The first byte chooses options (compression, debug level, fill,
// wrap-around, diagnostics, output formats); the rest is the module.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::enter_work_directory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const uint8_t options = data[0];
    fuzz::write_file("in.o", data + 1, size - 1);
    std::vector<std::string> words{"qlink", "-R", "-o", "out"};
    if (options & 0x01) words.push_back("-O");
    if (options & 0x02) words.push_back("-g");
    if (options & 0x04) words.push_back("-F0x00");
    if (options & 0x08) words.push_back("-W");
    if (options & 0x10) words.push_back("-D");
    if (options & 0x20) words.push_back("-fintelhex");
    if (options & 0x40) words.push_back("-S2");
    words.push_back("in.o");
    fuzz::run_qlink(words);
    return 0;
}
