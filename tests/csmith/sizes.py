#!/usr/bin/env python3
"""Flash size report: the program suite (tests/programs) and csmith's random
programs, each linked eight ways for one device, in bytes of its HEX image.

  gnu -Os       avr-gcc -Os, the GNU linker (as the suite's reference)
  gnu relax     avr-gcc -Os -mrelax -Wl,--relax (CALL/JMP shortened where they reach)
  gnu gc        gnu -Os with -Wl,--gc-sections (unreferenced sections removed)
  gnu gc relax  gnu relax with -Wl,--gc-sections
  qlink         avr-gcc -Os -c, qlink-import, qlink (as the suite's qlink path)
  qlink -O      the same link with the Code Compressor
  qlink -G      the same link with dead-code removal
  qlink -G -O   with both

then qlink -G against gnu gc (bytes) and qlink -G -O against gnu gc relax
(a ratio). The links of a program take the same C and C++ sources and
libraries (a suite program's lib/ folder as an archive, compiled with
function sections when the suite says so), and all of them end the same way:
main returns to the start-up code, which goes to its exit routine (libgcc's
for the GNU links, the start-up pieces of libcAVR.a for qlink: interrupts off
and a jump to itself in both). The start-up code is the same in kind on both
sides (vectors jumping straight to __bad_interrupt, the copy and clear loops
only for programs with data); qlink's falls from the call of main into exit,
where GNU's jumps. The row "start-up" is a program that does nothing but has
initialised and zeroed data: it shows that fixed difference. csmith's
programs are the ones the differential test (csmith_diff.py) takes for the
same seeds: the first --seeds that suit the device from --base on.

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

VARIANTS = ("gnu -Os", "gnu relax", "gnu gc", "gnu gc relax", "qlink", "qlink -O", "qlink -G", "qlink -G -O")
RELAX = ["-mrelax", "-Wl,--relax"]
GC = ["-Wl,--gc-sections"]
# The qlink links: (variant, options after the device file). -G0 keeps the
# plain links plain whatever the device files say.
QLINK_VARIANTS = (("qlink", ["-G0"]), ("qlink -O", ["-G0", "-O", "-D"]), ("qlink -G", ["-G"]),
                  ("qlink -G -O", ["-G", "-O", "-D"]))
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
    """(name, its FLOAT_PRINTF, FLOAT_SCANF and FUNCTION_SECTIONS marks) of
    every suite program built for the device, from the table in
    tests/programs/CMakeLists.txt."""
    with open(os.path.join(SUITE_DIR, "CMakeLists.txt")) as f:
        text = f.read()
    all_devices = re.search(r"^set\(ALL_DEVICES ([^)]*)\)", text, re.M).group(1).split()
    programs = []
    for m in re.finditer(r"^qlink_program\(([^)]*)\)", text, re.M):
        words = m.group(1).split()
        devices = words[words.index("DEVICES") + 1:]
        devices = [d for w in devices for d in (all_devices if w == "${ALL_DEVICES}" else [w])]
        if mcu in devices:
            programs.append((words[0], [w for w in words if w in FLOAT_LIBRARIES or w == "FUNCTION_SECTIONS"]))
    return programs


def qlink_sizes(tools, mcu, elf_objects, libraries, folder, lib_elf_objects=()):
    """Imports the objects (those of a program library into one archive)
    and links them the four qlink ways: {variant: bytes}."""
    objects = []
    for elf_object in elf_objects:
        out = os.path.join(folder, os.path.basename(elf_object).replace(".elf.o", ".o"))
        tools.import_object(elf_object, out)
        objects.append(out)
    if lib_elf_objects:
        objects.append(os.path.join(folder, "libprogram.a"))
        tools.import_archive(lib_elf_objects, objects[-1])
    sizes = {}
    for variant, options in QLINK_VARIANTS:
        sub = os.path.join(folder, variant.replace(" ", ""))
        os.makedirs(sub, exist_ok=True)
        hex_path, _ = tools.qlink_link(mcu, objects + libraries, os.path.join(sub, "program"), options=options)
        sizes[variant] = avr_toolchain.hex_bytes(hex_path)
    return sizes


def gnu_sizes(tools, mcu, inputs, relax_inputs, folder):
    """The four GNU links of the same objects: {variant: bytes}."""
    links = (("gnu -Os", inputs, []), ("gnu relax", relax_inputs, RELAX), ("gnu gc", inputs, GC),
             ("gnu gc relax", relax_inputs, RELAX + GC))
    return {variant: avr_toolchain.hex_bytes(
        tools.gnu_link(mcu, objects, os.path.join(folder, variant.replace(" -", "-").replace(" ", "-")), extra))
        for variant, objects, extra in links}


def measure_sources(tools, mcu, sources, marks, libraries, folder, lib_sources=()):
    """The eight sizes of a program given as C and C++ sources (and those of
    its library). Each module is compiled once per way (-mrelax for the
    relaxing links); the GNU links and qlink take the same objects."""
    os.makedirs(folder, exist_ok=True)
    flags = ["-I" + avr_toolchain.COMMON_DIR]
    if lib_sources:
        flags.append("-I" + os.path.dirname(lib_sources[0]))
    if "FUNCTION_SECTIONS" in marks:
        flags += ["-ffunction-sections", "-fdata-sections"]
    gnu_libs = [lib for mark in marks if mark in FLOAT_LIBRARIES for lib in FLOAT_LIBRARIES[mark][0]]

    def objects(files, suffix, extra):
        made = []
        for source in files:
            made.append(os.path.join(folder, os.path.splitext(os.path.basename(source))[0] + suffix))
            tools.compile(mcu, source, made[-1], flags + extra)
        return made

    def archived(lib_objects, name):
        if not lib_objects:
            return []
        tools.gnu_archive(lib_objects, os.path.join(folder, name))
        return [os.path.join(folder, name)]

    elf_objects = objects(sources, ".elf.o", [])
    relax_objects = objects(sources, ".relax.o", ["-mrelax"])
    lib_objects = objects(lib_sources, ".lib.elf.o", [])
    relax_lib_objects = objects(lib_sources, ".lib.relax.o", ["-mrelax"])
    sizes = gnu_sizes(tools, mcu, elf_objects + archived(lib_objects, "libprogram.a") + gnu_libs,
                      relax_objects + archived(relax_lib_objects, "libprogram-relax.a") + gnu_libs, folder)
    qlibs = libraries + [lib for mark in marks if mark in FLOAT_LIBRARIES for lib in FLOAT_LIBRARIES[mark][1]]
    sizes.update(qlink_sizes(tools, mcu, elf_objects, qlibs, folder, lib_objects))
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
    sizes = gnu_sizes(tools, mcu, [program.gnu_object, *platform.gnu_objects],
                      [relax_object, *relax_platform.gnu_objects], folder)
    sizes.update(qlink_sizes(tools, mcu, [program.gnu_object], platform.qlink_objects + platform.qlink_libraries,
                             folder))
    if not keep:
        shutil.rmtree(folder)
    return "measured", sizes


HEADING = f"{'program':<24}" + "".join(f"{v:>13}" for v in VARIANTS) + f"{'-G vs gc':>10}{'-G -O/relax':>12}"


def print_row(name, sizes):
    cells = "".join(f"{sizes[v]:>13}" for v in VARIANTS)
    ratio = sizes["qlink -G -O"] / sizes["gnu gc relax"] if sizes["gnu gc relax"] else 0.0
    print(f"{name:<24}{cells}{sizes['qlink -G'] - sizes['gnu gc']:>+10}{ratio:>12.3f}", flush=True)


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
    print(HEADING)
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
            lib_dir = os.path.join(program_dir, "lib")
            lib_sources = sorted(os.path.join(lib_dir, f) for f in os.listdir(lib_dir)
                                 if f.endswith((".c", ".cpp"))) if os.path.isdir(lib_dir) else []
            sizes = measure_sources(tools, args.mcu, sources, marks, device_library,
                                    os.path.join(mcu_dir, "suite", name), lib_sources)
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
