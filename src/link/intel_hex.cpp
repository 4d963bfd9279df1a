// Intel HEX records: the code image and the EEPROM lines.
//
// A record is ":" length, 16-bit offset (high byte first), type, data and a
// checksum, all as upper-case hex pairs. Only the 16-bit offset travels in a data
// record, so code above 64 KiB is preceded by an extended segment address record
// (type 02) giving the paragraph of the 64 KiB block. EEPROM records are written
// straight from the relocated text line, one record per line, in module order.

#include "link/intel_hex.h"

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

void write_segment_record(uint32_t base, FILE* out) {
    const uint32_t s = base / 16;
    std::fprintf(out, ":02000002%4X%02X\n", s, (0u - (4 + s / 256)) & 0xFF);
}
}  // namespace

void write_hex_run(uint32_t addr, const uint8_t* bytes, uint32_t count, FILE* out) {
    // A paragraph above 0xFFFF cannot be written; AVR code never reaches 1 MiB.
    QLINK_CHECK(count == 0 || uint64_t{addr} + count <= HEX_REACH);
    uint32_t base = addr & ~0xFFFFu;
    if (base != 0) write_segment_record(base, out);
    while (count > 0) {
        uint32_t n = count < RECORD_BYTES ? count : RECORD_BYTES;
        bool ends_block = false;
        if (((addr + n) & ~0xFFFFu) != base) {
            n = 0x10000 - (addr & 0xFFFF);
            ends_block = true;
        }
        std::fprintf(out, ":%02X%02X%02X00", n, (addr >> 8) & 0xFF, addr & 0xFF);
        uint32_t sum = n + ((addr >> 8) & 0xFF) + (addr & 0xFF);
        for (uint32_t i = 0; i < n; ++i) {
            std::fprintf(out, "%02X", bytes[i]);
            sum += bytes[i];
        }
        std::fprintf(out, "%02X\n", (0u - sum) & 0xFF);
        bytes += n;
        count -= n;
        addr += n;
        if (ends_block && count > 0) {
            QLINK_CHECK((addr & 0xffff) == 0);
            base = addr;
            write_segment_record(base, out);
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
        uint32_t i = 0;
        while (i < limit) {
            if (!image->used[i]) {
                ++i;
                continue;
            }
            uint32_t j = i;
            while (j < limit && image->used[j]) ++j;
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
    std::fprintf(out, ":%02X", n);
    uint32_t sum = n;
    int written = 0;
    for (int i = 0; i < line.rtcnt; ++i) {
        if (!keep[i]) continue;
        const uint32_t b = static_cast<uint32_t>(values[i]) & 0xFF;
        std::fprintf(out, "%02X", b);
        sum += b;
        if (++written == 2) std::fputs("00", out);
    }
    std::fprintf(out, "%02X\n", (0u - sum) & 0xFF);
}
