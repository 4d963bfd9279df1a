#!/usr/bin/env python3
"""Runs one linked program of the suite in qlink-run and judges its behaviour.

The UART output must equal the program's expected output byte for byte and
the exit status must be its expected return value. The expectations are
either given (--expect-out, --expect-status) or taken from a reference run
of another HEX file of the same program (--same-as). On failure the
difference is shown, with the runner's standard error (which names a fault,
if any). Statuses from 200 up are the runner's own, so a program judged by
its status returns less than 200.

With --link-log (the standard error of a link with -O) the link must have
compressed the program: its summary line is required, and the program's
word saving is printed.
"""

import argparse
import difflib
import re
import subprocess
import sys

ap = argparse.ArgumentParser()
ap.add_argument("--runner", required=True)
ap.add_argument("--mcu", required=True)
ap.add_argument("--hex", required=True)
ap.add_argument("--eeprom")
ap.add_argument("--expect-out")
ap.add_argument("--expect-status", type=int)
ap.add_argument("--same-as", help="HEX file of a reference link whose run gives the expectations")
ap.add_argument("--link-log")
ap.add_argument("--max-cycles", default="50000000")
args = ap.parse_args()

# qlink-run's own statuses (`qlink-run --help`).
RUNNER_STATUSES = {
    200: "the program returned 200..255",
    201: "the cycle limit was reached",
    202: "the simulated core crashed",
    203: "an invalid opcode was executed",
    204: "the simulation died",
    205: "the program's output could not be written",
    206: "bad input to the runner",
}
if args.same_as is None:
    if args.expect_out is None or args.expect_status is None:
        ap.error("--expect-out and --expect-status, or --same-as, are required")
    if not 0 <= args.expect_status < 200:
        ap.error(f"--expect-status {args.expect_status}: a program judged by its status must return 0..199")


def run(hex_file):
    cmd = [args.runner, "-m", args.mcu, "--max-cycles", args.max_cycles]
    if args.eeprom:
        cmd += ["--eeprom", args.eeprom]
    cmd.append(hex_file)
    return cmd, subprocess.run(cmd, capture_output=True, timeout=120)


if args.link_log:
    with open(args.link_log, errors="replace") as f:
        log = f.read()
    m = re.search(r"^(\d+) words before Code Compression, (\d+) after\. (\d+)% reduction\.$", log, re.M)
    if not m:
        print("the link with -O did not compress the program:", args.link_log)
        print(log)
        sys.exit(1)
    before, after, percent = (int(g) for g in m.groups())
    print(f"-O saves {before - after} of {before} text words ({before} -> {after}; the summary's {percent}% "
          "counts the abstracted repeats only)")

if args.same_as:
    ref_cmd, ref = run(args.same_as)
    if ref.returncode >= 200:
        meaning = RUNNER_STATUSES.get(ref.returncode, "")
        print(f"the reference run failed with status {ref.returncode} ({meaning}):", " ".join(ref_cmd))
        print("runner stderr:", ref.stderr.decode(errors="replace"))
        sys.exit(1)
    expected, expected_status, expected_name = ref.stdout, ref.returncode, args.same_as
else:
    with open(args.expect_out, "rb") as f:
        expected = f.read()
    expected_status, expected_name = args.expect_status, args.expect_out

cmd, result = run(args.hex)
ok = True
if result.stdout != expected:
    ok = False
    print("UART output differs from", expected_name)
    diff = difflib.unified_diff(expected.decode(errors="replace").splitlines(True),
                                result.stdout.decode(errors="replace").splitlines(True), "expected", "actual")
    sys.stdout.writelines(diff)
    print()
if result.returncode != expected_status:
    ok = False
    meaning = RUNNER_STATUSES.get(result.returncode)
    print(f"status {result.returncode}" + (f" ({meaning})" if meaning else "") + f", expected {expected_status}")
if not ok:
    print("command:", " ".join(cmd))
    print("runner stderr:", result.stderr.decode(errors="replace"))
    sys.exit(1)
