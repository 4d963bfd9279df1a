#!/usr/bin/env python3
"""Compares the flash images of the program suite: each program linked by
qlink (plain, without -O) against the GNU link of the same objects.

Arguments are NAME:MCU:GNU_HEX:QLINK_HEX, one per program and device. The
size of an image is the number of bytes its HEX data records hold. Prints
every pair, both totals and the smallest program both ways; fails when the
qlink images together are larger than the GNU ones (the start-up code and
the default library must cost no more than GNU's)."""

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


rows = []
for arg in sys.argv[1:]:
    name, mcu, gnu_hex, qlink_hex = arg.split(":", 3)
    rows.append((name, mcu, image_size(gnu_hex), image_size(qlink_hex)))
if not rows:
    raise SystemExit("no programs given")

for name, mcu, gnu, qlink in rows:
    print(f"{mcu:12} {name:12} gnu {gnu:7} qlink {qlink:7} {qlink - gnu:+6}")
gnu_total = sum(r[2] for r in rows)
qlink_total = sum(r[3] for r in rows)
print(f"total: gnu {gnu_total} bytes, qlink {qlink_total} bytes ({qlink_total / gnu_total:.4f})")
smallest = min(rows, key=lambda r: r[2])
print(f"smallest: {smallest[0]} on {smallest[1]}: gnu {smallest[2]} bytes, qlink {smallest[3]} bytes")
if qlink_total > gnu_total:
    print("the qlink images are larger than the GNU ones")
    sys.exit(1)
