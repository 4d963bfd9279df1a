// Intel HEX records: the code image and the EEPROM lines.
//
// A record is ":" length, 16-bit offset (high byte first), type, data and a
// checksum, all as upper-case hex pairs. Only the 16-bit offset travels in a data
// record, so code above 64 KiB is preceded by an extended segment address record
// (type 02) giving the paragraph of the 64 KiB block. EEPROM records are written
// straight from the relocated text line, one record per line, in module order.

#include "link/intel_hex.h"

#include <cstring>

#include "link/diagnostics.h"
#include "link/load_image.h"
#include "link/output_files.h"
#include "link/relocate.h"
#include "link/settings.h"
#include "util/failures.h"

HexOutput hex_output;

namespace {
constexpr uint32_t RECORD_BYTES = 20;
constexpr uint32_t HEX_REACH = 0x100000;  // paragraph 0xFFFF + 64 KiB
constexpr const char* END_RECORD = ":00000001FF\n";

// The two upper-case digits of every byte value, so that a record is formed
// with table look-ups instead of one formatted print per byte.
struct HexPairs {
    char digits[256][2];
};
constexpr HexPairs make_hex_pairs() {
    HexPairs t{};
    const char* hex = "0123456789ABCDEF";
    for (int b = 0; b < 256; ++b) {
        t.digits[b][0] = hex[b >> 4];
        t.digits[b][1] = hex[b & 0xF];
    }
    return t;
}
constexpr HexPairs HEX_PAIRS = make_hex_pairs();

// Records are formed in a buffer and handed to the stream in large writes.
class RecordBuffer {
public:
    explicit RecordBuffer(FILE* out) : out_(out) {}
    RecordBuffer(const RecordBuffer&) = delete;
    RecordBuffer& operator=(const RecordBuffer&) = delete;
    ~RecordBuffer() { flush(); }

    // Room for one more record of any kind.
    void reserve_record() {
        if (sizeof text_ - used_ < MAX_RECORD) flush();
    }
    void put_byte(uint32_t b) {
        const char* pair = HEX_PAIRS.digits[b & 0xFF];
        text_[used_++] = pair[0];
        text_[used_++] = pair[1];
    }
    void put_char(char c) { text_[used_++] = c; }
    void put_text(const char* t) {
        while (*t) text_[used_++] = *t++;
    }
    void flush() {
        if (used_ > 0) std::fwrite(text_, 1, used_, out_);
        used_ = 0;
    }

private:
    // ":", length, offset, type, up to RT_MAX data bytes or RECORD_BYTES, checksum, newline.
    static constexpr std::size_t MAX_RECORD = 1 + 2 * (4 + (RT_MAX > RECORD_BYTES ? RT_MAX : RECORD_BYTES) + 1) + 1;
    FILE* out_;
    std::size_t used_ = 0;
    char text_[16384];
};

// ":02000002%4X%02X\n" with the paragraph of base.
void write_segment_record(uint32_t base, RecordBuffer& records) {
    const uint32_t s = base / 16;
    records.reserve_record();
    char paragraph[16];
    std::snprintf(paragraph, sizeof paragraph, "%4X", s);
    records.put_text(":02000002");
    records.put_text(paragraph);
    records.put_byte((0u - (4 + s / 256)) & 0xFF);
    records.put_char('\n');
}
}  // namespace

void write_hex_run(uint32_t addr, const uint8_t* bytes, uint32_t count, FILE* out) {
    // A paragraph above 0xFFFF cannot be written; AVR code never reaches 1 MiB.
    QLINK_CHECK(count == 0 || uint64_t{addr} + count <= HEX_REACH);
    RecordBuffer records(out);
    uint32_t base = addr & ~0xFFFFu;
    if (base != 0) write_segment_record(base, records);
    while (count > 0) {
        uint32_t n = count < RECORD_BYTES ? count : RECORD_BYTES;
        bool ends_block = false;
        if (((addr + n) & ~0xFFFFu) != base) {
            n = 0x10000 - (addr & 0xFFFF);
            ends_block = true;
        }
        records.reserve_record();
        records.put_char(':');
        records.put_byte(n);
        records.put_byte(addr >> 8);
        records.put_byte(addr);
        records.put_byte(0);
        uint32_t sum = n + ((addr >> 8) & 0xFF) + (addr & 0xFF);
        for (uint32_t i = 0; i < n; ++i) {
            records.put_byte(bytes[i]);
            sum += bytes[i];
        }
        records.put_byte(0u - sum);
        records.put_char('\n');
        bytes += n;
        count -= n;
        addr += n;
        if (ends_block && count > 0) {
            QLINK_CHECK((addr & 0xffff) == 0);
            base = addr;
            write_segment_record(base, records);
        }
    }
}

