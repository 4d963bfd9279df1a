// The text of every input, read once: whole streams in large reads, lines
// found with memchr.

#include "link/input_texts.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "link/converted_inputs.h"

InputTexts input_texts;

namespace {

constexpr std::size_t READ_CHUNK = std::size_t{256} * 1024;

}  // namespace

namespace {

// size: the stream's size when it is a regular file, else 0.
bool read_stream_of_size(FILE* stream, std::size_t size, std::string& bytes) {
    bytes.clear();
    // Read straight into the text, without the stream's own buffer.
    std::setvbuf(stream, nullptr, _IONBF, 0);
    // One byte beyond a regular file's size: the read that finds the end
    // needs no larger buffer.
    if (size > 0) bytes.reserve(size + 1);
    // The size is only a hint (a pipe has none, a file may grow): reading
    // goes on to the end of the stream.
    for (;;) {
        const std::size_t have = bytes.size();
        if (bytes.capacity() == have) bytes.reserve(std::max(2 * bytes.capacity(), have + READ_CHUNK));
        const std::size_t room = bytes.capacity() - have;
        bytes.resize(have + room);
        const std::size_t n = std::fread(bytes.data() + have, 1, room, stream);
        bytes.resize(have + n);
        if (n < room) break;
    }
    return std::ferror(stream) == 0;
}

// The size of a regular file (0 for anything else) and whether it is one.
std::size_t regular_size(FILE* stream, bool& regular) {
    struct stat st {};
    regular = fstat(fileno(stream), &st) == 0 && S_ISREG(st.st_mode);
    return regular && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
}

}  // namespace

bool read_stream(FILE* stream, std::string& bytes) {
    bool regular = false;
    const std::size_t size = regular_size(stream, regular);
    return read_stream_of_size(stream, size, bytes);
}

const InputText* cached_input_text(const InputFile* entry) {
    auto found = input_texts.texts.find(entry);
    return found == input_texts.texts.end() ? nullptr : &found->second;
}

const InputText* load_input_text(const InputFile* entry, FILE* opened, bool as_library) {
    bool regular = false;
    const std::size_t size = regular_size(opened, regular);
    InputText text;
    text.read_failed = !read_stream_of_size(opened, size, text.bytes);
    std::fclose(opened);
    if (!text.read_failed && !convert_if_elf(entry, text.bytes, as_library)) return nullptr;
    InputText& kept = regular || as_library ? input_texts.texts[entry] : input_texts.passing;
    kept = std::move(text);
    return &kept;
}

const InputText* keep_input_text(const InputFile* entry, std::string bytes) {
    InputText& kept = input_texts.texts[entry];
    kept.bytes = std::move(bytes);
    kept.read_failed = false;
    return &kept;
}

void release_input_text(const InputFile* entry) { input_texts.texts.erase(entry); }

void release_input_texts() { input_texts.texts.clear(); }

bool TextLines::next(std::string_view& line, bool& ended) {
    if (at_ >= text_.size()) return false;
    const char* start = text_.data() + at_;
    const std::size_t rest = text_.size() - at_;
    const void* newline = std::memchr(start, '\n', rest);
    if (newline) {
        const auto length = static_cast<std::size_t>(static_cast<const char*>(newline) - start);
        line = std::string_view(start, length);
        ended = true;
        at_ += length + 1;
    } else {
        line = std::string_view(start, rest);
        ended = false;
        at_ = text_.size();
    }
    return true;
}
