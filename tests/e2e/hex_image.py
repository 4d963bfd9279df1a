#!/usr/bin/python3
"""Reads Intel HEX files with an independent reader (python3-intelhex).

  hex_image.py check FILE...        every file must be valid Intel HEX
  hex_image.py compare FILE EXPECT  the bytes of FILE must equal EXPECT

EXPECT lists bytes by address, in hex: "ADDR: BB BB ..." puts consecutive
bytes from ADDR on; "LO-HI: BB" puts BB at every address LO..HI. Later lines
replace earlier ones. Blank lines and lines starting with "#" are ignored. The
set of addresses must match exactly: a byte the file holds and EXPECT does not
name is a difference, and so is the reverse.
"""
import sys

from intelhex import IntelHex


def load(path):
    ih = IntelHex()
    ih.loadhex(path)  # raises on a bad checksum or record
    return {a: ih[a] for a in ih.addresses()}


def parse_expect(path):
    image = {}
    with open(path) as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            where, _, data = line.partition(":")
            values = [int(b, 16) for b in data.split()]
            if "-" in where:
                lo, hi = (int(x, 16) for x in where.split("-"))
                if len(values) != 1:
                    raise SystemExit(f"{path}:{number}: a range takes one byte")
                for a in range(lo, hi + 1):
                    image[a] = values[0]
            else:
                start = int(where, 16)
                for i, v in enumerate(values):
                    image[start + i] = v
    return image


def main(argv):
    if len(argv) >= 2 and argv[0] == "check":
        for path in argv[1:]:
            try:
                load(path)
            except Exception as e:  # noqa: BLE001 - every failure is a finding
                print(f"{path}: not readable as Intel HEX: {e}")
                return 1
        return 0
    if len(argv) == 3 and argv[0] == "compare":
        try:
            actual = load(argv[1])
        except Exception as e:  # noqa: BLE001
            print(f"{argv[1]}: not readable as Intel HEX: {e}")
            return 1
        expected = parse_expect(argv[2])
        diffs = []
        for a in sorted(set(actual) | set(expected)):
            got, want = actual.get(a), expected.get(a)
            if got != want:
                fmt = lambda v: "--" if v is None else f"{v:02X}"
                diffs.append(f"  {a:06X}: file {fmt(got)} expected {fmt(want)}")
        if diffs:
            print(f"{argv[1]}: {len(diffs)} byte(s) differ:")
            print("\n".join(diffs[:40]))
            return 1
        return 0
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
