#pragma once
// Keeps the simulated program inside the simulated device's memories.
//
// simavr sizes its data array by RAMEND and its flash array by FLASHEND, yet
// its core forms any 16-bit data address and any 24-bit flash address
// (RAMPZ:Z), and it performs an access even after it has flagged it as out of
// range. Two layers keep such an access away from host memory and turn it
// into a reason for stopping the run:
//
// - guard room: both arrays are replaced by arrays that hold every address
//   the core can form, so no guest access reaches beyond them;
// - checks before each instruction: the stack bounds of a push, call, pop or
//   return, and the flash address of LPM, ELPM and an SPM page erase or
//   write, are checked before the instruction runs, so it is stopped before
//   it scribbles over I/O registers or reads memory the device does not have.
//
// Data accesses through LD/ST/LDS/STS beyond RAMEND are left to simavr's own
// check (it reports them and stops the core); describe_data_fault puts its
// report into the runner's words.

#include <sim_avr.h>

#include <string>

struct avr_flash_t;

namespace qlink_run {

class GuestMemory {
public:
    explicit GuestMemory(avr_t* avr);

    // Replaces the data and flash arrays (after avr_init, before loading
    // code). False when the host has no memory for them.
    bool add_guard_room();

    // Why the instruction at the PC must not run, or "" when it may.
    std::string fault_of_next_instruction() const;

    // simavr's "Invalid read/write address" report in the runner's words;
    // other messages are returned without simavr's prefix.
    std::string describe_data_fault(const std::string& simavr_message) const;

private:
    std::string stack_fault(const char* mnemonic, int bytes, bool push) const;
    std::string flash_fault(const char* what, std::uint32_t address) const;
    std::uint32_t first_ram_address() const;

    avr_t* avr_;
    const avr_flash_t* flash_module_ = nullptr;  // null on a device without self-programming
};

}  // namespace qlink_run
