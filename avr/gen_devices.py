#!/usr/bin/env python3
"""Makes the device files, start-up modules and device libraries of every AVR
device whose start-up file (crt<mcu>.o) the installed avr-libc holds.

Everything comes from the toolchain itself: the devices are the crt<mcu>.o
files below avr-libc's library folder; each device's figures are what its own
header gives (the compiler evaluates FLASHEND, RAMSTART, RAMEND, E2END,
_VECTORS_SIZE and __AVR_ARCH__ for -mmcu=<mcu>); its library folder is what
`avr-gcc -mmcu=<mcu> -print-multi-directory` names ("." is called avr2). For
each device, in OUT (the build's avr folder):

  devices/<mcu>.rsp     the device file (the rule is device_file below and
                        DEVICE FILES in man/qlink.1)
  <arch>/crt<mcu>.o     crtAVR.S assembled for the device and imported; it
                        names the device library with a "!l" line
  <arch>/lib<mcu>.a     avr-libc's lib<mcu>.a (EEPROM routines ...), imported
  devices/devices.txt   one line per device: name, architecture, library
                        folder, flash, RAM and EEPROM bounds, vector count and
                        entry width; devices left out are listed with the
                        reason, commented with "#"

The work of all devices runs in one invocation, spread over a few processes.
"""

import argparse
import concurrent.futures
import glob
import os
import re
import subprocess
import sys
import tempfile

# What the compiler evaluates for one device: each entry is a name and a C
# expression; undefined macros count as 0.
PROBE_VALUES = [
    ("arch", "__AVR_ARCH__"),
    ("flash_end", "FLASHEND"),
    ("ram_start", "RAMSTART"),
    ("ram_end", "RAMEND"),
    ("eeprom_end", "E2END"),
    ("vectors_size", "_VECTORS_SIZE"),
    ("jmp_call", "QLINK_HAVE_JMP_CALL"),
    ("tiny", "QLINK_TINY"),
]

PROBE_SOURCE = """#include <avr/io.h>
#ifndef E2END
#define E2END 0
#endif
#ifndef RAMSTART
#define RAMSTART 0
#endif
#ifdef __AVR_HAVE_JMP_CALL__
#define QLINK_HAVE_JMP_CALL 1
#else
#define QLINK_HAVE_JMP_CALL 0
#endif
#ifdef __AVR_TINY__
#define QLINK_TINY 1
#else
#define QLINK_TINY 0
#endif
__attribute__((used)) const unsigned long qlink_probe[] = {
%s
};
""" % ",\n".join(f"    (unsigned long)({expr})" for _, expr in PROBE_VALUES)

# An 8 KiB device without JMP needs RJMP and RCALL to wrap around the flash
# end, as the GNU linker's --pmem-wrap-around=8k does for these devices.
WRAP_FLASH_END = 0x1FFF


def run(args, cwd=None):
    p = subprocess.run(args, cwd=cwd, capture_output=True, text=True)
    if p.returncode != 0:
        raise RuntimeError(f"{' '.join(args)} failed with status {p.returncode}:\n{p.stdout}{p.stderr}")
    return p.stdout


def library_root(gcc):
    """avr-libc's library folder: where the default multilib's libc.a lies."""
    libc = run([gcc, "-print-file-name=libc.a"]).strip()
    if not os.path.isabs(libc):
        raise RuntimeError(f"{gcc} finds no libc.a (avr-libc missing?)")
    return os.path.dirname(os.path.realpath(libc))


def find_devices(root):
    """Device name -> path of its crt<mcu>.o, for every start-up file below root."""
    devices = {}
    for path in sorted(glob.glob(os.path.join(root, "**", "crt*.o"), recursive=True)):
        name = os.path.basename(path)[3:-2]
        if name and name not in devices:
            devices[name] = path
    return devices


def arch_folder(multilib):
    """The build folder of a multilib directory: "." is the avr2 default."""
    return "avr2" if multilib == "." else multilib


