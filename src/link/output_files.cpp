// Files the link opens by name, and its staged outputs.
//
// Outputs are staged under temporary names and renamed into place only at the
// end of a successful link, all of them or none: every target is checked
// before the first rename, the file each rename replaces is kept under a
// second name until the last rename has succeeded, and a failed rename puts
// every earlier output back as it was. The staging names are short, so that
// any final name the system accepts can be staged beside it.

#include "link/output_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

// Outputs belong to no input: their errors never carry an input's label.
[[noreturn]] void cannot_open(const char* mode, const std::string& name) {
    emit_unlabeled_error("cannot %s '%s'", mode[0] == 'w' ? "create" : "open", name.c_str());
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

// A mkstemp template in the directory of `name`.
std::string staging_template(const std::string& name) {
    std::size_t slash = name.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
    return dir + ".qlink-XXXXXX";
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
    temp_name_ = staging_template(final_name_);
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
    // The first failure says why: a full disk, the file-size limit.
    int error = 0;
    if (std::fflush(stream_) != 0) error = errno;
    bool failed = std::ferror(stream_) != 0;
    if (std::fclose(stream_) != 0) {
        failed = true;
        if (!error) error = errno;
    }
    stream_ = nullptr;
    if (!failed) return;
    if (error) emit_unlabeled_error("cannot write '%s': %s", final_name_.c_str(), std::strerror(error));
    else emit_unlabeled_error("cannot write '%s'", final_name_.c_str());
}

bool OutputFile::replaceable() const {
    struct stat st {};
    if (::stat(final_name_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        emit_unlabeled_error("cannot create '%s': %s", final_name_.c_str(), std::strerror(EISDIR));
        return false;
    }
    return true;
}

bool OutputFile::commit() {
    if (!pending_) return true;
    int before = diagnostics.error_count;
    close();
    bool ok = diagnostics.error_count == before;
    if (ok && std::rename(temp_name_.c_str(), final_name_.c_str()) != 0) {
        emit_unlabeled_error("cannot create '%s': %s", final_name_.c_str(), std::strerror(errno));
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

namespace {

// The file a commit replaces, kept under a staging name (a second hard link)
// until every output is in place.
struct Replaced {
    std::string final_name;
    std::string kept_name;  // empty: there was no file, a rollback removes the new one
    int handle = -1;
};

// Keeps a second name for the file at `name`, if there is one. False when
// there is a file but no second name can be made (a file system without
// hard links): the rename then goes ahead without a way back.
bool keep_previous(const std::string& name, Replaced& replaced) {
    replaced.final_name = name;
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0) return true;
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string kept = staging_template(name);
        int handle = -1;
        int fd = create_temp_file(kept, handle);
        if (fd < 0) return false;
        ::close(fd);
        // link() does not replace: the reserved name goes first.
        ::unlink(kept.c_str());
        if (::link(name.c_str(), kept.c_str()) == 0) {
            replaced.kept_name = kept;
            replaced.handle = handle;
            return true;
        }
        forget_temp_file(handle);
        if (errno != EEXIST) return false;
    }
    return false;
}

void roll_back(std::vector<Replaced>& done) {
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
        if (it->kept_name.empty()) {
            ::unlink(it->final_name.c_str());
        } else {
            std::rename(it->kept_name.c_str(), it->final_name.c_str());
            forget_temp_file(it->handle);
        }
    }
    done.clear();
}

void drop_kept(std::vector<Replaced>& done) {
    for (Replaced& r : done) {
        if (r.kept_name.empty()) continue;
        ::unlink(r.kept_name.c_str());
        forget_temp_file(r.handle);
    }
}

}  // namespace

bool prepare_outputs() {
    // Close everything first: one output that cannot be written keeps all of
    // them from appearing; so does a target that cannot be replaced.
    int before = diagnostics.error_count;
    std::vector<OutputFile*> order;
    for (OutputFile* p = pending_outputs; p; p = p->next_) order.push_back(p);
    for (auto it = order.rbegin(); it != order.rend(); ++it) (*it)->close();
    if (diagnostics.error_count == before)
        for (auto it = order.rbegin(); it != order.rend(); ++it)
            if (!(*it)->replaceable()) break;
    if (diagnostics.error_count != before) {
        discard_outputs();
        return false;
    }
    return true;
}

bool commit_outputs() {
    if (!prepare_outputs()) return false;
    // Oldest first, so outputs appear in the order they were opened.
    std::vector<OutputFile*> order;
    for (OutputFile* p = pending_outputs; p; p = p->next_) order.push_back(p);
    std::vector<OutputFile*> oldest_first(order.rbegin(), order.rend());
    // A signal meanwhile would leave some outputs replaced and others not.
    EndingSignalsBlocked blocked;
    std::vector<Replaced> done;
    for (OutputFile* p : oldest_first) {
        Replaced replaced;
        keep_previous(p->name(), replaced);
        if (!p->commit()) {
            if (!replaced.kept_name.empty()) {
                ::unlink(replaced.kept_name.c_str());
                forget_temp_file(replaced.handle);
            }
            roll_back(done);
            discard_outputs();
            return false;
        }
        done.push_back(replaced);
    }
    drop_kept(done);
    return true;
}

void discard_outputs() {
    while (pending_outputs) pending_outputs->discard();
}
