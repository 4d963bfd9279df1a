// Keeps the simulated program inside the simulated device's memories: see
// guest_memory.h for the two layers.

#include "guest_memory.h"

#include "avr/encodings.h"

#include <avr_flash.h>
#include <sim_io.h>
#include <sim_regbit.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qlink_run {
namespace {

// Every address the core can form: 16 bits of data address; 24 bits of
// flash address (RAMPZ:Z) plus one SPM page beyond it, since simavr erases a
// page from Z rather than from the page's start.
constexpr std::size_t DATA_SPACE = 0x10000 + 16;
constexpr std::size_t FLASH_SPACE = 0x1000000 + 1024;

std::string format(const char* fmt, auto... args) {
    char buf[160];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

}  // namespace

GuestMemory::GuestMemory(avr_t* avr) : avr_(avr) {
    // The flash module is the only one of kind "flash"; its struct begins with the avr_io_t.
    for (avr_io_t* port = avr->io_port; port; port = port->next)
        if (port->kind && std::strcmp(port->kind, "flash") == 0) flash_module_ = reinterpret_cast<avr_flash_t*>(port);
}

bool GuestMemory::add_guard_room() {
    // Mapped rather than allocated: the pages nobody touches cost nothing, and
    // no leak checker scans 16 MiB of them. The device is never torn down
    // (avr_terminate would free() these), so the mappings live as long as the process.
    const std::size_t flash_space = std::max<std::size_t>(FLASH_SPACE, avr_->flashend + 1024);
    auto map = [](std::size_t size) -> std::uint8_t* {
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        return p == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(p);
    };
    std::uint8_t* data = map(DATA_SPACE);
    std::uint8_t* flash = map(flash_space);
    if (!data || !flash) {
        if (data) munmap(data, DATA_SPACE);
        if (flash) munmap(flash, flash_space);
        return false;
    }
    std::memcpy(data, avr_->data, avr_->ramend + 1);
    // The code, and the opcode simavr keeps just past it to catch a run off the end.
    std::memcpy(flash, avr_->flash, avr_->flashend + 3);
    std::free(avr_->data);
    std::free(avr_->flash);
    avr_->data = data;
    avr_->flash = flash;
    return true;
}

std::uint32_t GuestMemory::first_ram_address() const {
    // Every device model sets ioend to RAMSTART - 1; should one not, only the register file is kept off the stack.
    return avr_->ioend >= 0x1F && avr_->ioend < avr_->ramend ? avr_->ioend + 1u : 0x20u;
}

std::string GuestMemory::stack_fault(const char* mnemonic, int bytes, bool push) const {
    const long sp = avr_->data[R_SPL] | (avr_->data[R_SPH] << 8);
    const long start = first_ram_address();
    const long end = avr_->ramend;
    // A push writes at SP and below, a pop reads above SP.
    const long lowest = push ? sp - bytes + 1 : sp + 1;
    const long highest = push ? sp : sp + bytes;
    if (lowest >= start && highest <= end) return "";
    const char* kind = push && lowest < start ? "stack overflow: " : !push && highest > end ? "stack underflow: " : "";
    std::string where = lowest < start ? format("below the RAM (starts at 0x%04lX)", start)
                                       : format("beyond the RAM (ends at 0x%04lX)", end);
    return format("%s%s at SP 0x%04lX would %s ", kind, mnemonic, sp, push ? "write" : "read") + where;
}

std::string GuestMemory::flash_fault(const char* what, std::uint32_t address) const {
    if (address <= avr_->flashend) return "";
    return format("%s flash address 0x%05X beyond the flash (%u bytes)", what, address, avr_->flashend + 1);
}

std::string GuestMemory::fault_of_next_instruction() const {
    const avr_t* avr = avr_;
    // Sleeping, no instruction runs; past the end of flash simavr stops the core itself.
    if (avr->state != cpu_Running || avr->pc + 1 > avr->flashend) return "";
    const std::uint16_t op = static_cast<std::uint16_t>(avr->flash[avr->pc] | (avr->flash[avr->pc + 1] << 8));
    const int pc_bytes = avr->address_size;
    if ((op & 0xFE0F) == 0x920F) return stack_fault("PUSH", 1, true);
    if ((op & 0xFE0F) == 0x900F) return stack_fault("POP", 1, false);
    if ((op & avr::RELATIVE_OPCODE_MASK) == avr::RCALL) return stack_fault("RCALL", pc_bytes, true);
    if ((op & avr::LONG_TRANSFER_MASK) == avr::CALL) return stack_fault("CALL", pc_bytes, true);
    if (op == 0x9509) return stack_fault("ICALL", pc_bytes, true);
    if (op == 0x9519) return stack_fault("EICALL", pc_bytes, true);
    if (op == 0x9508) return stack_fault("RET", pc_bytes, false);
    if (op == 0x9518) return stack_fault("RETI", pc_bytes, false);

    const std::uint32_t z = avr->data[R_ZL] | (avr->data[R_ZH] << 8);
    const std::uint32_t rampz_z = avr->rampz ? z | (std::uint32_t{avr->data[avr->rampz]} << 16) : z;
    if (op == 0x95C8 || (op & 0xFE0E) == 0x9004) return flash_fault("LPM reads", z);
    // ELPM without RAMPZ is an invalid opcode, which simavr reports itself.
    if ((op == 0x95D8 || (op & 0xFE0E) == 0x9006) && avr->rampz) return flash_fault("ELPM reads", rampz_z);
    if (op == 0x95E8 && flash_module_ && avr_regbit_get(avr_, flash_module_->selfprgen)) {
        if (avr_regbit_get(avr_, flash_module_->pgers)) return flash_fault("SPM erases", rampz_z);
        if (avr_regbit_get(avr_, flash_module_->pgwrt)) return flash_fault("SPM writes", rampz_z);
    }
    return "";
}

std::string GuestMemory::describe_data_fault(const std::string& simavr_message) const {
    std::string text = simavr_message;
    if (text.starts_with("CORE: *** ")) text.erase(0, 10);
    const bool write = text.starts_with("Invalid write address");
    const bool read = text.starts_with("Invalid read address");
    const std::size_t at = text.find(" Address ");
    if ((write || read) && at != std::string::npos && text.find("out of ram") != std::string::npos) {
        unsigned long address = std::strtoul(text.c_str() + at + 9, nullptr, 16);
        return format("%s of data address 0x%04lX beyond the RAM (ends at 0x%04X)", write ? "write" : "read", address,
                      avr_->ramend);
    }
    return text;
}

}  // namespace qlink_run
