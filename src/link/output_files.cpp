// Files the link opens by name, and its staged outputs.
//
// Outputs are staged under temporary names and renamed into place only at the
// end of a successful link.

#include "link/output_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "link/diagnostics.h"
#include "util/fatal.h"
#include "util/temp_files.h"

LinkOutputs outputs;

std::string compose_file_name(const char* base, const char* extension) {
    std::string name = base;
    if (extension) {
        name += '.';
        name += extension;
    }
    return name;
}

namespace {

[[noreturn]] void cannot_open(const char* mode, const std::string& name) {
    emit_error("cannot %s '%s'", mode[0] == 'w' ? "create" : "open", name.c_str());
    fatal_exit(1);
}

OutputFile* pending_outputs = nullptr;  // most recent first

void unlink_pending(OutputFile*& list, OutputFile* file) {
    for (OutputFile** p = &list; *p; p = &(*p)->next_) {
        if (*p == file) {
            *p = file->next_;
            return;
        }
    }
}

mode_t creation_mode() {
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

FILE* open_with_extension(const char* base, const char* extension, const char* mode) {
    std::string name = compose_file_name(base, extension);
    FILE* stream = std::fopen(name.c_str(), mode);
    if (!stream) cannot_open(mode, name);
    return stream;
}

OutputFile::~OutputFile() { discard(); }

FILE* OutputFile::open(const char* base, const char* extension, const char* mode) {
    discard();
    final_name_ = compose_file_name(base, extension);
    temp_name_ = final_name_ + ".XXXXXX";
    int fd = create_temp_file(temp_name_, temp_handle_);
    if (fd < 0) cannot_open(mode, final_name_);
    pending_ = true;
    next_ = pending_outputs;
    pending_outputs = this;
    // mkstemp makes the file private; the output gets the usual permissions.
    fchmod(fd, creation_mode());
    stream_ = fdopen(fd, "w");
    if (!stream_) {
        ::close(fd);
        discard();
        cannot_open(mode, final_name_);
    }
    return stream_;
}

void OutputFile::close() {
    if (!stream_) return;
    bool failed = std::ferror(stream_) != 0;
    failed |= std::fclose(stream_) != 0;
    stream_ = nullptr;
    if (failed) emit_error("cannot write '%s'", final_name_.c_str());
}

bool OutputFile::commit() {
    if (!pending_) return true;
    int before = diagnostics.error_count;
    close();
    bool ok = diagnostics.error_count == before;
    if (ok && std::rename(temp_name_.c_str(), final_name_.c_str()) != 0) {
        emit_error("cannot create '%s'", final_name_.c_str());
        ok = false;
    }
    if (!ok) {
        discard();
        return false;
    }
    forget_temp_file(temp_handle_);
    temp_handle_ = -1;
    pending_ = false;
    unlink_pending(pending_outputs, this);
    return true;
}

void OutputFile::discard() {
    if (stream_) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    if (pending_) {
        unlink(temp_name_.c_str());
        forget_temp_file(temp_handle_);
        temp_handle_ = -1;
        pending_ = false;
        unlink_pending(pending_outputs, this);
    }
}

bool commit_outputs() {
    // Oldest first, so outputs appear in the order they were opened.
    std::vector<OutputFile*> order;
    for (OutputFile* p = pending_outputs; p; p = p->next_) order.push_back(p);
    // Close everything first: one output that cannot be written keeps all of
    // them from appearing.
    int before = diagnostics.error_count;
    for (OutputFile* p : order) p->close();
    if (diagnostics.error_count != before) {
        discard_outputs();
        return false;
    }
    bool ok = true;
    for (auto it = order.rbegin(); it != order.rend(); ++it) ok &= (*it)->commit();
    return ok;
}

void discard_outputs() {
    while (pending_outputs) pending_outputs->discard();
}
