// Fuzz target: a library archive. The input is the archive; a fixed module
// refers to the first names the archive's S lines define, so that the search
// extracts modules and the passes read them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"

namespace {

// The names of the first few S lines that do not look like references.
std::vector<std::string> defined_names(const std::string& text) {
    std::vector<std::string> names;
    std::size_t at = 0;
    while (names.size() < 4 && (at = text.find("\nS ", at)) != std::string::npos) {
        at += 3;
        std::size_t end = text.find_first_of(" \t\r\n", at);
        if (end == std::string::npos || end == at) continue;
        if (text.compare(end, 2, " R") == 0) continue;
        names.push_back(text.substr(at, end - at));
    }
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::enter_work_directory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string archive(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> names = defined_names(archive);
    std::string main = "XL\nH 1 areas " + std::to_string(names.size() + 1) +
                       " global symbols\nM main\nA text size 2 flags 0\nS _main Def0000\n";
    for (const std::string& n : names) main += "S " + n + " Ref0000\n";
    main += "T 00 00 08 95\nR 00 00 00 00\n";
    fuzz::write_file("main.o", main);
    fuzz::write_file("lib.a", data, size);
    fuzz::run_qlink({"qlink", "-R", "-o", "out", "main.o", "lib.a"});
    return 0;
}
