// Fuzz target: the simulator runner's Intel HEX reader. The first byte
// chooses the capacity of the memory the records are read into.

#include <cstddef>
#include <cstdint>
#include <string>

#include "ihex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static const uint32_t capacities[] = {0, 0x100, 0x2000, 0x10000, 0x20000, 0x40000};
    const uint32_t capacity = capacities[data[0] % 6];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        qlink_run::parse_intel_hex(text, "fuzz.hex", capacity, 0xFF, "flash");
    } catch (const qlink_run::HexError&) {
    }
    return 0;
}
