"""The two ways a C program reaches a simulated AVR, as scripts of this folder
use them: avr-gcc links it with the GNU linker (the reference), or avr-gcc
compiles each module, qlink-import converts it and qlink links it with the
device's response file, the start-up module and libcAVR.a, as the program
suite does (tests/programs/CMakeLists.txt). Also: running a HEX image in
qlink-run, counting the flash bytes of a HEX image, and the device's flash and
RAM as its response file gives them.

Every command run is appended to a log, so that a kept failure says how it was
made."""

import copy
import os
import re
import subprocess

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
COMMON_DIR = os.path.join(REPO, "tests", "programs", "common")
# The suite's compiler flags; warnings are the generated code's business, not ours.
CFLAGS = ["-Os", "-std=gnu99"]
CXXFLAGS = ["-Os", "-std=gnu++11", "-fno-exceptions", "-fno-threadsafe-statics"]


class ToolFailed(Exception):
    """A command ended with a non-zero status; the message has its output."""

    def __init__(self, cmd, status, output):
        super().__init__(f"{' '.join(cmd)} failed with status {status}\n{output}")
        self.output = output

    def first_line(self):
        """What went wrong, in one line: the first line in which a compiler
        or the GNU linker reports an error, else the first line printed."""
        lines = [line for line in self.output.splitlines() if line.strip()]
        return next((line for line in lines if re.search(r"(error|ld):", line)), lines[0] if lines else "no message")


def add_tool_arguments(parser):
    """The options that locate the tools; --build gives defaults for the rest."""
    parser.add_argument("--build", default=os.path.join(REPO, "build"),
                        help="qlink build tree (default: build/ of the repository)")
    parser.add_argument("--qlink", help="the linker (default: BUILD/qlink)")
    parser.add_argument("--qlink-import", help="the importer (default: BUILD/qlink-import)")
    parser.add_argument("--qlink-run", help="the simulator runner (default: BUILD/tools/qlink-run/qlink-run)")
    parser.add_argument("--avr-dir", help="device files, start-up modules and libcAVR.a (default: BUILD/avr)")
    parser.add_argument("--avr-gcc", default="avr-gcc")
    parser.add_argument("--avr-gxx", default="avr-g++", help="the C++ compiler, for the suite's C++ programs")
    parser.add_argument("--avr-objcopy", default="avr-objcopy")
    parser.add_argument("--avr-ar", default="avr-ar", help="the archiver, for the suite's program libraries")
    parser.add_argument("--avr-size", default="avr-size")


