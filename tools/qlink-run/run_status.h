#pragma once
// The exit statuses of qlink-run.
//
// A run that ends normally exits with the program's return value, the low
// byte of main's result in r24. Statuses from 200 up belong to the runner, so
// that a caller can tell a wrong answer from a broken run by the status
// alone; a program that itself returns 200..255 therefore ends with status
// 200, and its value is named on standard error. `--help` prints this table.

namespace qlink_run {

enum RunStatus : int {
    STATUS_FIRST_RESERVED = 200,
    STATUS_HIGH_RETURN_VALUE = 200,  // the program returned 200..255 (the value is on standard error)
    STATUS_CYCLE_LIMIT = 201,
    STATUS_CORE_CRASHED = 202,
    STATUS_INVALID_OPCODE = 203,
    STATUS_SIMULATION_DIED = 204,
    STATUS_OUTPUT_FAILED = 205,
    STATUS_BAD_INPUT = 206,
};

inline constexpr char STATUS_HELP[] =
    "exit status: main's return value (r24) when it is below 200, otherwise one of\n"
    "  200  the program returned 200..255; standard error names the value\n"
    "  201  the cycle limit was reached\n"
    "  202  the simulated core crashed: an access outside the device's memory, a stack\n"
    "       overflow, or the program ran past the end of flash\n"
    "  203  an invalid opcode was executed\n"
    "  204  the simulation died (the simulator itself failed)\n"
    "  205  the program's output (or this help) could not be written\n"
    "  206  bad command line, unknown or unsupported MCU, missing or malformed HEX/EEPROM file\n";

}  // namespace qlink_run
