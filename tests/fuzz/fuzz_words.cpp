// Fuzz target: the word list with response files and the options. The input
// is split at lines "%%": the command words (one per line), the value of
// ZRXAVR_LINKER_OPTS (unset when empty) and the contents of the response
// files "r1", "r2" and "r3", which the words may name ("@r1", "@-r2", "@ r3").

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "fuzz_support.h"
#include "util/fatal.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::enter_work_directory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::vector<std::string> parts = fuzz::split(data, size, "\n%%\n");
    std::vector<std::string> words{"qlink"};
    {
        const std::string& first = parts[0];
        std::size_t start = 0;
        while (start <= first.size() && words.size() < 64) {
            std::size_t end = first.find('\n', start);
            if (end == std::string::npos) end = first.size();
            words.push_back(first.substr(start, end - start).c_str());  // argv words end at a NUL
            start = end + 1;
        }
    }
    if (parts.size() > 1 && !parts[1].empty()) setenv("ZRXAVR_LINKER_OPTS", parts[1].c_str(), 1);
    else unsetenv("ZRXAVR_LINKER_OPTS");
    for (int i = 1; i <= 3; ++i) {
        std::string name = "r" + std::to_string(i);
        fuzz::write_file(name, static_cast<std::size_t>(i + 1) < parts.size() ? parts[i + 1] : std::string());
    }
    fuzz::reset_linker();
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    try {
        command_line.words = expand_arguments(static_cast<int>(argv.size()), argv.data());
        parse_options(command_line.words);
        add_default_files();
    } catch (const FatalExit&) {
    }
    fuzz::reset_linker();
    return 0;
}
