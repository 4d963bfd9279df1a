#pragma once
// Intel HEX reading for the simulator runner.
//
// A HEX file is a list of text records, each ":" + hex byte pairs (length,
// 16-bit offset, type, data, checksum). Data above 64 KiB needs an address
// record in force: the linker writes extended *segment* records (type 02,
// paragraph x 16), the GNU tools write extended *linear* records (type 04,
// upper 16 bits); both are accepted. Anything the reader does not understand
// is refused with the file name and line, because a runner that guesses would
// hide a broken output file behind a "wrong behaviour" failure; so are two
// records that write the same byte, whatever their data.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace qlink_run {

// A memory image built from HEX records: bytes no record wrote keep `erased`.
struct MemoryImage {
    std::vector<std::uint8_t> bytes;
    std::vector<bool> written;
    std::uint32_t highest_end = 0;  // one past the highest written address
};

// The message already names the file and, where there is one, the line.
struct HexError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads `path` into an image of `capacity` bytes filled with `erased`.
// A record that reaches beyond `capacity` is an error (`what` names the memory).
MemoryImage read_intel_hex(const std::string& path, std::uint32_t capacity, std::uint8_t erased,
                           const std::string& what);

// The same, over text already in memory (`name` is used in messages).
MemoryImage parse_intel_hex(const std::string& text, const std::string& name, std::uint32_t capacity,
                            std::uint8_t erased, const std::string& what);

}  // namespace qlink_run
