#!/usr/bin/env python3
"""Compares the flash images of the program suite: each program linked by
qlink against the GNU link of the same objects (plain qlink against the
plain GNU link, or qlink -G against the GNU link with --gc-sections).

Arguments are NAME:MCU:GNU_HEX:QLINK_HEX, one per program and device. The
size of an image is the number of bytes its HEX data records hold. Prints
every pair, both totals and the smallest program both ways; fails when the
qlink images together are larger than the GNU ones (the start-up code and
the default library must cost no more than GNU's), and with --each when any
qlink image is larger than its GNU counterpart."""

import argparse
import sys


def image_size(path):
    size = 0
    with open(path) as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line:
                continue
            if not line.startswith(":"):
                raise SystemExit(f"{path}:{number}: not an Intel HEX record")
            record = bytes.fromhex(line[1:])
            if record[3] == 0:
                size += record[0]
    return size


ap = argparse.ArgumentParser()
ap.add_argument("--each", action="store_true", help="every qlink image must be no larger than its GNU image")
ap.add_argument("--names", nargs=2, default=("gnu", "qlink"), metavar=("GNU", "QLINK"),
                help="what the two columns are called")
ap.add_argument("images", nargs="*", metavar="NAME:MCU:GNU_HEX:QLINK_HEX")
args = ap.parse_args()
gnu_name, qlink_name = args.names

rows = []
for arg in args.images:
    name, mcu, gnu_hex, qlink_hex = arg.split(":", 3)
    rows.append((name, mcu, image_size(gnu_hex), image_size(qlink_hex)))
if not rows:
    raise SystemExit("no programs given")

for name, mcu, gnu, qlink in rows:
    print(f"{mcu:12} {name:12} {gnu_name} {gnu:7} {qlink_name} {qlink:7} {qlink - gnu:+6}")
gnu_total = sum(r[2] for r in rows)
qlink_total = sum(r[3] for r in rows)
print(f"total: {gnu_name} {gnu_total} bytes, {qlink_name} {qlink_total} bytes ({qlink_total / gnu_total:.4f})")
smallest = min(rows, key=lambda r: r[2])
print(f"smallest: {smallest[0]} on {smallest[1]}: {gnu_name} {smallest[2]} bytes, {qlink_name} {smallest[3]} bytes")
failed = False
if qlink_total > gnu_total:
    print(f"the {qlink_name} images are larger than the {gnu_name} ones")
    failed = True
if args.each:
    for name, mcu, gnu, qlink in rows:
        if qlink > gnu:
            print(f"{name} on {mcu}: the {qlink_name} image is larger than the {gnu_name} one")
            failed = True
sys.exit(1 if failed else 0)
