// The memory report: how full flash, RAM and EEPROM are after a link.
//
// Users ask first how much room a program leaves; the report answers from
// the placed areas alone, so it holds for any device file and for links
// without one (a memory whose size no base definition gives is reported by
// its bytes alone).

#include "link/memory_report.h"

#include <algorithm>
#include <cinttypes>

#include "link/areas.h"
#include "link/settings.h"

namespace {

// Areas of flash that hold instructions; every other flash area holds data.
// "stubs" holds the jump stubs of gs() references above 128 KiB.
bool is_code_area(const std::string& name) { return name == "vector" || name == "text" || name == "stubs"; }

// One past the last byte any segment of the area occupies.
uint64_t area_end(const Area* area) {
    uint64_t end = area->addr;
    for (const AreaSegment* s = area->segments; s != nullptr; s = s->next)
        end = std::max<uint64_t>(end, uint64_t{s->addr} + s->size);
    return end;
}

// The last address of an area's range list (the range of its definition).
uint32_t range_last(const Area* area) {
    uint32_t last = area->addr;
    for (const AddressRange* r = area->address_range; r != nullptr; r = r->next) last = std::max(last, r->hi);
    return last;
}

// "  0.7%": tenths of a percent, rounded down; the share is formed in 64 bits.
std::string percent(uint64_t used, uint64_t size) {
    const uint64_t tenths = size == 0 ? 1000 : used * 1000 / size;
    char text[32];
    std::snprintf(text, sizeof text, "%3" PRIu64 ".%" PRIu64 "%%", tenths / 10, tenths % 10);
    return text;
}

void write_line(FILE* out, const char* label, uint64_t used, bool size_known, uint64_t size) {
    if (size_known)
        std::fprintf(out, "%-7s %7" PRIu64 " of %7" PRIu64 " bytes %s", label, used, size, percent(used, size).c_str());
    else std::fprintf(out, "%-7s %7" PRIu64 " bytes (size not given)", label, used);
}

}  // namespace

MemoryUse measure_memory_use() {
    MemoryUse use;
    use.flash_size = uint64_t{settings.flash_end} + 1;
    const Area* ram_area = nullptr;
    for (const Area* a = area_table.area_list; a != nullptr; a = a->next) {
        if (a->name == "eeprom") {
            use.eeprom_used = a->size;
            if (a->link_flags & AREA_BASED) {
                use.eeprom_range_known = true;
                use.eeprom_size = uint64_t{range_last(a)} - a->addr + 1;
            }
        } else if (a->flags & AREA_RAM) {
            if (ram_area == nullptr && (a->link_flags & AREA_BASED)) ram_area = a;
        } else if (is_code_area(a->name)) {
            use.flash_code += a->size;
        } else {
            use.flash_data += a->size;
        }
    }
    if (ram_area != nullptr) {
        use.ram_range_known = true;
        use.ram_start = ram_area->addr;
        use.ram_last = range_last(ram_area);
        use.ram_data_end = use.ram_start;
    }
    use.ram_areas = {{"data", 0}, {"bss", 0}};
    for (const Area* a = area_table.area_list; a != nullptr; a = a->next) {
        if (!(a->flags & AREA_RAM) || a->name == "eeprom") continue;
        // With a known RAM, what lies below it (absolute register areas) is no RAM data.
        if (use.ram_range_known && a->addr < use.ram_start) continue;
        use.ram_used += a->size;
        if (a->size != 0 && use.ram_range_known) use.ram_data_end = std::max(use.ram_data_end, area_end(a));
        if (a->name == "data") use.ram_areas[0].second = a->size;
        else if (a->name == "bss") use.ram_areas[1].second = a->size;
        else if (a->size != 0) use.ram_areas.emplace_back(a->name, a->size);
    }
    return use;
}

uint64_t ram_bytes_needed(const MemoryUse& use) {
    if (!use.ram_range_known || use.ram_data_end <= uint64_t{use.ram_last} + 1) return 0;
    return use.ram_data_end - use.ram_start;
}

void write_memory_report(FILE* out, const MemoryUse& use) {
    write_line(out, "Flash:", uint64_t{use.flash_code} + use.flash_data, true, use.flash_size);
    std::fprintf(out, "  (code %u, constant data %u)\n", static_cast<unsigned>(use.flash_code),
                 static_cast<unsigned>(use.flash_data));

    const uint64_t ram_size = uint64_t{use.ram_last} - use.ram_start + 1;
    write_line(out, "RAM:", use.ram_used, use.ram_range_known, ram_size);
    std::fputs("  (", out);
    for (std::size_t i = 0; i < use.ram_areas.size(); i++)
        std::fprintf(out, "%s%s %u", i == 0 ? "" : ", ", use.ram_areas[i].first.c_str(),
                     static_cast<unsigned>(use.ram_areas[i].second));
    if (use.ram_range_known) {
        const uint64_t end = uint64_t{use.ram_last} + 1;
        const uint64_t left = use.ram_data_end < end ? end - use.ram_data_end : 0;
        std::fprintf(out, "; %" PRIu64 " left for the stack", left);
    }
    std::fputs(")\n", out);

    write_line(out, "EEPROM:", use.eeprom_used, use.eeprom_range_known, use.eeprom_size);
    std::fputs("\n", out);
}
