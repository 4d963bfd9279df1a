#!/usr/bin/env python3
"""Flash size report: the program suite (tests/programs) and csmith's random
programs, each linked four ways for one device, in bytes of its HEX image.

  gnu -Os     avr-gcc -Os, the GNU linker (as the suite's reference)
  gnu relax   avr-gcc -Os -mrelax -Wl,--relax (CALL/JMP shortened where they reach)
  qlink       avr-gcc -Os -c, qlink-import, qlink (as the suite's qlink path)
  qlink -O    the same link with the Code Compressor

The four links of a program take the same C and C++ sources and libraries,
and all of them end the same way: main returns to the start-up code, which
goes to its exit routine (libgcc's for the GNU links, the start-up pieces of
libcAVR.a for qlink: interrupts off and a jump to itself in both). The
start-up code is the same in kind on both sides (vectors jumping straight to
__bad_interrupt, the copy and clear loops only for programs with data);
qlink's falls from the call of main into exit, where GNU's jumps. The row
"start-up" is a program that does nothing but has initialised and zeroed
data: it shows that fixed difference. csmith's programs are the ones the differential test
(csmith_diff.py) takes for the same seeds: the first --seeds that suit the
device from --base on.

  sizes.py --mcu atmega328p --seeds 20 --base 1 -j 8
"""

import argparse
import functools
import os
import re
import shutil

import avr_toolchain
import csmith_programs
from csmith_programs import Discarded

VARIANTS = ("gnu -Os", "gnu relax", "qlink", "qlink -O")
RELAX = ["-mrelax", "-Wl,--relax"]
SUITE_DIR = os.path.join(avr_toolchain.REPO, "tests", "programs")
# What the suite adds to the GNU and the qlink link of a program marked
# FLOAT_PRINTF or FLOAT_SCANF.
FLOAT_LIBRARIES = {
    "FLOAT_PRINTF": (["-Wl,-u,vfprintf", "-lprintf_flt", "-lm"], ["-lprintf_flt"]),
    "FLOAT_SCANF": (["-Wl,-u,vfscanf", "-lscanf_flt", "-lm"], ["-lscanf_flt"]),
}
STARTUP_PROGRAM = """volatile char initialised = 1;
volatile char zeroed;
int main(void) { return initialised + zeroed; }
"""


def suite_programs(mcu):
    """(name, its FLOAT_PRINTF and FLOAT_SCANF marks) of every suite program built for the device,
    from the table in tests/programs/CMakeLists.txt."""
    with open(os.path.join(SUITE_DIR, "CMakeLists.txt")) as f:
        text = f.read()
    all_devices = re.search(r"^set\(ALL_DEVICES ([^)]*)\)", text, re.M).group(1).split()
    programs = []
    for m in re.finditer(r"^qlink_program\(([^)]*)\)", text, re.M):
        words = m.group(1).split()
        devices = words[words.index("DEVICES") + 1:]
        devices = [d for w in devices for d in (all_devices if w == "${ALL_DEVICES}" else [w])]
        if mcu in devices:
            programs.append((words[0], [w for w in words if w in FLOAT_LIBRARIES]))
    return programs


def qlink_sizes(tools, mcu, elf_objects, libraries, folder):
    """Imports the objects and links them plain and with -O: {variant: bytes}."""
    objects = []
    for elf_object in elf_objects:
        out = os.path.join(folder, os.path.basename(elf_object).replace(".elf.o", ".o"))
        tools.import_object(elf_object, out)
        objects.append(out)
    sizes = {}
    for variant, compress in (("qlink", False), ("qlink -O", True)):
        sub = os.path.join(folder, variant.replace(" ", ""))
        os.makedirs(sub, exist_ok=True)
        hex_path, _ = tools.qlink_link(mcu, objects + libraries, os.path.join(sub, "program"), compress)
        sizes[variant] = avr_toolchain.hex_bytes(hex_path)
    return sizes


def measure_sources(tools, mcu, sources, marks, libraries, folder):
    """The four sizes of a program given as C and C++ sources. Each module is
    compiled once per way (-mrelax for "gnu relax"); the GNU link and qlink
    take the same objects."""
    os.makedirs(folder, exist_ok=True)
    flags = ["-I" + avr_toolchain.COMMON_DIR]
    gnu_libs = [lib for mark in marks for lib in FLOAT_LIBRARIES[mark][0]]

    def objects(suffix, extra):
        made = []
        for source in sources:
            made.append(os.path.join(folder, os.path.splitext(os.path.basename(source))[0] + suffix))
            tools.compile(mcu, source, made[-1], flags + extra)
        return made

    elf_objects = objects(".elf.o", [])
    relax_objects = objects(".relax.o", ["-mrelax"])
    sizes = {
        "gnu -Os": avr_toolchain.hex_bytes(tools.gnu_link(mcu, elf_objects + gnu_libs, os.path.join(folder, "gnu"))),
        "gnu relax": avr_toolchain.hex_bytes(
            tools.gnu_link(mcu, relax_objects + gnu_libs, os.path.join(folder, "relax"), RELAX)),
    }
    qlibs = libraries + [lib for mark in marks for lib in FLOAT_LIBRARIES[mark][1]]
    sizes.update(qlink_sizes(tools, mcu, elf_objects, qlibs, folder))
    return sizes