def table_bytes(asm, label):
    """The bytes the compiler emitted for the table at label, from its assembly."""
    data = bytearray()
    widths = {".byte": 1, ".word": 2, ".long": 4}
    in_table = False
    for line in asm.splitlines():
        line = line.strip()
        if line.startswith(label + ":"):
            in_table = True
            continue
        if not in_table:
            continue
        parts = line.split(None, 1)
        if len(parts) == 2 and parts[0] in widths and re.fullmatch(r"-?\d+", parts[1]):
            data += (int(parts[1]) & ((1 << (8 * widths[parts[0]])) - 1)).to_bytes(widths[parts[0]], "little")
        elif len(parts) == 2 and parts[0] == ".zero" and parts[1].isdigit():
            data += bytes(int(parts[1]))
        else:
            break
    return data


def compiler_arch(gcc, mcu):
    """__AVR_ARCH__ from the compiler's own macros (no device header needed)."""
    macros = run([gcc, f"-mmcu={mcu}", "-E", "-dM", "-x", "c", os.devnull])
    m = re.search(r"^#define __AVR_ARCH__ (\d+)$", macros, re.M)
    return int(m.group(1)) if m else None


def probe(gcc, mcu, work):
    """The device's figures, or None for a device the compiler takes no C for."""
    src = os.path.join(work, "probe.c")
    with open(src, "w") as f:
        f.write(PROBE_SOURCE)
    try:
        asm = run([gcc, f"-mmcu={mcu}", "-S", "-o", "-", src])
    except RuntimeError:
        if compiler_arch(gcc, mcu) == 1:
            return None
        raise
    data = table_bytes(asm, "qlink_probe")
    if len(data) != 4 * len(PROBE_VALUES):
        raise RuntimeError(f"{mcu}: the probe gave {len(data)} bytes, not {4 * len(PROBE_VALUES)}")
    numbers = [int.from_bytes(data[i:i + 4], "little") for i in range(0, len(data), 4)]
    return dict(zip((name for name, _ in PROBE_VALUES), numbers))


def vector_layout(v):
    """(entry width, entry count): JMP entries where the device has JMP, else
    RJMP; as in avr-libc's start-up file, the reset entry and then entries
    while the offset is below _VECTORS_SIZE."""
    width = 4 if v["jmp_call"] else 2
    return width, max(1, (v["vectors_size"] + width - 1) // width)


def device_file(mcu, v, libdir, remove_dead_code=False):
    """The words of the device file, one option a line (the rule of DEVICE FILES in man/qlink.1)."""
    width, count = vector_layout(v)
    vector_end = width * count
    # A folder with blanks is one word only in double quotes; a double quote
    # of its own cannot be written at all.
    if '"' in libdir:
        raise RuntimeError(f"the library folder {libdir} holds a double quote, which a device file cannot name")
    words = [f'"-L{libdir}"' if re.search(r"\s", libdir) else f"-L{libdir}"]
    if v["flash_end"] == WRAP_FLASH_END and not v["jmp_call"]:
        words.append("-W")
    words += [
        f"-bvector:0x0.0x{vector_end - 1:X}",
        f"-bfunc_lit:0x{vector_end:X}.0x{v['flash_end']:X}",
        f"-bdata:0x{v['ram_start']:X}.0x{v['ram_end']:X}",
        f"-beeprom:0x0.0x{v['eeprom_end']:X}",
        f"-ucrt{mcu}.o",
        f"-d__stack=0x{v['ram_end']:X}",
        "-d__heap_end=0",
    ]
    if v["tiny"]:
        # The Code Compressor's decoder reads the full instruction set; it
        # declines on the reduced core.
        words.append("-d__AVR_TINY__=1")
    if remove_dead_code:
        # Every link of the device removes what the program cannot reach
        # (a later -G0 turns it off again).
        words.append("-G")
    return words


def write_atomically(path, text):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, path)


