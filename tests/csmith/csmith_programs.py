"""Random C programs from csmith, made fit for the test devices.

A seed gives one program (csmith's output depends only on the seed, its
options and its version). It is compiled with avr-gcc -Os like the program
suite, together with platform/csmith_uart.c, which prints csmith's checksum
line through UART0, and linked by the GNU linker as the reference. The
program is discarded, and the caller tries the next seed, when it does not
suit the device:

- avr-gcc rejects it (csmith assumes a 32-bit int in places);
- its flash image is larger than the device's flash;
- its RAM (data, bss and the deepest possible stack) exceeds the device's:
  csmith makes no recursion, so the sum of every function's frame
  (avr-gcc -fstack-usage) plus a margin for library routines bounds the stack;
- the reference run does not end with status 0 and a checksum line within
  the cycle limit (csmith's loops are bounded, but some run long on an 8-bit
  core, and 16-bit arithmetic can make a loop endless).
"""

import collections
import concurrent.futures
import os
import re
import shutil
import subprocess
import tempfile

import avr_toolchain
from avr_toolchain import ToolFailed

HERE = os.path.dirname(os.path.abspath(__file__))
PLATFORM_DIR = os.path.join(HERE, "platform")

# Programs without argc/argv (so no hash values are printed besides the
# checksum), without 64-bit types (csmith's CRC then works on 32 bits) and
# without bit-fields wider than avr-gcc's 16-bit int. csmith's CRC table
# alone takes 1 KiB of RAM: on a device with 2 KiB (atmega328p) few
# functions, shallow blocks and short arrays keep the rest small (about 1 to
# 7 KB of code); with 4 KiB or more (atmega128) programs may be larger (up to
# about 12 KB, so that calls and jumps span more than an RJMP reaches).
COMMON_OPTIONS = ["--no-argc", "--no-longlong", "--no-math64", "--no-bitfields",
                  "--max-array-dim", "2", "--max-array-len-per-dim", "4", "--max-struct-fields", "5"]
SMALL_OPTIONS = COMMON_OPTIONS + ["--max-funcs", "8", "--max-block-depth", "4", "--max-expr-complexity", "8"]
LARGE_OPTIONS = COMMON_OPTIONS + ["--max-funcs", "20", "--max-block-depth", "5", "--max-expr-complexity", "10"]


def csmith_options(tools, mcu):
    """csmith's options for programs that suit the device."""
    _, ram = avr_toolchain.device_memory(tools, mcu)
    return LARGE_OPTIONS if ram >= 4096 else SMALL_OPTIONS


# Stack of the library routines below the deepest program frame (libgcc's
# multiplication and division save a few registers) and of the interrupt-free
# UART code.
LIBRARY_STACK_MARGIN = 64
# The reference run's cycle limit; the qlink runs get twice as many, so that
# code the compressor made slower is not mistaken for a hang.
REFERENCE_CYCLES = 20_000_000
CHECKSUM_LINE = re.compile(rb"checksum = [0-9A-F]+\n\Z")

PLATFORM_SOURCES = [os.path.join(PLATFORM_DIR, "csmith_uart.c"), os.path.join(avr_toolchain.COMMON_DIR, "uart.c")]
PLATFORM_HEADERS = [os.path.join(PLATFORM_DIR, "csmith_uart.h"), os.path.join(avr_toolchain.COMMON_DIR, "uart.h")]
PLATFORM_FLAGS = ["-Wall", "-Wextra", "-Werror", "-I" + PLATFORM_DIR, "-I" + avr_toolchain.COMMON_DIR]


class Discarded(Exception):
    """The seed's program does not suit the device; the message says why."""


def add_csmith_arguments(parser):
    parser.add_argument("--csmith", default="csmith", help="the generator (Debian package csmith)")
    parser.add_argument("--csmith-include", default="/usr/include/csmith",
                        help="its runtime headers (Debian package libcsmith-dev)")


class Csmith:
    """The generator and the flags its programs are compiled with."""

    def __init__(self, args):
        self.program = shutil.which(args.csmith)
        self.include = args.csmith_include
        if not self.program or not os.path.exists(os.path.join(self.include, "csmith.h")):
            raise SystemExit(f"{args.csmith} or {self.include}/csmith.h not found "
                             "(Debian packages csmith and libcsmith-dev; tools/setup.sh installs them)")
        with tempfile.TemporaryDirectory() as scratch:  # csmith leaves platform.info where it runs
            out = subprocess.run([self.program, "--version"], capture_output=True, text=True, cwd=scratch).stdout
        self.version = out.splitlines()[0] if out else "csmith (unknown version)"
        # The generated code is not ours to warn about.
        self.program_flags = ["-w", "-I" + PLATFORM_DIR, "-I" + avr_toolchain.COMMON_DIR, "-I" + self.include,
                              "-include", os.path.join(PLATFORM_DIR, "csmith_uart.h")]


