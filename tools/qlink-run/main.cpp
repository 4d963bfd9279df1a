// qlink-run: runs a linked AVR program in simavr and reports what it did.
//
// The program suite judges the linker by behaviour: a linked HEX image is
// loaded into a simulated device, everything the program sends through UART0
// is copied to standard output byte for byte, and the run ends when the
// program can make no further progress with interrupts disabled: a SLEEP with
// the I flag clear, or a CLI followed by a jump to itself (how the GNU
// toolchain's exit ends, and qlink's start-up code after main returns).
// main's return value is then in r24 and becomes our exit status. Every way a
// run can go wrong (cycle limit, a crashed core, an invalid opcode, a dead
// simulator, output that cannot be written) gets its own status from 200 up
// (run_status.h), so that a test can tell a wrong answer from a broken run.
// The simulation runs in a child process (simulation_process.h) and never
// reaches outside the simulated memories (guest_memory.h).

#include "avr/encodings.h"
#include "guest_memory.h"
#include "ihex.h"
#include "run_status.h"
#include "simulation_process.h"

#include <avr_eeprom.h>
#include <avr_uart.h>
#include <sim_avr.h>
#include <sim_io.h>
#include <sim_irq.h>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

extern "C" {
extern avr_kind_t* avr_kind[];  // simavr's table of devices, ends with a null entry
}

namespace {

using namespace qlink_run;

constexpr std::uint16_t OP_RJMP_SELF = 0xCFFF;  // rjmp .-2
constexpr std::uint16_t OP_CLI = 0x94F8;

struct RunOptions {
    std::string mcu;
    std::uint32_t frequency = 16000000;
    std::string eeprom_path;
    std::uint64_t max_cycles = 200000000;
    bool trace_calls = false;
    bool verbose = false;
    bool list_mcus = false;
    std::string hex_path;
};

// What simavr reported through its logger while the program ran.
struct SimulatorLog {
    bool verbose = false;
    bool invalid_opcode = false;
    std::string opcode_fault;  // the invalid-opcode message, with its address and word
    std::string first_fault;   // first error-level message, as the reason of a failed run
};
SimulatorLog sim_log;

// The program's UART bytes on standard output: the first failed write stops the run.
struct ProgramOutput {
    int error = 0;  // errno of the first write that failed
};
ProgramOutput program_output;

// The one simulated device; it lives until the process ends.
avr_t* device = nullptr;

// simavr's models that fail on their own, whatever the program: the runner
// neither lists nor runs them.
struct BrokenModel {
    const char* name;
    const char* why;
};
constexpr BrokenModel BROKEN_MODELS[] = {
    {"atmega16m1", "simavr's model of it crashes while the device is set up"},
};

const char USAGE[] =
    "usage: qlink-run -m MCU [-f HZ] [--eeprom FILE.eep] [--max-cycles N] [--trace-calls] [-v] FILE.hex\n"
    "       qlink-run --list-mcus\n";

[[noreturn]] void usage_error(const std::string& message) {
    std::fprintf(stderr, "qlink-run: %s\n%s", message.c_str(), USAGE);
    std::exit(STATUS_BAD_INPUT);
}

// The status of a run that printed only to standard output: writing it may fail (a closed pipe, a full disk).
int finish_standard_output(int status) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "qlink-run: cannot write to standard output: %s\n", std::strerror(errno));
        return STATUS_OUTPUT_FAILED;
    }
    return status;
}

bool parse_number(const char* text, std::uint64_t& value) {
    if (!text || !*text || *text == '-') return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text, &end, 0);
    if (errno || *end) return false;
    value = v;
    return true;
}

