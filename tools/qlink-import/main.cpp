// qlink-import: GNU AVR objects and archives to qlink objects and libraries.
//
//   qlink-import [-o OUT] [-k] [-q] [-g] FILE...
//
// One ELF object gives one module in qlink's text object format; an ar
// archive, or several inputs, give one qlink library archive (each module
// between ".start" and ".end" lines). Without -o the result goes to the
// standard output. A refused input writes nothing and the status is 1; with
// -k a refused archive member is reported and left out, and the others are
// written. The output file is written under a temporary name and renamed, so
// a failed run never leaves a partial file; the temporary file is removed on
// every exit, signals included, and a write that fails (a closed pipe, the
// file-size limit) is an error with status 1. An output that is one of the
// inputs (the same file under any name) is refused before anything is read.
// With -g the DWARF line tables, functions and variables become the module's
// d lines.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "converter.h"
#include "elf_reader.h"
#include "util/temp_files.h"

namespace {

const char* const usage_text =
    "usage: qlink-import [-o OUT] [-k] [-q] [-g] FILE...\n"
    "  FILE   a GNU AVR relocatable object (.o) or an ar archive of them (.a)\n"
    "  -o     output file (default: standard output)\n"
    "  -k     keep going: leave refused archive members out instead of failing\n"
    "  -q     do not print warnings about dropped sections\n"
    "  -g     write the DWARF debug information as d lines (source files, functions, lines, variables)\n";

struct Options {
    std::string output;
    bool keep_going = false;
    bool quiet = false;
    qimport::ConvertOptions convert;
    std::vector<std::string> inputs;
};

// Reads a whole input; on failure `why` says what went wrong (a directory,
// for one, opens but cannot be read).
bool read_file(const std::string& name, std::vector<uint8_t>& out, std::string& why) {
    std::FILE* f = std::fopen(name.c_str(), "rb");
    if (!f) {
        why = std::strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(f);
        why = "is a directory";
        return false;
    }
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    bool ok = !std::ferror(f);
    if (!ok) why = std::strerror(errno);
    std::fclose(f);
    return ok;
}

// Names from a damaged file may hold any byte; messages show them escaped.
std::string printable(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return out;
}

void report(const std::string& where, const std::string& what) {
    std::cerr << "qlink-import: " << printable(where) << ": " << printable(what) << "\n";
}

std::string reason(int error) { return std::strerror(error); }

// Writes all of text to fd; false with errno set on failure.
bool write_all(int fd, const std::string& text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// Writes through a temporary file in the same directory, then renames it.
bool write_output(const std::string& name, const std::string& text) {
    if (name.empty()) {
        std::fflush(stdout);
        if (!write_all(STDOUT_FILENO, text)) {
            report("standard output", "cannot write: " + reason(errno));
            return false;
        }
        return true;
    }
    // A device or pipe (say /dev/null) is written in place: renaming a file
    // over it would replace the device node itself.
    struct stat st;
    if (stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        report(name, "cannot write: " + reason(EISDIR));
        return false;
    }
    if (stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        int fd = open(name.c_str(), O_WRONLY);
        bool ok = fd >= 0 && write_all(fd, text);
        int error = errno;
        if (fd >= 0 && close(fd) != 0 && ok) {
            ok = false;
            error = errno;
        }
        if (!ok) report(name, "cannot write: " + reason(error));
        return ok;
    }
    std::string dir = ".";
    size_t slash = name.find_last_of('/');
    if (slash != std::string::npos) dir = slash == 0 ? "/" : name.substr(0, slash);
    std::string path = dir + "/.qlink-import-XXXXXX";
    int handle = -1;
    int fd = create_temp_file(path, handle);
    if (fd < 0) {
        report(name, "cannot create a temporary file: " + reason(errno));
        return false;
    }
    auto give_up = [&](const std::string& what) {
        report(name, what + reason(errno));
        unlink(path.c_str());
        forget_temp_file(handle);
        return false;
    };
    // mkstemp creates the file for its owner only; give it the usual mode.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    if (!write_all(fd, text)) {
        int error = errno;
        close(fd);
        errno = error;
        return give_up("write failed: ");
    }
    if (close(fd) != 0) return give_up("cannot write: ");
    EndingSignalsBlocked blocked;
    if (std::rename(path.c_str(), name.c_str()) != 0) return give_up("cannot write: ");
    forget_temp_file(handle);
    return true;
}

// The output must not be one of the inputs, under whatever name: it would be
// replaced by its own conversion.
bool output_is_an_input(const Options& opt) {
    struct stat out;
    if (opt.output.empty() || stat(opt.output.c_str(), &out) != 0) return false;
    for (const std::string& input : opt.inputs) {
        struct stat in;
        if (stat(input.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
            report(opt.output, "is also the input '" + input + "'; nothing written");
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    install_cleanup_handlers();
    Options opt;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-o") {
            if (i + 1 >= argc) {
                std::cerr << usage_text;
                return 1;
            }
            opt.output = argv[++i];
        } else if (a.rfind("-o", 0) == 0 && a.size() > 2) {
            opt.output = a.substr(2);
        } else if (a == "-k") {
            opt.keep_going = true;
        } else if (a == "-q") {
            opt.quiet = true;
        } else if (a == "-g") {
            opt.convert.debug_lines = true;
        } else if (a == "-h" || a == "--help") {
            std::cout << usage_text;
            return 0;
        } else if (!a.empty() && a[0] == '-') {
            std::cerr << usage_text;
            return 1;
        } else {
            opt.inputs.push_back(a);
        }
    }
    if (opt.inputs.empty()) {
        std::cerr << usage_text;
        return 1;
    }
    if (output_is_an_input(opt)) return 1;

    // Keep every input's bytes alive: the reader hands out views into them.
    std::vector<std::vector<uint8_t>> contents(opt.inputs.size());
    bool as_library = opt.inputs.size() > 1;
    for (size_t i = 0; i < opt.inputs.size(); ++i) {
        std::string why;
        if (!read_file(opt.inputs[i], contents[i], why)) {
            report(opt.inputs[i], "cannot read: " + why);
            return 1;
        }
        if (qimport::is_archive(contents[i])) as_library = true;
    }

    std::string text;
    bool failed = false;
    for (size_t i = 0; i < opt.inputs.size(); ++i) {
        const std::string& name = opt.inputs[i];
        std::vector<qimport::ArchiveMember> members;
        bool archive = qimport::is_archive(contents[i]);
        if (archive) {
            try {
                members = qimport::read_archive(contents[i]);
            } catch (const qimport::ImportError& e) {
                report(name, e.what());
                return 1;
            }
        } else {
            members.push_back({name, contents[i]});
        }
        size_t converted = 0, refused = 0;
        for (const auto& m : members) {
            std::string where = archive ? name + "(" + m.name + ")" : name;
            try {
                qimport::ConvertResult r =
                    qimport::convert_object(m.bytes, qimport::module_name_for(m.name), opt.convert);
                if (!opt.quiet)
                    for (const auto& w : r.warnings) report(where, "warning: " + w);
                if (as_library) text += ".start\n" + r.text + ".end\n";
                else text += r.text;
                ++converted;
            } catch (const qimport::ImportError& e) {
                report(where, e.what());
                ++refused;
                if (!(archive && opt.keep_going)) failed = true;
            }
        }
        if (archive)
            std::cerr << "qlink-import: " << name << ": " << converted << " modules converted, " << refused
                      << " refused\n";
    }
    if (failed) return 1;
    // A warning nobody could read (the error stream a closed pipe) fails the
    // run before the output is written, like any other failure.
    std::cerr.flush();
    if (!std::cerr) return 1;
    return write_output(opt.output, text) ? 0 : 1;
}