class Platform:
    """The output routine and the UART, compiled once per device (and
    imported for qlink unless the objects are for the GNU linker only)."""

    def __init__(self, tools, mcu, folder, extra_flags=(), for_qlink=True):
        os.makedirs(folder, exist_ok=True)
        self.folder = folder
        self.gnu_objects, self.qlink_objects, self.stack_files = [], [], []
        for source in PLATFORM_SOURCES:
            stem = os.path.join(folder, os.path.splitext(os.path.basename(source))[0])
            tools.compile(mcu, source, stem + ".elf.o", [*PLATFORM_FLAGS, *extra_flags, "-fstack-usage"])
            self.gnu_objects.append(stem + ".elf.o")
            self.stack_files.append(stem + ".elf.su")
            if for_qlink:
                tools.import_object(stem + ".elf.o", stem + ".o")
                self.qlink_objects.append(stem + ".o")
        # What avr-gcc links by itself besides libc, libm and libgcc, the
        # device library, comes with qlink's start-up module.
        self.qlink_libraries = []


def stack_bound(su_files):
    """Sum of the frames listed by -fstack-usage; None when one is unbounded."""
    total = 0
    for path in su_files:
        with open(path) as f:
            for line in f:
                fields = line.rstrip("\n").split("\t")
                if len(fields) < 3:
                    continue
                if fields[2] == "dynamic":
                    return None
                total += int(fields[1])
    return total


class Program:
    """One seed's program built in its own folder: program.c, the compiled
    program.elf.o, the reference link gnu.hex and what the reference run
    printed."""

    def __init__(self, seed, folder):
        self.seed = seed
        self.folder = folder
        self.source = os.path.join(folder, "program.c")
        self.gnu_object = os.path.join(folder, "program.elf.o")
        self.gnu_hex = None
        self.reference_output = None
        self.reference_status = None


def generate(tools, csmith, mcu, seed, folder):
    """csmith's program for the seed and device, written to folder/program.c
    (the folder exists)."""
    program = Program(seed, folder)
    try:
        # csmith writes platform.info into its working folder.
        tools.run([csmith.program, "--seed", str(seed), *csmith_options(tools, mcu), "-o", program.source], cwd=folder)
    except ToolFailed as e:
        raise Discarded("csmith fails: " + e.first_line())
    return program


def build_reference(tools, csmith, mcu, platform, program, extra_flags=()):
    """Compiles the program, links it with the GNU linker and runs it;
    raises Discarded when it does not suit the device."""
    try:
        tools.compile(mcu, program.source, program.gnu_object, [*csmith.program_flags, *extra_flags, "-fstack-usage"])
    except ToolFailed as e:
        raise Discarded("avr-gcc rejects it: " + e.first_line())
    base = os.path.join(program.folder, "gnu")
    try:
        program.gnu_hex = tools.gnu_link(mcu, [program.gnu_object, *platform.gnu_objects], base, extra_flags)
    except ToolFailed as e:
        raise Discarded("the GNU link fails: " + re.sub(r"^.*?/ld: ", "", e.first_line()))
    flash, ram = avr_toolchain.device_memory(tools, mcu)
    size = avr_toolchain.hex_bytes(program.gnu_hex)
    if size > flash:
        raise Discarded(f"{size} bytes of flash, the device has {flash}")
    stack = stack_bound([os.path.join(program.folder, "program.elf.su"), *platform.stack_files])
    if stack is None:
        raise Discarded("unbounded stack use")
    data = tools.ram_used(base + ".elf")
    need = data + stack + LIBRARY_STACK_MARGIN
    if need > ram:
        raise Discarded(f"needs up to {need} bytes of RAM ({data} data, {stack} + {LIBRARY_STACK_MARGIN} stack), "
                        f"the device has {ram}")
    out, status, err = tools.simulate(mcu, program.gnu_hex, REFERENCE_CYCLES)
    if status != 0 or not CHECKSUM_LINE.match(out):
        reason = err.strip().splitlines()[-1] if err.strip() else f"status {status}, output {out[:60]!r}"
        raise Discarded("the reference run does not finish: " + reason)
    program.reference_output, program.reference_status = out, status
    return program


class SeedFolders:
    """Where each seed's program is built: ROOT/seed-<seed>."""

    def __init__(self, root):
        self.root = root

    def __call__(self, seed):
        return os.path.join(self.root, f"seed-{seed}")


def in_seed_order(check, wanted, base, max_tries, jobs, folder_of):
    """Runs check(seed) for the seeds base, base + 1, ... (up to `jobs` at
    once, in worker processes) and yields (seed, outcome, detail) in seed
    order until `wanted` outcomes other than "discarded" have been yielded or
    max_tries seeds were tried. Which seeds count so never depends on `jobs`;
    seeds checked ahead of the last one counted are dropped with their
    folders (folder_of(seed))."""
    jobs = max(1, jobs)
    counted = 0
    with concurrent.futures.ProcessPoolExecutor(jobs) as pool:
        pending = collections.deque()
        next_seed = base
        while counted < wanted:
            while len(pending) < jobs and next_seed < base + max_tries:
                pending.append((next_seed, pool.submit(check, next_seed)))
                next_seed += 1
            if not pending:
                return
            seed, future = pending.popleft()
            outcome, detail = future.result()
            if outcome != "discarded":
                counted += 1
            yield seed, outcome, detail
        for seed, future in pending:
            future.result()
            shutil.rmtree(folder_of(seed), ignore_errors=True)
