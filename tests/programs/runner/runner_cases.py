#!/usr/bin/env python3
"""Behaviour of qlink-run itself, before it judges any linked program.

Small programs are built with the GNU AVR toolchain (the GNU linker, not
qlink), so a failure here is the runner's. Each case names a program, a
device, the runner's options and the expected status, standard output and a
text that standard error must contain.
"""

import argparse
import os
import re
import resource
import signal
import subprocess
import sys
import tempfile
import time

# The runner's own statuses (see `qlink-run --help`); a program's return value is below 200.
HIGH_RETURN_VALUE = 200
CYCLE_LIMIT = 201
CORE_CRASHED = 202
INVALID_OPCODE = 203
SIMULATOR_DIED = 204
OUTPUT_FAILED = 205
BAD_INPUT = 206

ap = argparse.ArgumentParser()
ap.add_argument("--runner", required=True)
ap.add_argument("--source-dir", required=True)
ap.add_argument("--avr-gcc", default="avr-gcc")
ap.add_argument("--avr-objcopy", default="avr-objcopy")
ap.add_argument("--avr-nm", default="avr-nm")
args = ap.parse_args()

HERE = os.path.join(args.source_dir, "runner")
COMMON = os.path.join(args.source_dir, "common")
work = tempfile.mkdtemp(prefix="qlink-run-cases-")
failures = []


def build(program, mcu, define=None):
    """Builds runner/<program> for mcu with the GNU tools (with -D`define`); returns the path without suffix."""
    base = os.path.join(work, f"{program}-{mcu}" + (f"-{define}" if define else ""))
    src = [os.path.join(HERE, f) for f in os.listdir(HERE) if os.path.splitext(f)[0] == program and f.endswith((".c", ".S"))]
    defines = [f"-D{define}"] if define else []
    subprocess.run([args.avr_gcc, f"-mmcu={mcu}", "-Os", "-I", COMMON, *defines, *src, os.path.join(COMMON, "uart.c"),
                    "-o", base + ".elf"], check=True)
    subprocess.run([args.avr_objcopy, "-O", "ihex", "-R", ".eeprom", base + ".elf", base + ".hex"], check=True)
    subprocess.run([args.avr_objcopy, "-O", "ihex", "-j", ".eeprom", "--change-section-lma", ".eeprom=0",
                    base + ".elf", base + ".eep"], check=True, capture_output=True)
    return base


