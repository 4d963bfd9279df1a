#!/usr/bin/env python3
"""A program of the simulation suite through qlink-import -g and qlink -g,
its debug file read back against the map file and the original objects.

Every source is compiled by avr-gcc with -gdwarf-4 and imported with -g; the
modules are linked by qlink with -g and the device file (which names the
start-up module and the folder of libcAVR.a). Then, in the debug file:

- every FUNC whose function the map file lists lies at the map's address
  (text symbols are word addresses there) and is the only FUNC of that
  name, so no copy that the link leaves out (a C++ group's copy in a later
  module, a weak definition that a strong one replaced) has records;
- every global function of the program's objects is such a FUNC, unless
  it is an alias of one (C++ constructors and destructors: C1 and C2 at one
  address) or has no row of the line table of its own (avr-g++ gives a
  function that it folded into an identical one, as operator new into
  new[], no debugging entry and no row);
- for a sample of every function's LINE records, avr-addr2line on the
  object the function came from (the one compiled from the FILE the
  function is written under; for a header, the objects that define the
  function in link order, one per FUNC of that name) gives the same file
  and line at the same distance from the function's symbol;
- every DEFGLOBAL variable that the map lists lies at the map's address.

C sources are compiled by avr-gcc, C++ sources by avr-g++ with the options
of the program suite."""

import argparse
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gnu_compare import qlink_symbols  # noqa: E402
from findings import check, report  # noqa: E402


def run(args, cwd=None):
    p = subprocess.run(args, cwd=cwd, capture_output=True, text=True)
    if p.returncode != 0:
        raise RuntimeError(f"{' '.join(args)} failed with {p.returncode}:\n{p.stdout}{p.stderr}")
    return p.stdout


def read_debug_file(path):
    """Functions (path, name, address, lines, end) and globals of a debug file."""
    functions, globals_ = [], {}
    directory, source, func = "", None, None
    with open(path) as f:
        for line in f:
            words = line.split()
            if not words:
                continue
            if words[0] == "DIR":
                directory = line[4:].rstrip("\n")
            elif words[0] == "FILE":
                # The debug file separates directories by backslashes.
                source = (directory + line[5:].rstrip("\n")).replace("\\", "/")
            elif words[0] == "FUNC":
                func = {"path": source, "name": words[1], "address": int(words[2], 16), "lines": [], "end": None}
                functions.append(func)
            elif words[0] == "LINE" and func:
                func["lines"].append((int(words[1]), int(words[2], 16)))
            elif words[0] == "FUNCEND" and func:
                func["end"] = int(words[1], 16)
                func = None
            elif words[0] == "DEFGLOBAL":
                globals_[words[1]] = int(words[2], 16)
    return functions, globals_


