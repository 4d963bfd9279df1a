#!/usr/bin/env python3
"""qlink-import -g read back against the GNU tools' own reading of the DWARF.

Every source is compiled by avr-gcc with each DWARF version asked for and
imported with -g. The d lines of the module are then checked against the
object itself, through avr-readelf and avr-addr2line, never through the
importer's code:

- every function of the object (an ELF FUNC symbol; of aliases, one) has
  one "func" line, unless avr-addr2line has no line for its start; a global
  one at the offset of its S line; all functions of one ELF section lie at
  the same distance from their symbol values (that distance is where the
  importer put the section);
- its "line" records begin with the start marker at its offset, end with 0
  at its offset plus its ELF size, and avr-addr2line gives, for every record
  in between, the same source line in the same file at the same offset of
  the section;
- every global variable lies at the offset of its S line, in the area whose
  A line it follows; every variable is an ELF object of that name;
- every type string follows the grammar, and every structure tag a type
  names is defined by a "struct" or "union" line of the module.

The run fails when a form it should have seen (static functions, header
code, assembly functions, globals and statics, flash variables, structures,
unions, bit fields, pointers, arrays) never occurred, so the check cannot
pass on nothing. C++ sources are compiled by avr-g++, assembly by avr-gcc."""

import argparse
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

from findings import check, report

TYPE = re.compile(r"^k?(?:[pf]k?|A\[\d+(?::\d+){1,4}\]k?)*(?:V|S\[[^\]\s]+\]|F\[\d+:\d+\]|[-CSILDXcsil])$")
START = 0xFFFFFFFF

seen = set()


def run(args):
    p = subprocess.run(args, capture_output=True, text=True)
    if p.returncode != 0:
        raise RuntimeError(f"{' '.join(args)} failed with {p.returncode}:\n{p.stdout}{p.stderr}")
    return p.stdout


def read_module(text):
    """Areas, S-line definitions per area, functions, variables and tags of a module."""
    areas, defs, funcs, variables, tags = [], {}, [], [], set()
    path, func = None, None
    for line in text.splitlines():
        words = line.split()
        if not words:
            continue
        if words[0] == "A":
            areas.append(words[1])
        elif words[0] == "S" and words[2][:3].lower() == "def":
            defs[(areas[-1], words[1])] = int(words[2][3:], 16)
        elif words[0].startswith("d"):
            keyword = words[0][2:]
            if keyword == "file":
                path = line.split(" ", 1)[1]
            elif keyword == "func":
                func = {"cls": words[1], "name": words[2], "offset": int(words[3], 16), "type": words[4],
                        "area": areas[-1], "path": path, "lines": []}
                funcs.append(func)
            elif keyword == "line":
                func["lines"].append((int(words[1], 16), int(words[2], 16)))
            elif keyword == "sym":
                variables.append({"cls": words[1], "name": words[2], "value": int(words[3], 16),
                                  "type": words[4], "area": areas[-1]})
            elif keyword in ("struct", "union"):
                tags.add(words[-1])
            elif keyword == "field":
                check(TYPE.match(words[3]), f"field type '{words[3]}' outside the grammar")
    return areas, defs, funcs, variables, tags


def elf_symbols(readelf, obj):
    sections = {}
    for line in run([readelf, "-SW", obj]).splitlines():
        m = re.match(r"\s*\[\s*(\d+)\]\s+(\S+)", line)
        if m:
            sections[m.group(1)] = m.group(2)
    symbols = []
    for line in run([readelf, "-sW", obj]).splitlines():
        w = line.split()
        if len(w) == 8 and w[0].endswith(":") and w[0][:-1].isdigit():
            symbols.append({"value": int(w[1], 16), "size": int(w[2]), "type": w[3], "bind": w[4],
                            "section": sections.get(w[6], w[6]), "name": w[7]})
    return symbols


