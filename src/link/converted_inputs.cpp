// Inputs that arrive as GNU ELF, converted once and then read as text.

#include "link/converted_inputs.h"

#include <cstring>
#include <optional>

#include "link/diagnostics.h"
#include "link/input_files.h"

// Recognises ELF objects and ar archives by their leading bytes and swaps the caller's buffer for
// the converter's text, passing on the converter's messages before its verdict is looked at, so a
// refused input is still explained.
ConvertedInputs converted_inputs;

namespace {

constexpr uint8_t ELF_MAGIC[4] = {0x7F, 'E', 'L', 'F'};
constexpr char ARCHIVE_MAGIC[8] = {'!', '<', 'a', 'r', 'c', 'h', '>', '\n'};

// Prints what the converter said, outside any input's line context.
void report(const ConvertedText& converted) {
    // Kept as a copy and put back below, so that later diagnostics name the caller's input again.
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

bool convert_if_elf(const InputFile* entry, std::string& bytes, bool as_library) {
    const auto* raw = reinterpret_cast<const uint8_t*>(bytes.data());
    // True here means only that the link may go on with bytes as they are, not that anything was
    // converted.
    if (!converted_inputs.converter || !is_convertible(raw, bytes.size())) return true;
    // The span points into bytes itself, so bytes must stay untouched until the converter has
    // returned.
    ConvertedText converted = converted_inputs.converter(entry->name, std::span(raw, bytes.size()), as_library);
    report(converted);
    if (converted.failed) return false;
    bytes = std::move(converted.text);
    return true;
}
