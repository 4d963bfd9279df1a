// Shared pieces of the fuzz targets (see fuzz_support.h).

#include "fuzz_support.h"

#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "compress/compressor.h"
#include "compress/disassembler.h"
#include "driver/command_line.h"
#include "driver/driver.h"
#include "link/link_state.h"

namespace fuzz {

namespace {

// Stays empty until enter_work_directory has entered the new directory, so it is both the guard
// against a second setup and the path the exit handler removes.
std::string work_directory;

int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

void remove_work_directory() {
    // FTW_DEPTH hands over a directory after its entries, so that remove() finds it empty;
    // FTW_PHYS reports symbolic links instead of following them out of the tree.
    if (!work_directory.empty()) nftw(work_directory.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace

void enter_work_directory() {
    if (!work_directory.empty()) return;
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp writes the chosen name over the XXXXXX in place, so the string then holds the real
    // path. An empty TMPDIR counts as unset.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qlink-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data()) || chdir(pattern.c_str()) != 0) {
        std::perror("qlink fuzz: work directory");
        std::abort();
    }
    work_directory = pattern;
    std::atexit(remove_work_directory);
    FILE* null = std::fopen("/dev/null", "w");
    if (!null) std::abort();
    stdout = null;
    stderr = null;
}

void write_file(const std::string& name, const uint8_t* data, std::size_t size) {
    FILE* f = std::fopen(name.c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

void write_file(const std::string& name, const std::string& text) {
    write_file(name, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void reset_linker() {
    reset_link_state();
    command_line = CommandLine{};
    compressor = CompressorGlobals{};
    disasm = DisasmState{};
}

std::vector<std::string> split(const uint8_t* data, std::size_t size, const std::string& separator) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t at = text.find(separator, start);
        if (at == std::string::npos) break;
        parts.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
    // The rest is added even when it is empty, so there is always at least one part and a caller
    // can read parts[0] unchecked.
    parts.push_back(text.substr(start));
    return parts;
}

int run_qlink(const std::vector<std::string>& words) {
    reset_linker();
    std::vector<char*> argv;
    // qlink_main takes char*, so it gets copies; the pointers into them hold as long as the vector
    // is not resized. The closing null is not counted, as in a real argv.
    std::vector<std::string> copies = words;
    for (std::string& w : copies) argv.push_back(w.data());
    argv.push_back(nullptr);
    int status = qlink_main(static_cast<int>(copies.size()), argv.data());
    reset_linker();
    return status;
}

}  // namespace fuzz