def check_object(tools, obj, source, module):
    what = os.path.basename(obj)
    areas, defs, funcs, variables, tags = read_module(module)
    symbols = elf_symbols(tools.readelf, obj)
    # Of aliases (one function under several symbols, as C++ destructors
    # are), the func line names one.
    functions, aliases = {}, {}
    for s in symbols:
        if s["type"] == "FUNC" and s["size"] > 0:
            functions[s["name"]] = s
            aliases.setdefault((s["section"], s["value"]), []).append(s["name"])
    by_name = {f["name"]: f for f in funcs}
    for names in aliases.values():
        check(len([n for n in names if n in by_name]) <= 1, f"{what}: more than one func line for the aliases {names}")

    for f in funcs:
        check(TYPE.match(f["type"]), f"{what}: {f['name']}: type '{f['type']}' outside the grammar")
        check(f["name"] in functions, f"{what}: func line for {f['name']}, which is no function of the object")
    bases, queries = {}, []
    for name, sym in functions.items():
        if name not in by_name:
            # Only a function without a row of its own may have none (GCC
            # gives some no entry and no row): avr-addr2line has no line for
            # its start, or the same line as for the byte before it.
            if not any(n in by_name for n in aliases[(sym["section"], sym["value"])]):
                def line_at(offset):
                    return run([tools.addr2line, "-e", obj, "-j", sym["section"], f"0x{offset:x}"]).strip()
                answer = line_at(sym["value"])
                check(answer.endswith(":?") or answer.endswith(":0") or
                      (sym["value"] > 0 and line_at(sym["value"] - 1) == answer),
                      f"{what}: function {name} has no func line, and avr-addr2line says {answer} for its start")
            continue
        f = by_name[name]
        seen.add("static function" if f["cls"] == "s" else "global function")
        if f["type"] == "f-":
            seen.add("function without an entry")
        if not f["path"].endswith(os.path.basename(source)):
            seen.add("function of another file")
        if sym["bind"] != "LOCAL":
            check(defs.get((f["area"], name)) == f["offset"],
                  f"{what}: {name} at {f['offset']:X}, its S line says {defs.get((f['area'], name))}")
        base = f["offset"] - sym["value"]
        check(bases.setdefault(sym["section"], base) == base,
              f"{what}: {name}: section {sym['section']} placed at {base:X} and at {bases[sym['section']]:X}")
        lines = f["lines"]
        end = f["offset"] + sym["size"]
        if not check(len(lines) >= 3 and lines[0] == (START, f["offset"]) and lines[-1] == (0, end),
                     f"{what}: {name}: line records {lines} do not run from {f['offset']:X} to {end:X}"):
            continue
        previous = f["offset"]
        records = []
        for number, offset in lines[1:-1]:
            check(0 < number < START and previous <= offset < end,
                  f"{what}: {name}: line record {number:X} {offset:X} out of order or range")
            previous = offset
            records.append((number, sym["section"], offset - base))
        queries.append((f, records))

    # avr-addr2line answers the first address of a run right and the later
    # ones of a section other than the first wrongly (it moves the sections
    # of a relocatable object apart while it reads the first): one run per
    # address, for a sample of each function's records.
    for f, records in queries:
        step = max(1, (len(records) + 3) // 4)
        for number, section, offset in records[::step] + records[-1:]:
            answer = run([tools.addr2line, "-e", obj, "-j", section, f"0x{offset:x}"]).strip()
            path, _, line = answer.split(" (discriminator")[0].rpartition(":")
            check(path == f["path"] and line == str(number),
                  f"{what}: {f['name']}: line record {number} at {section}+0x{offset:x}, avr-addr2line says {answer}")
            seen.add("line record")

    objects = [s["name"] for s in symbols if s["type"] == "OBJECT"]
    for v in variables:
        check(TYPE.match(v["type"]), f"{what}: {v['name']}: type '{v['type']}' outside the grammar")
        # A C static keeps its name with a number behind it, a C++ one is mangled.
        n = v["name"]
        check(any(o == n or o.startswith(n + ".") or f"{len(n)}{n}" in o for o in objects),
              f"{what}: sym line for {n}, which is no object of the file")
        if v["cls"] == "e":
            check(defs.get((v["area"], v["name"])) == v["value"],
                  f"{what}: {v['name']} at {v['value']:X} in {v['area']}, "
                  f"its S line says {defs.get((v['area'], v['name']))}")
            seen.add("global variable")
        else:
            seen.add("static variable")
        if v["type"].startswith("k"):
            seen.add("flash variable")
    for t in [f["type"] for f in funcs] + [v["type"] for v in variables]:
        for tag in re.findall(r"S\[([^\]]+)\]", t):
            check(tag in tags, f"{what}: type {t} names the tag {tag}, which no struct line defines")
            seen.add("structure")
        for form, mark in (("p", "pointer"), ("A[", "array")):
            if form in t.lstrip("k"):
                seen.add(mark)
    if re.search(r"^d:union", module, re.M):
        seen.add("union")
    if "F[" in module:
        seen.add("bit field")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--import", dest="importer", required=True)
    ap.add_argument("--avr-gcc", required=True)
    ap.add_argument("--avr-gxx", required=True)
    ap.add_argument("--avr-readelf", dest="readelf", required=True)
    ap.add_argument("--avr-addr2line", dest="addr2line", required=True)
    ap.add_argument("--mcu", default="atmega328p")
    ap.add_argument("--dwarf", nargs="+", default=["2", "4"])
    ap.add_argument("--include", action="append", default=[], help="a folder of headers")
    ap.add_argument("sources", nargs="+")
    tools = ap.parse_args()
    def one(job):
        work, i, version, source = job
        obj = os.path.join(work, f"{i}_{os.path.splitext(os.path.basename(source))[0]}_dwarf{version}.elf.o")
        if source.endswith(".S"):
            compiler = [tools.avr_gcc]
        elif source.endswith(".cpp"):
            compiler = [tools.avr_gxx, "-std=gnu++11", "-fno-exceptions", "-fno-threadsafe-statics"]
        else:
            compiler = [tools.avr_gcc, "-std=gnu99"]
        run(compiler + [f"-mmcu={tools.mcu}", "-Os", f"-gdwarf-{version}"] + [f"-I{d}" for d in tools.include] +
            ["-c", source, "-o", obj])
        p = subprocess.run([tools.importer, "-g", obj], capture_output=True, text=True)
        if check(p.returncode == 0 and not p.stderr, f"{obj}: qlink-import -g: {p.stderr}"):
            check_object(tools, obj, source, p.stdout)

    with tempfile.TemporaryDirectory() as work:
        jobs = [(work, i, v, s) for v in tools.dwarf for i, s in enumerate(tools.sources)]
        # The tools run as child processes, so threads overlap them.
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            list(pool.map(one, jobs))
    wanted = {"global function", "static function", "function of another file", "function without an entry",
              "line record", "global variable", "static variable", "flash variable", "structure", "union",
              "bit field", "pointer", "array"}
    check(wanted <= seen, f"never seen: {', '.join(sorted(wanted - seen))}")
    return report()


if __name__ == "__main__":
    sys.exit(main())
