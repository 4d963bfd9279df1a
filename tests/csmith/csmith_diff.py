#!/usr/bin/env python3
"""Randomized differential test of qlink: csmith's random C programs, each
linked three ways for one device and run in qlink-run.

  reference  avr-gcc -Os compiles, the GNU linker links (avr-libc's start-up)
  qlink      the same object imported by qlink-import, linked by qlink with
             the device's response file, crt<mcu>.o and libcAVR.a
  qlink-O    the same link with the Code Compressor and its listings (-O -D)

Both qlink images must print the reference's checksum line and return its
status; the compressed link must print no "!" message and its listing no
"Internal Error". Seeds are tried in order from --base until --seeds programs
have been tested; a program that does not suit the device (see
csmith_programs.py) is discarded and the next seed tried, so a run is
reproducible from its base seed. Every failing program is kept with its
seed, its sources, all link outputs and the commands that made them in
WORK/failures/<mcu>-seed-<seed>/, which the output names.

  csmith_diff.py --mcu atmega328p --seeds 200 --base 1000 -j 8
"""

import argparse
import collections
import functools
import os
import shutil
import sys
import time

import avr_toolchain
import csmith_programs
from avr_toolchain import ToolFailed
from csmith_programs import Discarded


def check_seed(tools, csmith, mcu, platform, folder_of, seed):
    """Builds and runs one seed's program every way. Returns
    ("discarded", reason), ("passed", flash sizes) or ("failed", reasons)."""
    folder = folder_of(seed)
    if os.path.exists(folder):
        shutil.rmtree(folder)
    os.makedirs(folder)
    tools = tools.logging_to(os.path.join(folder, "commands.log"))
    try:
        program = csmith_programs.generate(tools, csmith, mcu, seed, folder)
        csmith_programs.build_reference(tools, csmith, mcu, platform, program)
    except Discarded as d:
        shutil.rmtree(folder)
        return "discarded", str(d)
    except ToolFailed as e:  # a broken tool, not a broken program
        return "failed", [f"building the reference: {e}"]

    failures = []
    sizes = {"reference": avr_toolchain.hex_bytes(program.gnu_hex)}
    qlink_object = os.path.join(folder, "program.o")
    try:
        tools.import_object(program.gnu_object, qlink_object)
    except ToolFailed as e:
        return "failed", [f"qlink-import refuses the program: {e}"]
    objects = [qlink_object, *platform.qlink_objects, *platform.qlink_libraries]
    for variant, compress in (("qlink", False), ("qlink-O", True)):
        os.makedirs(os.path.join(folder, variant))
        base = os.path.join(folder, variant, "program")
        try:
            hex_path, messages = tools.qlink_link(mcu, objects, base, compress)
        except ToolFailed as e:
            failures.append(f"{variant}: the link fails: {e}")
            continue
        with open(base + ".log", "w") as f:
            f.write(messages)
        if compress:
            warnings = [line for line in messages.splitlines() if line.startswith("!")]
            if warnings:
                failures.append(f"{variant}: the link prints {warnings[0]!r}")
            if os.path.exists(base + ".dis"):
                with open(base + ".dis", errors="replace") as f:
                    if "Internal Error" in f.read():
                        failures.append(f"{variant}: the listing {base}.dis reports an Internal Error")
        sizes[variant] = avr_toolchain.hex_bytes(hex_path)
        out, status, err = tools.simulate(mcu, hex_path, 2 * csmith_programs.REFERENCE_CYCLES)
        with open(base + ".out", "wb") as f:
            f.write(out)
        if out != program.reference_output or status != program.reference_status:
            failures.append(f"{variant}: prints {out[:80]!r} and returns {status} ({err.strip() or 'no fault'}), "
                            f"the reference prints {program.reference_output!r} and returns "
                            f"{program.reference_status}")
    if failures:
        return "failed", failures
    shutil.rmtree(folder)
    return "passed", sizes


