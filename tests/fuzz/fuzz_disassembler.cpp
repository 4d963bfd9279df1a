// Fuzz target: the disassembler over a random code image. The first byte
// chooses the number of vector words, wrap-around, a code space above 128 KiB,
// the listing and two-word calls; the rest is the code,
// split into vectors and text as the compressor splits a linked program.
// Every fourth word address counts as a symbol of the text area, and no
// deferred jumps are known.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "compress/compressor.h"
#include "compress/disassembler.h"
#include "fuzz_support.h"
#include "link/settings.h"
#include "util/fatal.h"

namespace {

bool every_fourth_word(uint32_t word_address, bool* from_library) {
    if (from_library) *from_library = (word_address & 8) != 0;
    return (word_address & 3) == 0;
}

int32_t no_deferred_jump(uint32_t) { return -1; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::enter_work_directory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const uint8_t options = data[0];
    std::vector<uint8_t> bytes(data + 1, data + size);
    const uint32_t words = static_cast<uint32_t>(bytes.size() / 2);
    const uint32_t vector_words = std::min<uint32_t>(words, (options & 0x0F) * 2u);
    fuzz::reset_linker();
    settings.wrap_size = (options & 0x10) ? 8192 : 0;
    settings.flash_end = (options & 0x20) ? 0x3FFFF : 0xFFFF;
    compressor.call_width = (options & 0x80) ? 2 : 1;
    disasm.text_symbol_at = every_fourth_word;
    disasm.branch_target_at = no_deferred_jump;
    try {
        CodeSegment vectors, text;
        init_segment(vectors, vector_words, 0, CodeWords::view(bytes.data(), vector_words));
        init_segment(text, words - vector_words, vector_words,
                     CodeWords::view(bytes.data() + 2 * vector_words, words - vector_words));
        disasm_segment(text, (options & 0x40) ? "out.dis" : nullptr);
        disasm_vectors(vectors, text);
    } catch (const FatalExit&) {
    }
    fuzz::reset_linker();
    return 0;
}
