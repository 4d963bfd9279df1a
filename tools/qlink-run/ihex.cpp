// Intel HEX reading for the simulator runner: see ihex.h for the record kinds.

#include "ihex.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace qlink_run {
namespace {

// Turns Intel HEX text into a memory image of fixed size, or throws HexError at the first problem.
// read_intel_hex loads a file into a string and passes it to parse_intel_hex, which decodes each
// line, checks its length and checksum, then acts on its type. Data records land at the current
// base plus their offset and address records replace that base, so the order of records matters.
enum : int {
    REC_DATA = 0x00,
    REC_EOF = 0x01,
    REC_EXT_SEGMENT = 0x02,
    REC_START_SEGMENT = 0x03,
    REC_EXT_LINEAR = 0x04,
    REC_START_LINEAR = 0x05,
};

// Returns -1 for a character that is no hex digit, so the caller must test the result before
// combining two digits into a byte.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string hex32(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", v);
    return buf;
}

}  // namespace

MemoryImage parse_intel_hex(const std::string& text, const std::string& name, std::uint32_t capacity,
                            std::uint8_t erased, const std::string& what) {
    MemoryImage image;
    image.bytes.assign(capacity, erased);
    image.written.assign(capacity, false);

    // The line that wrote each byte, for the message when a later record writes it again.
    std::vector<unsigned> written_by(capacity, 0);

    std::istringstream in(text);
    std::string line;
    unsigned line_no = 0;
    std::uint32_t base = 0;
    bool seen_eof = false;
    // Throws, so the code after a failed check never runs; later steps index rec and data relying
    // on the checks before them. line_no is captured by reference and gives the line current at
    // the call.
    auto fail = [&](const std::string& message) -> void {
        throw HexError(name + ":" + std::to_string(line_no) + ": " + message);
    };

    while (std::getline(in, line)) {
        ++line_no;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
        // Blank lines still count in line_no and are allowed even after the end-of-file record.
        if (line.empty()) continue;
        if (seen_eof) fail("record after the end-of-file record");
        if (line[0] != ':') fail("record does not start with ':'");
        if ((line.size() - 1) % 2 != 0) fail("odd number of hex digits");

        std::vector<std::uint8_t> rec;
        rec.reserve((line.size() - 1) / 2);
        for (std::size_t i = 1; i + 1 < line.size(); i += 2) {
            int hi = hex_digit(line[i]);
            int lo = hex_digit(line[i + 1]);
            if (hi < 0 || lo < 0) fail("invalid hex digit");
            rec.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
        }
        // Five bytes are the least a record can have: length, two offset bytes, type and checksum.
        // This makes rec[0] to rec[3] valid below.
        if (rec.size() < 5) fail("record too short");
        std::size_t count = rec[0];
        if (rec.size() != count + 5)
            fail("record length " + std::to_string(count) + " does not match its " + std::to_string(rec.size() - 5) +
                 " data bytes");
        // The checksum byte brings the sum of the whole record to 0 modulo 256: 02 00 00 04 00 01
        // F9 adds up to 0x100, whose low byte is 0.
        unsigned sum = 0;
        for (std::uint8_t b : rec) sum += b;
        if ((sum & 0xFF) != 0) fail("checksum mismatch");

        std::uint32_t offset = (std::uint32_t{rec[1]} << 8) | rec[2];
        int type = rec[3];
        const std::uint8_t* data = rec.data() + 4;
        switch (type) {
            case REC_DATA:
                for (std::size_t i = 0; i < count; ++i) {
                    // The offset wraps inside the 64 KiB window the address record opened.
                    std::uint32_t addr = base + ((offset + i) & 0xFFFF);
                    // Must come before the three arrays are indexed, as each holds exactly
                    // capacity entries.
                    if (addr >= capacity)
                        fail("address " + hex32(addr) + " is beyond the " + what + " (" + std::to_string(capacity) +
                             " bytes)");
                    // Two records for one byte mean a broken writer, even with the same data: never pick one.
                    if (image.written[addr])
                        fail("address " + hex32(addr) + " was already written by line " +
                             std::to_string(written_by[addr]));
                    image.bytes[addr] = data[i];
                    image.written[addr] = true;
                    written_by[addr] = line_no;
                    // Records may come in any address order, so this keeps the maximum. It stays 0
                    // when no data byte was written, which simulate() uses to refuse an empty
                    // program.
                    if (addr + 1 > image.highest_end) image.highest_end = addr + 1;
                }
                break;
            case REC_EOF:
                if (count != 0) fail("end-of-file record with data");
                seen_eof = true;
                break;
            case REC_EXT_SEGMENT:
                if (count != 2) fail("extended segment address record needs 2 data bytes");
                // Data bytes 10 00 give 0x1000 << 4 = 0x10000. The base holds until another
                // address record of either kind replaces it.
                base = ((std::uint32_t{data[0]} << 8) | data[1]) << 4;
                break;
            case REC_EXT_LINEAR:
                if (count != 2) fail("extended linear address record needs 2 data bytes");
                // Data bytes 00 01 give 1 << 16 = 0x10000.
                base = ((std::uint32_t{data[0]} << 8) | data[1]) << 16;
                break;
            case REC_START_SEGMENT:
            case REC_START_LINEAR:
                if (count != 4) fail("start address record needs 4 data bytes");
                break;  // the device always starts at its reset vector
            default: fail("unknown record type " + std::to_string(type));
        }
    }
    if (!seen_eof) {
        ++line_no;
        fail("missing end-of-file record (truncated file?)");
    }
    return image;
}

MemoryImage read_intel_hex(const std::string& path, std::uint32_t capacity, std::uint8_t erased,
                           const std::string& what) {
    std::error_code ec;
    // With the error code overload a missing path does not throw here; it falls through to the
    // open below, which reports it.
    if (std::filesystem::is_directory(path, ec)) throw HexError(path + ": is a directory");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw HexError(path + ": cannot open: " + std::strerror(errno));
    std::ostringstream text;
    // Inserting an empty buffer would set the fail bit on text, so an empty file skips the copy
    // and is refused by the parser for its missing end-of-file record.
    if (in.peek() != std::ifstream::traits_type::eof()) text << in.rdbuf();
    if (in.bad()) throw HexError(path + ": read error");
    return parse_intel_hex(text.str(), path, capacity, erased, what);
}

}  // namespace qlink_run