RunOptions parse_options(int argc, char** argv) {
    RunOptions opts;
    auto need_value = [&](int& i) -> const char* {
        if (i + 1 >= argc) usage_error(std::string("option ") + argv[i] + " needs a value");
        return argv[++i];
    };
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::uint64_t n = 0;
        if (arg == "-m" || arg == "--mcu") {
            opts.mcu = need_value(i);
        } else if (arg == "-f") {
            const char* v = need_value(i);
            if (!parse_number(v, n) || n == 0 || n > 1000000000) usage_error(std::string("bad frequency '") + v + "'");
            opts.frequency = static_cast<std::uint32_t>(n);
        } else if (arg == "--eeprom") {
            opts.eeprom_path = need_value(i);
        } else if (arg == "--max-cycles") {
            const char* v = need_value(i);
            if (!parse_number(v, n) || n == 0) usage_error(std::string("bad cycle limit '") + v + "'");
            opts.max_cycles = n;
        } else if (arg == "--trace-calls") {
            opts.trace_calls = true;
        } else if (arg == "-v") {
            opts.verbose = true;
        } else if (arg == "--list-mcus") {
            opts.list_mcus = true;
        } else if (arg == "-h" || arg == "--help") {
            std::fputs(USAGE, stdout);
            std::fputs(STATUS_HELP, stdout);
            std::exit(finish_standard_output(0));
        } else if (arg.size() > 1 && arg[0] == '-') {
            usage_error("unknown option '" + arg + "'");
        } else if (!opts.hex_path.empty()) {
            usage_error("more than one HEX file given");
        } else {
            opts.hex_path = arg;
        }
    }
    if (opts.list_mcus) return opts;
    if (opts.mcu.empty()) usage_error("no MCU given (-m)");
    if (opts.hex_path.empty()) usage_error("no HEX file given");
    return opts;
}

const BrokenModel* broken_model(const char* name) {
    for (const BrokenModel& model : BROKEN_MODELS)
        if (std::strcmp(model.name, name) == 0) return &model;
    return nullptr;
}

// Calls `visit` with every name of a device the runner can run.
template <typename Visit>
void for_each_supported_mcu(Visit visit) {
    for (avr_kind_t** kind = avr_kind; *kind; ++kind)
        for (const char* name : (*kind)->names)
            if (name && !broken_model(name)) visit(name);
}

void print_known_mcus(std::FILE* out) {
    std::fputs("known MCUs:", out);
    for_each_supported_mcu([&](const char* name) { std::fprintf(out, " %s", name); });
    std::fputc('\n', out);
}

// False (after saying why) when the runner does not run `name`.
bool check_mcu(const std::string& name) {
    bool known = false;
    for_each_supported_mcu([&](const char* n) { known = known || name == n; });
    if (known) return true;
    if (const BrokenModel* model = broken_model(name.c_str()))
        std::fprintf(stderr, "qlink-run: MCU '%s' is not supported: %s\n", name.c_str(), model->why);
    else std::fprintf(stderr, "qlink-run: unknown MCU '%s'\n", name.c_str());
    print_known_mcus(stderr);
    return false;
}

// simavr's own logger writes part of its messages to standard output, which
// belongs to the program's UART; ours keeps the faults and shows the rest on
// standard error only with -v.
void simulator_logger(avr_t*, const int level, const char* format, va_list ap) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, format, ap);
    std::string text;
    for (const char* p = buf; *p; ++p) {
        if (*p == '\x1b') {  // drop colour escapes
            while (*p && *p != 'm') ++p;
            if (!*p) break;
            continue;
        }
        if (*p != '\n') text += *p;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    if (level <= LOG_ERROR && level != LOG_OUTPUT) {
        if (!sim_log.invalid_opcode && text.find("Invalid Opcode") != std::string::npos) {
            sim_log.invalid_opcode = true;
            sim_log.opcode_fault = text;
        }
        if (sim_log.first_fault.empty()) sim_log.first_fault = text;
    }
    if (sim_log.verbose && !text.empty())
        std::fprintf(stderr, "%s%s\n", text.starts_with("simavr") ? "" : "simavr: ", text.c_str());
}

// Standard output carries only the program's UART bytes: while it lives,
// anything else written there goes to standard error (or nowhere).
class StdoutDiverted {
public:
    explicit StdoutDiverted(bool to_stderr) {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        int target = to_stderr ? dup(STDERR_FILENO) : open("/dev/null", O_WRONLY);
        if (saved_ >= 0 && target >= 0) dup2(target, STDOUT_FILENO);
        if (target >= 0) close(target);
    }
    ~StdoutDiverted() {
        std::fflush(stdout);
        if (saved_ >= 0) {
            dup2(saved_, STDOUT_FILENO);
            close(saved_);
        }
    }
    StdoutDiverted(const StdoutDiverted&) = delete;
    StdoutDiverted& operator=(const StdoutDiverted&) = delete;

private:
    int saved_ = -1;
};

