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
import subprocess
import sys
import tempfile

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


def build(program, mcu):
    """Builds runner/<program> for mcu with the GNU tools; returns the ELF path."""
    base = os.path.join(work, f"{program}-{mcu}")
    src = [os.path.join(HERE, f) for f in os.listdir(HERE) if os.path.splitext(f)[0] == program and f.endswith((".c", ".S"))]
    subprocess.run([args.avr_gcc, f"-mmcu={mcu}", "-Os", "-I", COMMON, *src, os.path.join(COMMON, "uart.c"),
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


def check(title, cmd, status, stdout=None, stderr_has=()):
    r = subprocess.run([args.runner, *cmd], capture_output=True, timeout=60)
    err = r.stderr.decode(errors="replace")
    problems = []
    if r.returncode != status:
        problems.append(f"status {r.returncode}, expected {status}")
    if stdout is not None and r.stdout != stdout:
        problems.append(f"stdout {r.stdout!r}, expected {stdout!r}")
    for text in stderr_has:
        if not re.search(text, err):
            problems.append(f"stderr lacks /{text}/")
    if problems:
        failures.append(title)
        print(f"FAIL {title}: {'; '.join(problems)}\n  command: qlink-run {' '.join(cmd)}\n  stderr: {err}")
    else:
        print(f"ok   {title}")


for mcu in ("atmega8", "atmega328p", "atmega128"):
    hello = build("hello", mcu)
    check(f"hello on {mcu}: UART output and r24 as status", ["-m", mcu, hello + ".hex"], 42, b"hello\n")

hello = build("hello", "atmega328p")
check("-v reports the cycle count", ["-v", "-m", "atmega328p", hello + ".hex"], 42, b"hello\n", [r"cycles: \d+"])
uart_init = symbol_address(hello + ".elf", "uart_init")
check("--trace-calls shows the call of uart_init", ["--trace-calls", "-m", "atmega328p", hello + ".hex"], 42,
      b"hello\n", [r"call 0x[0-9A-F]{5} -> 0x%05X\n" % uart_init])
check("-f sets the clock", ["-f", "8000000", "-m", "atmega328p", hello + ".hex"], 42, b"hello\n")

spin = build("spin", "atmega328p")
check("an endless loop hits the cycle limit", ["--max-cycles", "200000", "-m", "atmega328p", spin + ".hex"], 201,
      b"", [r"^qlink-run: cycle limit of 200000 reached"])
badop = build("badop", "atmega328p")
check("an invalid opcode stops the run", ["-m", "atmega328p", badop + ".hex"], 203, b"", [r"invalid opcode"])
wild = build("wild_store", "atmega328p")
check("a store beyond RAM crashes the core", ["-m", "atmega328p", wild + ".hex"], 202, b"",
      [r"simulated core crashed"])

ee = build("eeprom_dump", "atmega328p")
check("--eeprom loads the .eep file", ["--eeprom", ee + ".eep", "-m", "atmega328p", ee + ".hex"], 1, b"DEAD5A01\n")
check("without --eeprom the EEPROM is erased", ["-m", "atmega328p", ee + ".hex"], 255, b"FFFFFFFF\n")

far = build("upper_flash", "atmega128")
for kind, record in (("02", ":020000021000EC"), ("04", ":020000040001F9")):
    with_address_records(far + ".hex", f"{far}-{kind}.hex", kind)
    with open(f"{far}-{kind}.hex") as f:
        assert record in f.read()
    check(f"above 64 KiB with type {kind} address records", ["-m", "atmega128", f"{far}-{kind}.hex"], 10, b"far\n")
check("an image larger than the device is refused", ["-m", "atmega328p", far + ".hex"], 2, b"",
      [r"upper_flash-atmega128\.hex:\d+: address 0x8000 is beyond the flash of atmega328p \(32768 bytes\)"])

bad_sum = write("bad-sum.hex", ":100000000C9434000C943E000C943E000C943E0000\n:00000001FF\n")
check("a bad checksum is refused with file and line", ["-m", "atmega328p", bad_sum], 2, b"",
      [r"bad-sum\.hex:1: checksum mismatch"])
truncated = write("truncated.hex", ":0100000001FE\n")
check("a HEX file without end record is refused", ["-m", "atmega328p", truncated], 2, b"",
      [r"truncated\.hex:2: missing end-of-file record"])
empty = write("empty.hex", ":00000001FF\n")
check("a HEX file without data is refused", ["-m", "atmega328p", empty], 2, b"",
      [r"empty\.hex: no data records, nothing to run"])
nops = write("nops.hex", ":020000000000FE\n:00000001FF\n")
check("running into erased flash ends past the end of flash", ["-m", "atmega8", nops], 202, b"",
      [r"ran past the end of flash"])
garbage = write("garbage.hex", "this is not a hex file\n")
check("text that is no HEX is refused", ["-m", "atmega328p", garbage], 2, b"", [r"garbage\.hex:1: "])
check("a missing HEX file is refused", ["-m", "atmega328p", os.path.join(work, "none.hex")], 2, b"",
      [r"none\.hex: cannot open"])
check("a missing EEPROM file is refused", ["--eeprom", os.path.join(work, "none.eep"), "-m", "atmega328p",
                                            hello + ".hex"], 2, b"", [r"none\.eep: cannot open"])
check("an unknown MCU lists the known ones", ["-m", "atmega999", hello + ".hex"], 2, b"",
      [r"unknown MCU 'atmega999'", r"known MCUs:.* atmega128 .*atmega328p .*atmega8 "])
check("no MCU is a usage error", [hello + ".hex"], 2, b"", [r"no MCU given", r"usage: qlink-run"])
check("a bad cycle limit is a usage error", ["--max-cycles", "lots", "-m", "atmega8", hello + ".hex"], 2, b"",
      [r"bad cycle limit"])

if failures:
    print(f"{len(failures)} runner case(s) failed")
    sys.exit(1)
# Keep the build directory only when something failed, for a look at the files.
subprocess.run(["rm", "-rf", work])
