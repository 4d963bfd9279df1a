#!/usr/bin/env python3
"""Runs one linked program of the suite in qlink-run and judges its behaviour.

The UART output must equal the program's expected.out byte for byte and the
exit status must be the program's return value. On failure the difference is
shown, with the runner's standard error (which names a fault, if any).
Statuses from 200 up are the runner's own, so a program judged by its status
returns less than 200.
"""

import argparse
import difflib
import subprocess
import sys

ap = argparse.ArgumentParser()
ap.add_argument("--runner", required=True)
ap.add_argument("--mcu", required=True)
ap.add_argument("--hex", required=True)
ap.add_argument("--eeprom")
ap.add_argument("--expect-out", required=True)
ap.add_argument("--expect-status", type=int, required=True)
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
if not 0 <= args.expect_status < 200:
    ap.error(f"--expect-status {args.expect_status}: a program judged by its status must return 0..199")

cmd = [args.runner, "-m", args.mcu, "--max-cycles", args.max_cycles]
if args.eeprom:
    cmd += ["--eeprom", args.eeprom]
cmd.append(args.hex)
result = subprocess.run(cmd, capture_output=True, timeout=120)
with open(args.expect_out, "rb") as f:
    expected = f.read()

ok = True
if result.stdout != expected:
    ok = False
    print("UART output differs from", args.expect_out)
    diff = difflib.unified_diff(expected.decode(errors="replace").splitlines(True),
                                result.stdout.decode(errors="replace").splitlines(True), "expected", "actual")
    sys.stdout.writelines(diff)
    print()
if result.returncode != args.expect_status:
    ok = False
    meaning = RUNNER_STATUSES.get(result.returncode)
    print(f"status {result.returncode}" + (f" ({meaning})" if meaning else "") + f", expected {args.expect_status}")
if not ok:
    print("command:", " ".join(cmd))
    print("runner stderr:", result.stderr.decode(errors="replace"))
    sys.exit(1)