def symbol_address(elf, name):
    out = subprocess.run([args.avr_nm, elf], check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[2] == name:
            return int(parts[0], 16)
    raise KeyError(name)


def hex_record(length, offset, rtype, data):
    body = bytes([length, offset >> 8, offset & 0xFF, rtype]) + bytes(data)
    return ":" + body.hex().upper() + "%02X" % (-sum(body) & 0xFF)


def with_address_records(src, dst, kind):
    """Copies a HEX file, writing every address record as extended segment (02) or extended linear (04)."""
    with open(src) as f, open(dst, "w") as out:
        for line in f:
            line = line.strip()
            if line[7:9] in ("02", "04"):
                value = int(line[9:13], 16)
                address = value << 4 if line[7:9] == "02" else value << 16
                assert address % 0x10000 == 0
                value = address >> 4 if kind == "02" else address >> 16
                line = hex_record(2, 0, int(kind), [value >> 8, value & 0xFF])
            out.write(line + "\n")


def write(name, text):
    path = os.path.join(work, name)
    with open(path, "w") as f:
        f.write(text)
    return path


def judge(title, cmd, returncode, out, err, status, stdout=None, stderr_has=()):
    err = err.decode(errors="replace")
    problems = []
    if returncode != status:
        problems.append(f"status {returncode}, expected {status}")
    if stdout is not None and out != stdout:
        problems.append(f"stdout {out!r}, expected {stdout!r}")
    for text in stderr_has:
        if not re.search(text, err):
            problems.append(f"stderr lacks /{text}/")
    if problems:
        failures.append(title)
        print(f"FAIL {title}: {'; '.join(problems)}\n  command: qlink-run {' '.join(cmd)}\n  stderr: {err}")
    else:
        print(f"ok   {title}")


def check(title, cmd, status, stdout=None, stderr_has=()):
    r = subprocess.run([args.runner, *cmd], capture_output=True, timeout=60)
    judge(title, cmd, r.returncode, r.stdout, r.stderr, status, stdout, stderr_has)


def check_output_fails(title, cmd, stderr_has, file_size_limit=None):
    """Runs with standard output on a pipe nobody reads (or on a file past its size limit): a clear error, never a
    silent death by SIGPIPE or SIGXFSZ (which Python restores to their defaults for the child)."""
    if file_size_limit is None:
        read_end, out = os.pipe()
        os.close(read_end)
        limit = None
    else:
        out = os.open(os.path.join(work, "limited.out"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
        limit = lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (file_size_limit, file_size_limit))
    try:
        r = subprocess.run([args.runner, *cmd], stdout=out, stderr=subprocess.PIPE, preexec_fn=limit, timeout=60)
    finally:
        os.close(out)
    judge(title, cmd, r.returncode, None, r.stderr, OUTPUT_FAILED, None, stderr_has)


def children_of(pid):
    kids = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    stat = f.read()
            except OSError:
                continue
            if int(stat[stat.rindex(")") + 2:].split()[1]) == pid:
                kids.append(int(entry))
    return kids


def words_hex(name, words):
    """A HEX file of 16-bit instruction words from address 0."""
    data = [b for w in words for b in (w & 0xFF, w >> 8)]
    return write(name, hex_record(len(data), 0, 0, data) + "\n:00000001FF\n")


for mcu in ("atmega8", "atmega328p", "atmega128", "attiny2313"):
    hello = build("hello", mcu)
    check(f"hello on {mcu}: UART output and r24 as status", ["-m", mcu, hello + ".hex"], 42, b"hello\n")

hello = build("hello", "atmega328p")
check("-v reports the cycle count", ["-v", "-m", "atmega328p", hello + ".hex"], 42, b"hello\n", [r"cycles: \d+"])
uart_init = symbol_address(hello + ".elf", "uart_init")
check("--trace-calls shows the call of uart_init", ["--trace-calls", "-m", "atmega328p", hello + ".hex"], 42,
      b"hello\n", [r"call 0x[0-9A-F]{5} -> 0x%05X\n" % uart_init])
check("-f sets the clock", ["-f", "8000000", "-m", "atmega328p", hello + ".hex"], 42, b"hello\n")
check("--help names every runner status", ["--help"], 0, None, [])
help_text = subprocess.run([args.runner, "--help"], capture_output=True).stdout.decode()
for status in range(HIGH_RETURN_VALUE, BAD_INPUT + 1):
    if not re.search(rf"^ *{status} ", help_text, re.M):
        failures.append(f"--help lacks status {status}")
        print(f"FAIL --help lacks status {status}:\n{help_text}")

# Return values from 200 up would read as the runner's statuses: they become 200, the value is on standard error.
for value, status in ((0, 0), (199, 199), (200, HIGH_RETURN_VALUE), (201, HIGH_RETURN_VALUE), (255, HIGH_RETURN_VALUE)):
    program = build("returns", "atmega328p", f"VALUE={value}")
    if value < 200:
        check(f"main returning {value} ends with that status, silently", ["-m", "atmega328p", program + ".hex"],
              status, b"", [r"^$"])
    else:
        check(f"main returning {value} ends with status {status}", ["-m", "atmega328p", program + ".hex"], status,
              b"", [rf"^qlink-run: the program returned {value} \(r24\), reported as status 200: statuses from 200 "
                    r"up are the runner's\n$"])

spin = build("spin", "atmega328p")
check("an endless loop hits the cycle limit", ["--max-cycles", "200000", "-m", "atmega328p", spin + ".hex"],
      CYCLE_LIMIT, b"", [r"^qlink-run: cycle limit of 200000 reached"])
badop = build("badop", "atmega328p")
check("an invalid opcode stops the run", ["-m", "atmega328p", badop + ".hex"], INVALID_OPCODE, b"",
      [r"invalid opcode"])
wild = build("wild_store", "atmega328p")
check("a store beyond RAM crashes the core", ["-m", "atmega328p", wild + ".hex"], CORE_CRASHED, b"",
      [r"simulated core crashed"])

# Accesses outside the device's memories: each ends the run with one line, and touches no host memory outside
# the simulated device (the sanitizer build checks that).
for case, mcu, reason in (
        ("LDS_FAR", "atmega328p", r"read of data address 0xFFFF beyond the RAM \(ends at 0x08FF\)"),
        ("STS_FAR", "atmega328p", r"write of data address 0xFFFF beyond the RAM \(ends at 0x08FF\)"),
        ("LPM_FAR", "atmega8", r"LPM reads flash address 0x0FFFF beyond the flash \(8192 bytes\)"),
        ("ELPM_FAR", "atmega1284p", r"ELPM reads flash address 0xFF0000 beyond the flash \(131072 bytes\)"),
        ("SPM_ERASE_FAR", "atmega1284p", r"SPM erases flash address 0xFF0000 beyond the flash \(131072 bytes\)")):
    program = build("out_of_memory", mcu, case)
    check(f"{case} on {mcu} stops the run", ["-m", mcu, program + ".hex"], CORE_CRASHED, b"",
          [r"^qlink-run: simulated core crashed: " + reason + r" \(pc 0x[0-9A-F]{5}\)\n$"])
# A call to itself pushes until the stack leaves the RAM (three bytes a call on the atmega2560); a return with
# nothing on the stack pops beyond it.
stack_wrap = words_hex("stack-wrap.hex", [0xDFFF])  # rcall .
bare_ret = words_hex("bare-ret.hex", [0x9508])  # ret
for mcu, ram in (("atmega328p", (0x100, 0x8FF)), ("attiny2313", (0x60, 0xDF)), ("atmega2560", (0x200, 0x21FF)),
                 ("atmega1284p", (0x100, 0x40FF))):
    check(f"a stack that overflows on {mcu} stops the run", ["-m", mcu, stack_wrap], CORE_CRASHED, b"",
          [r"^qlink-run: simulated core crashed: stack overflow: RCALL at SP 0x0[0-9A-F]{3} would write below the RAM "
           r"\(starts at 0x%04X\) \(pc 0x00000\)\n$" % ram[0]])
    check(f"a return with an empty stack on {mcu} stops the run", ["-m", mcu, bare_ret], CORE_CRASHED, b"",
          [r"^qlink-run: simulated core crashed: stack underflow: RET at SP 0x%04X would read beyond the RAM "
           r"\(ends at 0x%04X\) \(pc 0x00000\)\n$" % (ram[1], ram[1])])

# Every device the runner lists works: a call, a push and a pop at the top of RAM, then r24 as the status.
tiny = words_hex("tiny.hex", [0xD002,  # rcall .+4
                              0x94F8,  # cli
                              0xCFFF,  # rjmp .-2
                              0xE29A,  # ldi r25, 42
                              0x939F,  # push r25
                              0x918F,  # pop r24
                              0x9508])  # ret
listed = subprocess.run([args.runner, "--list-mcus"], capture_output=True, text=True)
mcus = listed.stdout.split()
if listed.returncode != 0 or not {"atmega8", "atmega328p", "atmega128", "atmega2560", "attiny2313"} <= set(mcus):
    failures.append("--list-mcus")
    print(f"FAIL --list-mcus: status {listed.returncode}, {listed.stdout!r} {listed.stderr!r}")
for mcu in mcus:
    check(f"a tiny program runs on {mcu}", ["-m", mcu, tiny], 42, b"")
check("a device whose model is broken is refused", ["-m", "atmega16m1", tiny], BAD_INPUT, b"",
      [r"^qlink-run: MCU 'atmega16m1' is not supported: ", r"known MCUs:"])
if "atmega16m1" in mcus:
    failures.append("atmega16m1 is listed")
    print("FAIL atmega16m1 is listed")

# Output that cannot be written is an error of its own, and a program that prints without end stops at once.
chatter = build("chatter", "atmega328p")
check_output_fails("a closed pipe on standard output", ["-m", "atmega328p", hello + ".hex"],
                   [r"^qlink-run: cannot write the program's output: Broken pipe"])
check_output_fails("a closed pipe stops a program that prints without end",
                   ["--max-cycles", "100000000000", "-m", "atmega328p", chatter + ".hex"],
                   [r"^qlink-run: cannot write the program's output: Broken pipe"])
check_output_fails("output beyond the file size limit", ["-m", "atmega328p", hello + ".hex"],
                   [r"^qlink-run: cannot write the program's output: File too large"], file_size_limit=3)
check_output_fails("--help into a closed pipe", ["--help"], [r"^qlink-run: cannot write"])

# The simulation runs in a process of its own: if it dies, the runner says so with a status of its own.
cmd = ["--max-cycles", "100000000000", "-m", "atmega328p", spin + ".hex"]
p = subprocess.Popen([args.runner, *cmd], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
deadline = time.monotonic() + 20
kids = []
while not kids and time.monotonic() < deadline and p.poll() is None:
    kids = children_of(p.pid)
    time.sleep(0.01)
for kid in kids:
    os.kill(kid, signal.SIGKILL)
if not kids:
    p.kill()
out, err = p.communicate(timeout=60)
judge("a simulation killed from outside is reported", cmd, p.returncode, out, err, SIMULATOR_DIED, b"",
      [r"^qlink-run: the simulation died: killed by signal 9 \(Killed\)"])

ee = build("eeprom_dump", "atmega328p")
check("--eeprom loads the .eep file", ["--eeprom", ee + ".eep", "-m", "atmega328p", ee + ".hex"], 1, b"DEAD5A01\n")
check("without --eeprom the EEPROM is erased", ["-m", "atmega328p", ee + ".hex"], HIGH_RETURN_VALUE,
      b"FFFFFFFF\n", [r"the program returned 255 \(r24\)"])

far = build("upper_flash", "atmega128")
for kind, record in (("02", ":020000021000EC"), ("04", ":020000040001F9")):
    with_address_records(far + ".hex", f"{far}-{kind}.hex", kind)
    with open(f"{far}-{kind}.hex") as f:
        assert record in f.read()
    check(f"above 64 KiB with type {kind} address records", ["-m", "atmega128", f"{far}-{kind}.hex"], 10, b"far\n")
check("an image larger than the device is refused", ["-m", "atmega328p", far + ".hex"], BAD_INPUT, b"",
      [r"upper_flash-atmega128\.hex:\d+: address 0x8000 is beyond the flash of atmega328p \(32768 bytes\)"])

bad_sum = write("bad-sum.hex", ":100000000C9434000C943E000C943E000C943E0000\n:00000001FF\n")
check("a bad checksum is refused with file and line", ["-m", "atmega328p", bad_sum], BAD_INPUT, b"",
      [r"bad-sum\.hex:1: checksum mismatch"])
overlap = write("overlap.hex", ":0400000087E0F89409\n:02000200F89470\n:00000001FF\n")
check("records that write the same byte twice are refused", ["-m", "atmega328p", overlap], BAD_INPUT, b"",
      [r"overlap\.hex:2: address 0x2 was already written by line 1"])
truncated = write("truncated.hex", ":0100000001FE\n")
check("a HEX file without end record is refused", ["-m", "atmega328p", truncated], BAD_INPUT, b"",
      [r"truncated\.hex:2: missing end-of-file record"])
empty = write("empty.hex", ":00000001FF\n")
check("a HEX file without data is refused", ["-m", "atmega328p", empty], BAD_INPUT, b"",
      [r"empty\.hex: no data records, nothing to run"])
nops = write("nops.hex", ":020000000000FE\n:00000001FF\n")
check("running into erased flash ends past the end of flash", ["-m", "atmega8", nops], CORE_CRASHED, b"",
      [r"ran past the end of flash"])
garbage = write("garbage.hex", "this is not a hex file\n")
check("text that is no HEX is refused", ["-m", "atmega328p", garbage], BAD_INPUT, b"", [r"garbage\.hex:1: "])
check("a missing HEX file is refused", ["-m", "atmega328p", os.path.join(work, "none.hex")], BAD_INPUT, b"",
      [r"none\.hex: cannot open"])
check("a missing EEPROM file is refused", ["--eeprom", os.path.join(work, "none.eep"), "-m", "atmega328p",
                                            hello + ".hex"], BAD_INPUT, b"", [r"none\.eep: cannot open"])
check("an unknown MCU lists the known ones", ["-m", "atmega999", hello + ".hex"], BAD_INPUT, b"",
      [r"unknown MCU 'atmega999'", r"known MCUs:.* atmega128 .*atmega328p .*atmega8 "])
check("no MCU is a usage error", [hello + ".hex"], BAD_INPUT, b"", [r"no MCU given", r"usage: qlink-run"])
check("a bad cycle limit is a usage error", ["--max-cycles", "lots", "-m", "atmega8", hello + ".hex"], BAD_INPUT,
      b"", [r"bad cycle limit"])

if failures:
    print(f"{len(failures)} runner case(s) failed")
    sys.exit(1)
# Keep the build directory only when something failed, for a look at the files.
subprocess.run(["rm", "-rf", work])
