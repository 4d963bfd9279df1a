// Where this qlink's device files are.
//
// The folder is found from the running program's own path rather than from
// a path fixed at build time: an installation may be made into any prefix
// (cmake --install --prefix, a package), and the program still finds the
// device files installed beside it. Only the build tree's own qlink uses the
// build's folder, so an installed qlink never reads a build tree.

#include "driver/device_folder.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "util/failures.h"

namespace fs = std::filesystem;

namespace {

// The running program: the kernel's link to it, else the name it was started
// under, taken as a path or looked up in PATH as the shell did.
fs::path program_path() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && !self.empty()) return self;
    const std::string& name = util_state.program_name;
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) return fs::absolute(name, ec);
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    for (std::size_t start = 0; start <= dirs.size();) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        fs::path candidate = fs::path(dirs.substr(start, end - start).empty() ? "." : dirs.substr(start, end - start));
        candidate /= name;
        if (fs::is_regular_file(candidate, ec)) return fs::absolute(candidate, ec);
        start = end + 1;
    }
    return {};
}

bool exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

std::string base_name(const std::string& name) {
    const std::size_t slash = name.find_last_of('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

bool ends_with(const std::string& text, const std::string& ending) {
    return text.size() > ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

// A name with a folder that looks like a device file: it ends with ".rsp",
// and either this qlink has a device file of that name or the name's folder
// is called "devices" (an old build tree's avr/devices, say).
void report_device_file_path(FILE* out, const std::string& name, const std::string& folder) {
    if (folder.empty() || !ends_with(name, ".rsp") || !exists(folder)) return;
    const std::string base = base_name(name);
    const std::string parent = name.substr(0, name.size() - base.size() - 1);
    const bool in_devices_folder = base_name(parent) == "devices";
    const std::string candidate = folder + "/" + base;
    if (exists(candidate)) {
        std::fprintf(out, "the device files of this qlink are in %s; this one is %s\n", folder.c_str(),
                     candidate.c_str());
    } else if (in_devices_folder) {
        std::fprintf(out, "the device files of this qlink are in %s (one <mcu>.rsp per device); it has no %s\n",
                     folder.c_str(), base.c_str());
    }
}

}  // namespace

std::string device_folder() {
    const fs::path program = program_path();
    if (program.empty()) return {};
    std::error_code ec;
    fs::path dir = fs::weakly_canonical(program, ec).parent_path();
    if (ec) dir = program.parent_path();
#if defined(QLINK_BUILD_PROGRAM_DIR) && defined(QLINK_BUILD_DEVICE_DIR)
    if (fs::equivalent(dir, QLINK_BUILD_PROGRAM_DIR, ec)) return QLINK_BUILD_DEVICE_DIR;
#endif
#ifdef QLINK_INSTALLED_DEVICE_DIR
    return (dir / QLINK_INSTALLED_DEVICE_DIR).lexically_normal().string();
#else
    return {};
#endif
}

std::string device_file_candidate(const std::string& name, const std::string& folder) {
    if (folder.empty() || name.empty() || name.find('/') != std::string::npos) return {};
    return folder + "/" + name;
}

void report_missing_response_file(FILE* out, const std::string& name, const std::string& folder) {
    if (name.find('/') != std::string::npos) {
        report_device_file_path(out, name, folder);
    } else if (folder.empty()) {
        std::fputs("not in the current folder; where this qlink's device files are is unknown\n", out);
    } else if (!exists(folder)) {
        std::fprintf(out, "not in the current folder; this qlink has no device files (no folder %s)\n", folder.c_str());
    } else {
        std::fprintf(out,
                     "not in the current folder, nor among the device files of this qlink in %s "
                     "(one <mcu>.rsp per device)\n",
                     folder.c_str());
    }
}