// Time spent sleeping is simulated time: never wait for it in real time.
void no_real_sleep(avr_t*, avr_cycle_count_t) {}

void uart_output(avr_irq_t*, std::uint32_t value, void*) {
    if (program_output.error) return;
    std::uint8_t byte = static_cast<std::uint8_t>(value);
    errno = 0;
    if (std::fwrite(&byte, 1, 1, stdout) != 1) program_output.error = errno ? errno : EIO;
}

std::uint16_t flash_word(const avr_t* avr, std::uint32_t byte_address) {
    if (byte_address + 1 > avr->flashend) return 0xFFFF;
    return static_cast<std::uint16_t>(avr->flash[byte_address] | (avr->flash[byte_address + 1] << 8));
}

// The target of a call instruction at `pc`, or -1 when it is no call.
long call_target(const avr_t* avr, std::uint32_t pc) {
    std::uint16_t op = flash_word(avr, pc);
    std::uint32_t z = avr->data[30] | (avr->data[31] << 8);
    if ((op & avr::RELATIVE_OPCODE_MASK) == avr::RCALL)
        return static_cast<long>(pc) + 2 + 2L * avr::relative_displacement(op);
    if ((op & avr::LONG_TRANSFER_MASK) == avr::CALL)
        return static_cast<long>(avr::long_address(op, flash_word(avr, pc + 2))) * 2;
    if (op == 0x9509) return static_cast<long>(z) * 2;  // ICALL
    if (op == 0x9519) {                                 // EICALL: EIND is at I/O 0x3C
        std::uint32_t eind = avr->data[32 + 0x3C];
        return static_cast<long>(((eind << 16) | z) * 2);
    }
    return -1;
}

// "cli; rjmp .-2" with interrupts off: the program has stopped for good. A bare
// endless loop without the CLI is a hung program and runs into the cycle limit.
bool is_final_loop(const avr_t* avr, std::uint32_t pc) {
    return avr->state == cpu_Running && !avr->sreg[S_I] && pc >= 2 && flash_word(avr, pc) == OP_RJMP_SELF &&
           flash_word(avr, pc - 2) == OP_CLI;
}

std::optional<MemoryImage> load(const std::string& path, std::uint32_t capacity, const std::string& what) {
    try {
        return read_intel_hex(path, capacity, 0xFF, what);
    } catch (const HexError& e) {
        std::fprintf(stderr, "qlink-run: %s\n", e.what());
        return std::nullopt;
    }
}

