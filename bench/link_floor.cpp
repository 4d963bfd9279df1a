// The floor of the link benchmark: the least work any link of the same files does.
//
// It reads every input to the end, as cat does, and writes each output with the
// given number of bytes, all in one process, so that the floor also pays one
// process start like the linkers it is compared with and nothing else.
//
//   link_floor OUT=SIZE ... -- IN ...

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t BUFFER_SIZE = 128 * 1024;

bool read_all(const char* path, std::vector<char>& buffer) {
    int fd = open(path, O_RDONLY);
    if (fd < 0) return false;
    ssize_t got;
    while ((got = read(fd, buffer.data(), buffer.size())) > 0) {
    }
    close(fd);
    return got == 0;
}

bool write_size(const std::string& path, unsigned long long size, const std::vector<char>& zeros) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    while (size > 0) {
        std::size_t chunk = size < zeros.size() ? static_cast<std::size_t>(size) : zeros.size();
        ssize_t put = write(fd, zeros.data(), chunk);
        if (put <= 0) {
            close(fd);
            return false;
        }
        size -= static_cast<unsigned long long>(put);
    }
    return close(fd) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::pair<std::string, unsigned long long>> outputs;
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        const char* eq = std::strrchr(argv[i], '=');
        char* end = nullptr;
        unsigned long long size = eq ? std::strtoull(eq + 1, &end, 10) : 0;
        if (!eq || eq == argv[i] || end == eq + 1 || *end != '\0') {
            std::fprintf(stderr, "link_floor: bad output '%s' (OUT=SIZE expected)\n", argv[i]);
            return 2;
        }
        outputs.emplace_back(std::string(argv[i], static_cast<std::size_t>(eq - argv[i])), size);
    }
    if (i == argc) {
        std::fprintf(stderr, "usage: link_floor OUT=SIZE ... -- IN ...\n");
        return 2;
    }
    std::vector<char> buffer(BUFFER_SIZE);
    for (++i; i < argc; ++i) {
        if (!read_all(argv[i], buffer)) {
            std::fprintf(stderr, "link_floor: cannot read %s: %s\n", argv[i], std::strerror(errno));
            return 1;
        }
    }
    std::fill(buffer.begin(), buffer.end(), 0);
    for (const auto& [path, size] : outputs) {
        if (!write_size(path, size, buffer)) {
            std::fprintf(stderr, "link_floor: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
            return 1;
        }
    }
    return 0;
}