class Toolchain:
    def __init__(self, args, log_path=None):
        b = args.build
        self.qlink = args.qlink or os.path.join(b, "qlink")
        self.qlink_import = args.qlink_import or os.path.join(b, "qlink-import")
        self.qlink_run = args.qlink_run or os.path.join(b, "tools", "qlink-run", "qlink-run")
        self.avr_dir = args.avr_dir or os.path.join(b, "avr")
        self.avr_gcc = args.avr_gcc
        self.avr_gxx = args.avr_gxx
        self.avr_objcopy = args.avr_objcopy
        self.avr_ar = args.avr_ar
        self.avr_size = args.avr_size
        for tool in (self.qlink, self.qlink_import, self.qlink_run):
            if not os.access(tool, os.X_OK):
                raise SystemExit(f"{tool} not found: build qlink first, or name the build tree with --build")
        self.log_path = log_path

    def logging_to(self, log_path):
        """The same tools, with the commands logged to another file."""
        tools = copy.copy(self)
        tools.log_path = log_path
        return tools

    def run(self, cmd, cwd=None):
        """Runs a build command; its output is returned, a failure raised."""
        if self.log_path:
            with open(self.log_path, "a") as log:
                log.write(" ".join(cmd) + "\n")
        p = subprocess.run(cmd, cwd=cwd, capture_output=True, text=True, errors="replace")
        if p.returncode != 0:
            raise ToolFailed(cmd, p.returncode, p.stdout + p.stderr)
        return p.stdout + p.stderr

    def device_file(self, mcu):
        """The device's device file (it names the library folder and the start-up module)."""
        return os.path.join(self.avr_dir, "devices", mcu + ".rsp")

    def compile(self, mcu, source, output, extra=()):
        """Compiles one module, a .cpp file as C++ with the suite's C++ flags."""
        if source.endswith(".cpp"):
            self.run([self.avr_gxx, f"-mmcu={mcu}", *CXXFLAGS, *extra, "-c", source, "-o", output])
        else:
            self.run([self.avr_gcc, f"-mmcu={mcu}", *CFLAGS, *extra, "-c", source, "-o", output])

    def import_object(self, elf_object, output):
        self.run([self.qlink_import, "-o", output, elf_object])

    def import_archive(self, elf_objects, output):
        """One qlink library archive of several ELF objects."""
        self.run([self.qlink_import, "-o", output, *elf_objects])

    def gnu_archive(self, elf_objects, output):
        """One GNU archive (avr-ar) of several ELF objects."""
        if os.path.exists(output):
            os.remove(output)
        self.run([self.avr_ar, "rcs", output, *elf_objects])

    def gnu_link(self, mcu, inputs, output_base, extra=()):
        """avr-gcc links (and, for C sources, compiles) the inputs; returns the HEX path."""
        elf = output_base + ".elf"
        self.run([self.avr_gcc, f"-mmcu={mcu}", *CFLAGS, *extra, *inputs, "-o", elf])
        self.run([self.avr_objcopy, "-O", "ihex", "-R", ".eeprom", elf, output_base + ".hex"])
        return output_base + ".hex"

    def qlink_link(self, mcu, objects, output_base, compress=False, options=()):
        """qlink links converted objects (libraries and -l words included) for
        the device; with compress, -O -D; options go after the device file.
        The device library comes with the start-up module. Returns (HEX path,
        the linker's messages)."""
        cmd = [self.qlink, "@" + self.device_file(mcu), *options]
        if compress:
            cmd += ["-O", "-D"]
        cmd += ["-o", output_base, *objects]
        messages = self.run(cmd)
        return output_base + ".hex", messages

    def ram_used(self, elf):
        """Bytes of .data, .bss and .noinit in a GNU-linked image."""
        total = 0
        for line in self.run([self.avr_size, "-A", elf]).splitlines():
            fields = line.split()
            if len(fields) >= 2 and fields[0] in (".data", ".bss", ".noinit"):
                total += int(fields[1])
        return total

    def simulate(self, mcu, hex_path, max_cycles):
        """Runs the image in qlink-run: (UART output, exit status, runner's stderr)."""
        cmd = [self.qlink_run, "-m", mcu, "--max-cycles", str(max_cycles), hex_path]
        if self.log_path:
            with open(self.log_path, "a") as log:
                log.write(" ".join(cmd) + "\n")
        p = subprocess.run(cmd, capture_output=True, timeout=300)
        return p.stdout, p.returncode, p.stderr.decode(errors="replace")


def hex_bytes(path):
    """Number of data bytes in an Intel HEX file: the flash the image occupies."""
    total = 0
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line.startswith(":") and len(line) >= 11 and line[7:9] == "00":
                total += int(line[1:3], 16)
    return total


def device_memory(tools, mcu):
    """(flash bytes, RAM bytes) of a device, from its device file: flash
    ends where "func_lit" may end, RAM is the "data" range."""
    with open(tools.device_file(mcu)) as f:
        text = f.read()
    flash_end = int(re.search(r"-bfunc_lit:0x[0-9A-Fa-f]+\.(0x[0-9A-Fa-f]+)", text).group(1), 16)
    ram = re.search(r"-bdata:(0x[0-9A-Fa-f]+)\.(0x[0-9A-Fa-f]+)", text)
    return flash_end + 1, int(ram.group(2), 16) - int(ram.group(1), 16) + 1