void write_image_records(FILE* out) {
    const LoadImage* image = find_load_image(0);
    const uint32_t end = settings.flash_end < image->size ? settings.flash_end : image->size;
    const uint32_t limit = end < HEX_REACH ? end : HEX_REACH;
    if (settings.fill_requested) {
        write_hex_run(0, image->data.data(), limit, out);
    } else {
        // The used flags are 0 or 1: runs are found with memchr, not a test
        // per byte of a code space that is mostly empty.
        const uint8_t* used = image->used.data();
        uint32_t i = 0;
        while (i < limit) {
            const void* first = std::memchr(used + i, 1, limit - i);
            if (!first) break;
            i = static_cast<uint32_t>(static_cast<const uint8_t*>(first) - used);
            const void* gap = std::memchr(used + i, 0, limit - i);
            const uint32_t j = gap ? static_cast<uint32_t>(static_cast<const uint8_t*>(gap) - used) : limit;
            write_hex_run(i, &image->data[i], j - i, out);
            i = j + 1;
        }
    }
    // Bytes the records do not carry: past 1 MiB, where segment records end
    // (AVR flash never gets there, but a base definition can), and stored ones
    // at or above flash_end, where the dump ends. Leaving them out silently
    // would pass a program with missing bytes off as linked.
    for (uint32_t a = limit; a < image->size; ++a) {
        if (a < end && (settings.fill_requested || image->used[a])) {
            emit_error("code address %#x is beyond the reach of Intel HEX records", a);
            break;
        }
        if (a >= end && image->used[a]) {
            emit_error("code address %#x is past the end of the code space (%#x)", a, settings.flash_end);
            break;
        }
    }
    std::fputs(END_RECORD, out);
}

void write_image_hex() {
    if (FILE* out = outputs.hex.stream()) write_image_records(out);
}

bool eeprom_output_open() { return hex_output.eeprom.is_open(); }

void write_line_hex(bool end, const Relocation* relocated, bool high_byte_first) {
    OutputFile& eep = hex_output.eeprom;
    if (end) {
        if (eep.is_open()) std::fputs(END_RECORD, eep.stream());
        return;
    }
    if (!eep.is_open()) eep.open(settings.output_base.c_str(), "eep", "w");
    FILE* out = eep.stream();
    QLINK_CHECK(relocated != nullptr);
    const Relocation& line = *relocated;
    int32_t values[RT_MAX];
    uint8_t keep[RT_MAX];
    for (int i = 0; i < line.rtcnt; ++i) {
        values[i] = line.rtdata[i];
        keep[i] = line.rtkeep[i];
    }
    // The record's offset is high byte first.
    if (!high_byte_first && line.rtcnt >= 2) {
        std::swap(values[0], values[1]);
        std::swap(keep[0], keep[1]);
    }
    int kept = 0;
    for (int i = 0; i < line.rtcnt; ++i) kept += keep[i];
    const uint32_t n = static_cast<uint32_t>(kept - 2) & 0xFF;
    RecordBuffer record(out);
    record.reserve_record();
    record.put_char(':');
    record.put_byte(n);
    uint32_t sum = n;
    int written = 0;
    for (int i = 0; i < line.rtcnt; ++i) {
        if (!keep[i]) continue;
        const uint32_t b = static_cast<uint32_t>(values[i]) & 0xFF;
        record.put_byte(b);
        sum += b;
        if (++written == 2) record.put_byte(0);
    }
    record.put_byte(0u - sum);
    record.put_char('\n');
}
