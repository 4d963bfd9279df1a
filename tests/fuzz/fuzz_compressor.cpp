// Fuzz target: the Code Compressor over a random code image, linked
// in-process with -O. The first byte chooses the vector entry (bit 0: a JMP,
// so calls are two words; else an RJMP), wrap-around (bit 1) and the
// listings (bit 2); the rest is the code of the area "text", which a module
// with the symbols the compressor needs places behind the vector.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_support.h"

namespace {

constexpr std::size_t MAX_CODE = 8192;
constexpr std::size_t BYTES_PER_LINE = 14;  // a T line holds 16 values, two of them its address

std::string hex_byte(unsigned value) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X", value & 0xFF);
    return text;
}

std::string module_for(const uint8_t* code, std::size_t size, bool long_vector) {
    const unsigned vector_size = long_vector ? 4 : 2;
    std::string m = "XL\nH 3 areas 3 global symbols\nM fuzz\n";
    m += "A vector size " + hex_byte(vector_size) + " flags 0\n";
    char line[64];
    std::snprintf(line, sizeof line, "A text size %zX flags 0\n", size);
    m += line;
    m += "S __text_start Def0000\nS main Def0000\nA func_lit size 0 flags 0\nS __func_lit_start Def0000\n";
    // The vector jumps to the first word of the text, right behind it.
    m += long_vector ? "T 00 00 0C 94 02 00\nR 00 00 00 00\n" : "T 00 00 00 C0\nR 00 00 00 00\n";
    for (std::size_t at = 0; at < size; at += BYTES_PER_LINE) {
        m += "T " + hex_byte(unsigned(at)) + " " + hex_byte(unsigned(at >> 8));
        for (std::size_t i = at; i < size && i < at + BYTES_PER_LINE; ++i) m += " " + hex_byte(code[i]);
        m += "\nR 00 00 01 00\n";
    }
    return m;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::enter_work_directory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const uint8_t options = data[0];
    std::size_t code = std::min(size - 1, MAX_CODE) & ~std::size_t{1};
    fuzz::write_file("in.o", module_for(data + 1, code, (options & 1) != 0));
    std::vector<std::string> words{"qlink", "-R", "-O", "-fintelhex", "-o", "out"};
    if (options & 2) words.push_back("-W");
    if (options & 4) words.push_back("-D");
    words.push_back("in.o");
    fuzz::run_qlink(words);
    return 0;
}