def make_device(a, mcu, crt_path):
    """Does one device; returns (line for devices.txt, left-out reason or None)."""
    with tempfile.TemporaryDirectory() as work:
        v = probe(a.gcc, mcu, work)
        if v is None:
            return None, "avr1, for which the compiler takes no C (assembler only, no RAM)"
        multilib = run([a.gcc, f"-mmcu={mcu}", "-print-multi-directory"]).strip()
        arch = arch_folder(multilib)
        libdir = os.path.join(a.out, arch)
        os.makedirs(libdir, exist_ok=True)
        width, count = vector_layout(v)

        elf = os.path.join(work, f"crt{mcu}.elf.o")
        run([a.gcc, f"-mmcu={mcu}", f"-DQLINK_VECTOR_COUNT={count}", "-c", "-x", "assembler-with-cpp", a.crt_source,
             "-o", elf])
        crt = os.path.join(work, f"crt{mcu}.o")
        run([a.importer, "-q", "-o", crt, elf])
        # The start-up module names the device library: the library search
        # adds it to the link as it adds the default library.
        with open(crt, "a") as f:
            f.write(f"!l lib{mcu}.a\n")
        os.replace(crt, os.path.join(libdir, f"crt{mcu}.o"))

        device_lib = os.path.join(os.path.dirname(crt_path), f"lib{mcu}.a")
        if not os.path.exists(device_lib):
            raise RuntimeError(f"{mcu}: avr-libc has {crt_path} but no {device_lib}")
        run([a.importer, "-q", "-o", os.path.join(libdir, f"lib{mcu}.a"), device_lib])

        rsp = os.path.join(a.out, "devices", f"{mcu}.rsp")
        write_atomically(rsp, "\n".join(device_file(mcu, v, libdir, a.remove_dead_code)) + "\n")
        line = (f"{mcu} {v['arch']} {arch} 0x{v['flash_end']:X} 0x{v['ram_start']:X} 0x{v['ram_end']:X} "
                f"0x{v['eeprom_end']:X} {count} {width}")
        return line, None


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--gcc", required=True, help="avr-gcc")
    ap.add_argument("--import", dest="importer", required=True, help="qlink-import")
    ap.add_argument("--crt-source", required=True, help="crtAVR.S")
    ap.add_argument("--out", required=True, help="the build's avr folder")
    ap.add_argument("--jobs", type=int, default=0, help="processes at once (default: the usable cores, at most 8)")
    ap.add_argument("--remove-dead-code", action="store_true", help="device files that turn on -G")
    a = ap.parse_args()
    a.out = os.path.abspath(a.out)
    os.makedirs(os.path.join(a.out, "devices"), exist_ok=True)
    jobs = a.jobs or min(8, len(os.sched_getaffinity(0)))

    devices = find_devices(library_root(a.gcc))
    if not devices:
        print("gen_devices: avr-libc holds no start-up files (crt<mcu>.o)", file=sys.stderr)
        return 1
    lines, left_out, failures = {}, {}, []
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        work = {pool.submit(make_device, a, mcu, path): mcu for mcu, path in devices.items()}
        for future in concurrent.futures.as_completed(work):
            mcu = work[future]
            try:
                line, reason = future.result()
            except RuntimeError as e:
                failures.append(f"{mcu}: {e}")
                continue
            if line:
                lines[mcu] = line
            else:
                left_out[mcu] = reason
    for f in sorted(failures):
        print("gen_devices:", f, file=sys.stderr)
    if failures:
        return 1

    # Device files of devices this toolchain no longer has would mislead.
    for rsp in glob.glob(os.path.join(a.out, "devices", "*.rsp")):
        if os.path.basename(rsp)[:-4] not in lines:
            os.remove(rsp)
    table = ["# mcu arch folder flash_end ram_start ram_end eeprom_end vectors vector_width"]
    table += [lines[m] for m in sorted(lines)]
    table += [f"# left out: {m}: {left_out[m]}" for m in sorted(left_out)]
    write_atomically(os.path.join(a.out, "devices", "devices.txt"), "\n".join(table) + "\n")
    reasons = {}
    for mcu in sorted(left_out):
        reasons.setdefault(left_out[mcu], []).append(mcu)
    print(f"gen_devices: {len(lines)} devices, {len(left_out)} left out" +
          "".join(f"; {', '.join(names)}: {reason}" for reason, names in reasons.items()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