def keep_failure(tools, folder, kept, seed, mcu, csmith, platform, reasons):
    """Moves a failing seed's folder to `kept`, with the platform's sources
    and objects and a note."""
    if os.path.exists(kept):
        shutil.rmtree(kept)
    shutil.move(folder, kept)
    shutil.copytree(platform.folder, os.path.join(kept, "platform"))
    sources = os.path.join(kept, "sources")
    os.makedirs(sources, exist_ok=True)
    for path in csmith_programs.PLATFORM_SOURCES + csmith_programs.PLATFORM_HEADERS:
        shutil.copy(path, sources)
    with open(os.path.join(kept, "failure.txt"), "w") as f:
        f.write(f"seed {seed}, {mcu}, {csmith.version}\n")
        f.write(f"csmith --seed {seed} {' '.join(csmith_programs.csmith_options(tools, mcu))}\n")
        f.write(f"program compiled with: {' '.join(avr_toolchain.CFLAGS + csmith.program_flags)}\n\n")
        for reason in reasons:
            f.write(reason.rstrip() + "\n")
        f.write(f"\nThe commands, in order: commands.log; the objects and libraries of {platform.folder} "
                "are copied to platform/, their sources to sources/.\n")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--seeds", type=int, default=10, help="programs to test (default 10)")
    ap.add_argument("--base", type=int, default=1, help="first seed tried (default 1)")
    ap.add_argument("--mcu", default="atmega328p", help="device (default atmega328p)")
    ap.add_argument("--max-tries", type=int, help="seeds tried at most (default 10 per program)")
    ap.add_argument("--work", help="working folder (default BUILD/csmith)")
    ap.add_argument("-j", "--jobs", type=int, default=1, help="seeds checked at once (default 1)")
    csmith_programs.add_csmith_arguments(ap)
    avr_toolchain.add_tool_arguments(ap)
    args = ap.parse_args()
    csmith = csmith_programs.Csmith(args)
    tools = avr_toolchain.Toolchain(args)
    work = os.path.abspath(args.work or os.path.join(args.build, "csmith"))
    mcu_dir = os.path.join(work, args.mcu)
    failures_dir = os.path.join(work, "failures")
    os.makedirs(failures_dir, exist_ok=True)
    max_tries = args.max_tries or 10 * args.seeds
    started = time.monotonic()
    platform = csmith_programs.Platform(tools, args.mcu, os.path.join(mcu_dir, "platform"))
    print(f"{csmith.version}, {args.mcu}, seeds from {args.base}", flush=True)

    tested = discarded = 0
    failed = []
    totals = collections.Counter()
    folder_of = csmith_programs.SeedFolders(mcu_dir)
    check = functools.partial(check_seed, tools, csmith, args.mcu, platform, folder_of)
    for seed, outcome, detail in csmith_programs.in_seed_order(check, args.seeds, args.base, max_tries, args.jobs,
                                                               folder_of):
        if outcome == "discarded":
            discarded += 1
            print(f"seed {seed}: discarded, {detail}", flush=True)
            continue
        tested += 1
        if outcome == "passed":
            totals.update(detail)
            print(f"seed {seed}: same output; flash " + ", ".join(f"{k} {v}" for k, v in detail.items()), flush=True)
        else:
            kept = os.path.join(failures_dir, f"{args.mcu}-seed-{seed}")
            keep_failure(tools, folder_of(seed), kept, seed, args.mcu, csmith, platform, detail)
            failed.append(seed)
            print(f"seed {seed}: FAILED, kept in {kept}", flush=True)
            for reason in detail:
                print("    " + reason.rstrip().replace("\n", "\n    "), flush=True)

    elapsed = time.monotonic() - started
    last = args.base + tested + discarded - 1
    print(f"{args.mcu}: {tested} programs tested (seeds {args.base} to {last}), {discarded} discarded, "
          f"{len(failed)} failed{': seeds ' + ' '.join(map(str, failed)) if failed else ''}; {elapsed:.1f} s")
    if totals:
        print("flash bytes of the passing programs: " + ", ".join(f"{k} {v}" for k, v in totals.items()))
    if failed:
        sys.exit(1)
    if tested < args.seeds:
        sys.exit(f"only {tested} of {args.seeds} programs suit {args.mcu} in {max_tries} seeds")


if __name__ == "__main__":
    main()
