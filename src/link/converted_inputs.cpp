// Inputs that arrive as GNU ELF, converted once and then read as text.
//
// Whether an input needs converting is decided by its first bytes, so a text
// input is never read whole here: one character tells most of them apart (no
// text module begins with the ELF magic's first byte, and only a "!" line
// begins like an archive), and the stream goes on from where it was.

#include "link/converted_inputs.h"

#include <cstring>
#include <optional>

#include "link/diagnostics.h"
#include "link/input_files.h"

ConvertedInputs converted_inputs;

namespace {

constexpr uint8_t ELF_MAGIC[4] = {0x7F, 'E', 'L', 'F'};
constexpr char ARCHIVE_MAGIC[8] = {'!', '<', 'a', 'r', 'c', 'h', '>', '\n'};

FILE* stream_over(std::string& text) {
    // Read only: fmemopen does not write through a stream opened with "r".
    return fmemopen(text.data(), text.size(), "r");
}

void read_rest(FILE* f, std::vector<uint8_t>& bytes) {
    uint8_t buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
}

// Prints what the converter said, outside any input's line context.
void report(const ConvertedText& converted) {
    const std::optional<std::string> source = diagnostics.message_source;
    set_message_source(nullptr);
    for (const ConversionMessage& m : converted.messages) {
        if (m.warning) std::fprintf(stderr, "!W warning: %s: %s\n", m.where.c_str(), m.what.c_str());
        else emit_error("%s: %s", m.where.c_str(), m.what.c_str());
    }
    diagnostics.message_source = source;
}

}  // namespace

bool is_convertible(const uint8_t* bytes, std::size_t count) {
    return (count >= sizeof ELF_MAGIC && std::memcmp(bytes, ELF_MAGIC, sizeof ELF_MAGIC) == 0) ||
           (count >= sizeof ARCHIVE_MAGIC && std::memcmp(bytes, ARCHIVE_MAGIC, sizeof ARCHIVE_MAGIC) == 0);
}

FILE* converted_stream_of(const InputFile* entry) {
    auto found = converted_inputs.texts.find(entry);
    return found == converted_inputs.texts.end() ? nullptr : stream_over(found->second);
}

FILE* text_stream_of(const InputFile* entry, FILE* opened, bool as_library) {
    if (!converted_inputs.converter) return opened;
    const int first = getc_unlocked(opened);
    if (first != ELF_MAGIC[0] && first != ARCHIVE_MAGIC[0]) {
        if (first != EOF) ungetc(first, opened);
        return opened;
    }
    std::vector<uint8_t> bytes{static_cast<uint8_t>(first)};
    for (int c; bytes.size() < sizeof ARCHIVE_MAGIC && (c = getc_unlocked(opened)) != EOF;)
        bytes.push_back(static_cast<uint8_t>(c));
    if (!is_convertible(bytes.data(), bytes.size())) {
        // A text that happens to begin with "!" or the magic's first byte.
        if (std::fseek(opened, 0, SEEK_SET) == 0) return opened;
        // Not seekable (a pipe): what was read is served from memory.
        read_rest(opened, bytes);
        std::fclose(opened);
        std::string& replay = converted_inputs.replays[entry];
        replay.assign(bytes.begin(), bytes.end());
        return stream_over(replay);
    }
    read_rest(opened, bytes);
    const bool unreadable = std::ferror(opened) != 0;
    std::fclose(opened);
    if (unreadable) {
        emit_error("can't read file '%s'", entry->name.c_str());
        return nullptr;
    }
    ConvertedText converted = converted_inputs.converter(entry->name, bytes, as_library);
    report(converted);
    if (converted.failed) return nullptr;
    std::string& text = converted_inputs.texts[entry];
    text = std::move(converted.text);
    return stream_over(text);
}