def measure_seed(tools, csmith, mcu, platform, relax_platform, folder_of, keep, seed):
    """("measured", sizes) of one seed's program, or ("discarded", reason)."""
    folder = folder_of(seed)
    if os.path.exists(folder):
        shutil.rmtree(folder)
    os.makedirs(folder)
    try:
        program = csmith_programs.generate(tools, csmith, mcu, seed, folder)
        csmith_programs.build_reference(tools, csmith, mcu, platform, program)
    except Discarded as d:
        shutil.rmtree(folder)
        return "discarded", str(d)
    relax_object = os.path.join(folder, "relax.elf.o")
    tools.compile(mcu, program.source, relax_object, [*csmith.program_flags, "-mrelax"])
    relax_hex = tools.gnu_link(mcu, [relax_object, *relax_platform.gnu_objects], os.path.join(folder, "relax"), RELAX)
    sizes = {"gnu -Os": avr_toolchain.hex_bytes(program.gnu_hex), "gnu relax": avr_toolchain.hex_bytes(relax_hex)}
    sizes.update(qlink_sizes(tools, mcu, [program.gnu_object], platform.qlink_objects + platform.qlink_libraries,
                             folder))
    if not keep:
        shutil.rmtree(folder)
    return "measured", sizes


def print_row(name, sizes):
    cells = "".join(f"{sizes[v]:>11}" for v in VARIANTS)
    saved = sizes["qlink"] - sizes["qlink -O"]
    share = 100.0 * saved / sizes["qlink"] if sizes["qlink"] else 0.0
    print(f"{name:<24}{cells}{saved:>9} {share:5.1f}%{sizes['qlink -O'] - sizes['gnu relax']:>+13}", flush=True)


def print_total(name, rows):
    if rows:
        print_row(name, {v: sum(r[v] for r in rows) for v in VARIANTS})


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--mcu", default="atmega328p", help="device (default atmega328p)")
    ap.add_argument("--seeds", type=int, default=20, help="csmith programs (default 20; 0: the suite only)")
    ap.add_argument("--base", type=int, default=1, help="first csmith seed tried (default 1)")
    ap.add_argument("--no-suite", action="store_true", help="leave the program suite out")
    ap.add_argument("--work", help="working folder (default BUILD/sizes)")
    ap.add_argument("--keep", action="store_true", help="keep every build in the working folder")
    ap.add_argument("-j", "--jobs", type=int, default=1, help="csmith seeds built at once (default 1)")
    csmith_programs.add_csmith_arguments(ap)
    avr_toolchain.add_tool_arguments(ap)
    args = ap.parse_args()
    tools = avr_toolchain.Toolchain(args)
    work = os.path.abspath(args.work or os.path.join(args.build, "sizes"))
    mcu_dir = os.path.join(work, args.mcu)
    os.makedirs(mcu_dir, exist_ok=True)
    device_library = []  # comes with the start-up module

    print(f"Flash bytes on {args.mcu} (data bytes of the HEX image)")
    print(f"{'program':<24}" + "".join(f"{v:>11}" for v in VARIANTS) + f"{'saved by -O':>16}{'-O vs relax':>13}")
    startup_dir = os.path.join(mcu_dir, "startup")
    os.makedirs(startup_dir, exist_ok=True)
    startup_source = os.path.join(startup_dir, "main.c")
    with open(startup_source, "w") as f:
        f.write(STARTUP_PROGRAM)
    print_row("start-up", measure_sources(tools, args.mcu, [startup_source], [], device_library, startup_dir))

    suite_rows = []
    if not args.no_suite:
        for name, marks in suite_programs(args.mcu):
            program_dir = os.path.join(SUITE_DIR, name)
            sources = sorted(
                os.path.join(program_dir, f) for f in os.listdir(program_dir) if f.endswith((".c", ".cpp")))
            sources.append(os.path.join(avr_toolchain.COMMON_DIR, "uart.c"))
            sizes = measure_sources(tools, args.mcu, sources, marks, device_library,
                                    os.path.join(mcu_dir, "suite", name))
            print_row(name, sizes)
            suite_rows.append(sizes)
        print_total(f"suite ({len(suite_rows)} programs)", suite_rows)

    csmith_rows = []
    if args.seeds > 0:
        csmith = csmith_programs.Csmith(args)
        platform = csmith_programs.Platform(tools, args.mcu, os.path.join(mcu_dir, "platform"))
        relax_platform = csmith_programs.Platform(tools, args.mcu, os.path.join(mcu_dir, "platform-relax"),
                                                  ["-mrelax"], for_qlink=False)
        folder_of = csmith_programs.SeedFolders(os.path.join(mcu_dir, "csmith"))
        measure = functools.partial(measure_seed, tools, csmith, args.mcu, platform, relax_platform, folder_of,
                                    args.keep)
        discarded = 0
        for seed, outcome, detail in csmith_programs.in_seed_order(measure, args.seeds, args.base, 10 * args.seeds,
                                                                   args.jobs, folder_of):
            if outcome == "discarded":
                discarded += 1
                continue
            print_row(f"csmith seed {seed}", detail)
            csmith_rows.append(detail)
        print_total(f"csmith ({len(csmith_rows)} programs)", csmith_rows)
        print(f"({csmith.version}; {discarded} seeds discarded as unsuited to {args.mcu})")
    if suite_rows and csmith_rows:
        print_total("all", suite_rows + csmith_rows)


if __name__ == "__main__":
    main()