// The simulation itself, in the child process: returns the exit status.
int simulate(const RunOptions& opts) {
    sim_log.verbose = opts.verbose;
    avr_global_logger_set(simulator_logger);

    avr_t*& avr = device;
    {
        // Some device models print notes with printf while they are set up.
        StdoutDiverted diverted(opts.verbose);
        avr = avr_make_mcu_by_name(opts.mcu.c_str());
        if (avr && avr_init(avr) != 0) avr = nullptr;
    }
    if (!avr) {
        std::fprintf(stderr, "qlink-run: cannot create MCU '%s'\n", opts.mcu.c_str());
        return STATUS_BAD_INPUT;
    }
    GuestMemory guest(avr);
    if (!guest.add_guard_room()) {
        std::fprintf(stderr, "qlink-run: out of memory for the simulated memories of %s\n", opts.mcu.c_str());
        return STATUS_SIMULATION_DIED;
    }
    avr->log = LOG_WARNING;
    avr->frequency = opts.frequency;
    avr->sleep = no_real_sleep;

    std::optional<MemoryImage> code = load(opts.hex_path, avr->flashend + 1, "flash of " + opts.mcu);
    if (!code) return STATUS_BAD_INPUT;
    // An image without code is what a failed link leaves behind; running
    // erased flash would only end in a crash that hides the real cause.
    if (code->highest_end == 0) {
        std::fprintf(stderr, "qlink-run: %s: no data records, nothing to run\n", opts.hex_path.c_str());
        return STATUS_BAD_INPUT;
    }
    avr_loadcode(avr, code->bytes.data(), code->highest_end, 0);

    if (!opts.eeprom_path.empty()) {
        std::optional<MemoryImage> ee = load(opts.eeprom_path, avr->e2end + 1, "EEPROM of " + opts.mcu);
        if (!ee) return STATUS_BAD_INPUT;
        if (ee->highest_end > 0) {
            // The image fits (the reader checked it against e2end); simavr's
            // answer to this request says nothing about success.
            avr_eeprom_desc_t desc{ee->bytes.data(), 0, ee->highest_end};
            avr_ioctl(avr, AVR_IOCTL_EEPROM_SET, &desc);
        }
    }

    // The UART would otherwise echo lines itself and slow polling loops down in real time.
    std::uint32_t uart_flags = 0;
    avr_ioctl(avr, AVR_IOCTL_UART_SET_FLAGS('0'), &uart_flags);
    if (avr_irq_t* out = avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT))
        avr_irq_register_notify(out, uart_output, nullptr);

    int status = -1;
    std::string reason;
    std::uint32_t last_pc = avr->pc;
    for (;;) {
        if (avr->cycle >= opts.max_cycles) {
            status = STATUS_CYCLE_LIMIT;
            reason = "cycle limit of " + std::to_string(opts.max_cycles) + " reached";
            break;
        }
        std::uint32_t pc = avr->pc;
        last_pc = pc;
        if (is_final_loop(avr, pc)) break;
        if (std::string fault = guest.fault_of_next_instruction(); !fault.empty()) {
            status = STATUS_CORE_CRASHED;
            reason = "simulated core crashed: " + fault;
            break;
        }
        long target = opts.trace_calls && avr->state == cpu_Running ? call_target(avr, pc) : -1;
        int state = avr_run(avr);
        if (target >= 0) std::fprintf(stderr, "call 0x%05X -> 0x%05lX\n", pc, static_cast<unsigned long>(target));
        if (program_output.error) break;
        if (sim_log.invalid_opcode) {
            status = STATUS_INVALID_OPCODE;
            reason = "invalid opcode: " + sim_log.opcode_fault;
            break;
        }
        if (state == cpu_Done) break;
        if (state == cpu_Crashed) {
            status = STATUS_CORE_CRASHED;
            if (last_pc > avr->flashend) reason = "simulated core crashed: the program ran past the end of flash";
            else
                reason = "simulated core crashed" +
                         (sim_log.first_fault.empty() ? "" : ": " + guest.describe_data_fault(sim_log.first_fault));
            break;
        }
    }
    if (std::fflush(stdout) != 0 && !program_output.error) program_output.error = errno ? errno : EIO;
    if (opts.verbose) std::fprintf(stderr, "cycles: %llu\n", static_cast<unsigned long long>(avr->cycle));
    if (program_output.error) {
        std::fprintf(stderr, "qlink-run: cannot write the program's output: %s\n", std::strerror(program_output.error));
        return STATUS_OUTPUT_FAILED;
    }
    if (status >= 0) {
        std::fprintf(stderr, "qlink-run: %s (pc 0x%05X)\n", reason.c_str(), last_pc);
        return status;
    }
    const int value = avr->data[24];
    if (value < STATUS_FIRST_RESERVED) return value;
    std::fprintf(stderr,
                 "qlink-run: the program returned %d (r24), reported as status %d: statuses from %d up are the "
                 "runner's\n",
                 value, STATUS_HIGH_RETURN_VALUE, STATUS_FIRST_RESERVED);
    return STATUS_HIGH_RETURN_VALUE;
}

}  // namespace

int main(int argc, char** argv) {
    // A reader that goes away, or a file size limit, must turn into an error
    // message and a status, not a silent death by signal.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    RunOptions opts = parse_options(argc, argv);
    if (opts.list_mcus) {
        for_each_supported_mcu([](const char* name) { std::printf("%s\n", name); });
        return finish_standard_output(0);
    }
    if (!check_mcu(opts.mcu)) return STATUS_BAD_INPUT;
    return run_in_child_process([&] { return simulate(opts); });
}