def object_functions(readelf, obj):
    """FUNC symbols of an object: name -> (section, value, size, global)."""
    sections = {}
    for line in run([readelf, "-SW", obj]).splitlines():
        m = re.match(r"\s*\[\s*(\d+)\]\s+(\S+)", line)
        if m:
            sections[m.group(1)] = m.group(2)
    out = {}
    for line in run([readelf, "-sW", obj]).splitlines():
        w = line.split()
        if len(w) == 8 and w[0][:-1].isdigit() and w[3] == "FUNC" and int(w[2]) > 0 and w[6] in sections:
            out[w[7]] = (sections[w[6]], int(w[1], 16), int(w[2]), w[4] != "LOCAL")
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--qlink", required=True)
    ap.add_argument("--import", dest="importer", required=True)
    ap.add_argument("--avr-gcc", required=True)
    ap.add_argument("--avr-gxx", required=True)
    ap.add_argument("--avr-readelf", dest="readelf", required=True)
    ap.add_argument("--avr-addr2line", dest="addr2line", required=True)
    ap.add_argument("--device-file", required=True, help="the device's response file")
    ap.add_argument("--mcu", required=True)
    ap.add_argument("--include", action="append", default=[])
    ap.add_argument("sources", nargs="+")
    a = ap.parse_args()

    with tempfile.TemporaryDirectory() as work:
        objects, modules = {}, []
        for source in a.sources:
            stem = os.path.join(work, os.path.splitext(os.path.basename(source))[0])
            if source.endswith(".cpp"):
                compiler = [a.avr_gxx, "-std=gnu++11", "-fno-exceptions", "-fno-threadsafe-statics"]
            else:
                compiler = [a.avr_gcc, "-std=gnu99"]
            run(compiler + [f"-mmcu={a.mcu}", "-Os", "-gdwarf-4"] + [f"-I{d}" for d in a.include] +
                ["-c", source, "-o", stem + ".elf.o"])
            run([a.importer, "-g", "-o", stem + ".o", stem + ".elf.o"])
            objects[os.path.abspath(source)] = stem + ".elf.o"
            modules.append(stem + ".o")
        run([a.qlink, "@" + os.path.abspath(a.device_file), "-g", "-o", "program"] + modules, cwd=work)
        functions, globals_ = read_debug_file(os.path.join(work, "program.dbg"))
        symbols = qlink_symbols(os.path.join(work, "program.mp"))

        by_object = {path: object_functions(a.readelf, obj) for path, obj in objects.items()}
        listed = set()
        checked_lines = 0
        seen = {}
        for f in functions:
            if f["name"] in symbols:
                check(f["name"] not in listed, f"FUNC {f['name']} more than once")
                listed.add(f["name"])
                check(symbols[f["name"]] == f["address"],
                      f"FUNC {f['name']} at {f['address']:X}, the map file says {symbols[f['name']]:X}")
            # A header's functions come from every object that includes it:
            # the n-th FUNC of a name under it from the n-th such object.
            if f["path"] in objects:
                source = f["path"]
            else:
                defining = [p for p, table in by_object.items() if f["name"] in table]
                n = seen.get((f["path"], f["name"]), 0)
                seen[(f["path"], f["name"])] = n + 1
                source = defining[n] if n < len(defining) else None
            elf = by_object.get(source, {}).get(f["name"])
            if not check(elf is not None, f"FUNC {f['name']} under {f['path']}: no such function in its object"):
                continue
            section, value, size, _ = elf
            check(f["end"] == f["address"] + size, f"FUNC {f['name']}: FUNCEND {f['end']} is not its start + {size}")
            records = f["lines"]
            step = max(1, (len(records) + 3) // 4)
            for number, address in records[::step] + records[-1:]:
                # avr-addr2line gets the first address of a run right only.
                offset = value + address - f["address"]
                answer = run([a.addr2line, "-e", objects[source], "-j", section, f"0x{offset:x}"]).strip()
                path, _, line = answer.split(" (discriminator")[0].rpartition(":")
                check(path == f["path"] and line == str(number),
                      f"LINE {number} {address:X} of {f['name']}: avr-addr2line says {answer} at {section}+0x{offset:x}")
                checked_lines += 1
        for path, table in by_object.items():
            for name, (section, value, _, is_global) in table.items():
                if not is_global or name in listed:
                    continue
                aliases = [other for other, (s, v, _, _) in table.items() if (s, v) == (section, value)]
                if any(other in listed for other in aliases):
                    continue
                # No row of its own: avr-addr2line has no line for its start,
                # or the same line as for the byte before it.
                def line_at(offset):
                    answer = run([a.addr2line, "-e", objects[path], "-j", section, f"0x{offset:x}"]).strip()
                    return answer.split(" (discriminator")[0]

                start = line_at(value)
                if start.endswith(":?") or start.endswith(":0") or (value > 0 and line_at(value - 1) == start):
                    continue
                check(False, f"global function {name} of {os.path.basename(path)} is no FUNC of the map")
        for name, address in globals_.items():
            if name in symbols:
                check(symbols[name] == address, f"DEFGLOBAL {name} at {address:X}, the map file says {symbols[name]:X}")
        check(listed and checked_lines, f"{len(listed)} functions and {checked_lines} line records checked")
        print(f"{len(functions)} FUNC records, {len(listed)} of them in the map, {checked_lines} LINE records checked")
    return report()


if __name__ == "__main__":
    sys.exit(main())
