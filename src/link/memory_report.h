#pragma once
#ifndef QLINK_LAYER_LINK
#error "a header of the link core, included from a layer below it"
#endif
// How full the device's memories are after a link: flash, RAM and EEPROM,
// each as bytes used, bytes the device has and a percentage.
//
// The figures come from the placed areas. Flash is every "rom" area but
// "eeprom", split into code ("vector", "text" and the jump stubs) and
// constant data (the rest: "lit", "idata", the address tables); its size runs
// from 0 to flash_end. RAM is every "ram" area, and the device's RAM is the
// range given to the first of them that has a base definition (a device
// file's -bdata:); the room above the last RAM area up to its end is what the
// stack has. EEPROM is the area "eeprom" and the range of its definition.

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

struct MemoryUse {
    uint32_t flash_code = 0;
    uint32_t flash_data = 0;
    uint64_t flash_size = 0;  // bytes from 0 to flash_end

    uint32_t ram_used = 0;
    std::vector<std::pair<std::string, uint32_t>> ram_areas;  // "data", "bss", then other ram areas with bytes
    bool ram_range_known = false;
    uint32_t ram_start = 0;
    uint32_t ram_last = 0;      // the range's last address
    uint64_t ram_data_end = 0;  // one past the highest byte of RAM data in the range

    uint32_t eeprom_used = 0;
    bool eeprom_range_known = false;
    uint64_t eeprom_size = 0;
};

// The figures of the placed areas (after link_areas, and after a
// compression the relinked sizes).
MemoryUse measure_memory_use();

// RAM data that runs past the end of the device's RAM: the bytes needed from
// the RAM's start, else 0.
uint64_t ram_bytes_needed(const MemoryUse& use);

// Three lines, "Flash", "RAM" and "EEPROM", each with bytes used, the
// device's bytes and the percentage (a memory of unknown size gives the bytes
// alone).
void write_memory_report(FILE* out, const MemoryUse& use);
