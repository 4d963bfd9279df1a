#!/usr/bin/env python3
"""Links the same avr-gcc objects twice, with qlink (after qlink-import, with
the device's response file, start-up module and libcAVR.a) and with the GNU
linker, and checks every relocated field of the program's own objects in
both flash images.

The two images lay code and data out differently, so fields are located per
symbol: each relocation lies inside a global symbol of its object (its
address comes from avr-nm for the GNU image and from the qlink map file), and
its target is a global symbol, or a place inside one, plus the addend. For
each image the field must hold exactly what that image's own addresses give
(call targets, branch displacements, immediates, word and byte values), and
the instruction bits around the field must agree between the two images.
The check fails when a relocation type the program uses was not checked."""

import argparse
import os
import re
import subprocess
import sys
import tempfile

TEXT_LIKE = ("text", "progmem", "jumptables", "data", "rodata")


def sh(*args, cwd=None):
    p = subprocess.run(list(args), cwd=cwd, capture_output=True, text=True)
    if p.returncode != 0:
        raise RuntimeError(f"{' '.join(args)} failed with {p.returncode}:\n{p.stdout}{p.stderr}")
    return p.stdout


def read_hex(path):
    image = {}
    base = 0
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line.startswith(":"):
                continue
            raw = bytes.fromhex(line[1:])
            n, addr, kind = raw[0], (raw[1] << 8) | raw[2], raw[3]
            data = raw[4:4 + n]
            if kind == 0:
                for i, b in enumerate(data):
                    image[base + addr + i] = b
            elif kind == 2:
                base = ((data[0] << 8) | data[1]) * 16
            elif kind == 4:
                base = ((data[0] << 8) | data[1]) << 16
    return image


def qlink_areas(map_path):
    """Areas of a qlink map: name -> (byte address, size)."""
    areas = {}
    with open(map_path) as f:
        for line in f:
            m = re.match(r"^\s+(\S+)\s+([0-9A-F]{4,})\s+([0-9A-F]{4,}) =", line)
            if m:
                areas[m.group(1)] = (int(m.group(2), 16), int(m.group(3), 16))
    return areas


def qlink_symbols(map_path):
    """Global symbols of a qlink map: name -> byte address (text symbols are
    listed as word addresses)."""
    symbols, area = {}, None
    area_line = re.compile(r"^\s+(\S+)\s+[0-9A-F]{4,}\s+[0-9A-F]{4,} =")
    sym_line = re.compile(r"^\s+([0-9A-F]{4,})\s+(\S+)\s*$")
    with open(map_path) as f:
        for line in f:
            m = area_line.match(line)
            if m:
                area = m.group(1)
                continue
            if line.startswith("Files Linked"):
                break
            m = sym_line.match(line)
            if m and area:
                value = int(m.group(1), 16)
                symbols[m.group(2)] = value * 2 if area == "text" else value
    return symbols


def gnu_symbols(nm, elf):
    symbols = {}
    for line in sh(nm, elf).splitlines():
        parts = line.split()
        if len(parts) == 3:
            symbols[parts[2]] = int(parts[0], 16)
    return symbols


def object_tables(readelf, obj):
    """Sections (index -> name), symbols and relocations of one object."""
    sections = {}
    for line in sh(readelf, "-W", "-S", obj).splitlines():
        m = re.match(r"\s*\[\s*(\d+)\]\s+(\S+)", line)
        if m:
            sections[int(m.group(1))] = m.group(2)
    symbols = []
    for line in sh(readelf, "-W", "-s", obj).splitlines():
        parts = line.split()
        if len(parts) >= 8 and parts[0].endswith(":") and parts[0][:-1].isdigit():
            value, kind, bind, ndx, name = int(parts[1], 16), parts[3], parts[4], parts[6], parts[7]
            section = sections.get(int(ndx)) if ndx.isdigit() else None
            symbols.append({"name": name, "value": value, "type": kind, "bind": bind, "section": section})
    relocations = []
    current = None
    for line in sh(readelf, "-W", "-r", obj).splitlines():
        m = re.match(r"Relocation section '\.rela(\S+)'", line)
        if m:
            current = m.group(1)
            continue
        m = re.match(r"\s*([0-9a-f]{8})\s+[0-9a-f]{8}\s+(R_AVR_\w+)\s+([0-9a-f]{8})\s+(\S+)\s*([+-])\s*([0-9a-f]+)",
                     line)
        if m and current:
            addend = int(m.group(6), 16) * (1 if m.group(5) == "+" else -1)
            relocations.append({"section": current, "offset": int(m.group(1), 16), "type": m.group(2),
                                "symbol": m.group(4), "addend": addend})
    return symbols, relocations, set(sections.values())


class Image:
    def __init__(self, name, flash, symbols, data_load, data_start, stubs):
        self.name, self.flash, self.symbols = name, flash, symbols
        self.data_load, self.data_start = data_load, data_start
        self.stubs = stubs  # (first, end) byte addresses of the jump stubs

    def stub_for(self, target):
        """Byte address of the jump stub (a JMP) to target, or None."""
        for at in range(self.stubs[0], self.stubs[1], 4):
            w0, w1 = self.word(at), self.word(at + 2)
            if w0 & 0xFE0E == 0x940C and (((w0 & 0x1F0) << 13) | ((w0 & 1) << 16) | w1) == target // 2:
                return at
        return None

    def location(self, symbol, section, delta):
        """Flash address of a place inside a symbol of the given section."""
        value = self.symbols[symbol]
        if section.startswith((".data", ".rodata")):
            return self.data_load + (value - self.data_start) + delta
        return value + delta

    def byte(self, at):
        if at not in self.flash:
            raise KeyError(f"{self.name}: flash byte {at:#x} not in the image")
        return self.flash[at]

    def word(self, at):
        return self.byte(at) | (self.byte(at + 1) << 8)


def containing_global(symbols, section, value):
    best = None
    for s in symbols:
        if s["section"] == section and s["bind"] in ("GLOBAL", "WEAK") and s["type"] in ("FUNC", "OBJECT", "NOTYPE"):
            if s["value"] <= value and (best is None or s["value"] > best["value"]):
                best = s
    return best


def immediate(value, type_):
    if "_PM" in type_ or "_GS" in type_:
        value //= 2
    if "_NEG" in type_:
        value = -value
    value &= 0xFFFFFFFF
    if type_.startswith("R_AVR_HH8"):
        return (value >> 16) & 0xFF
    if type_.startswith("R_AVR_HI8"):
        return (value >> 8) & 0xFF
    return value & 0xFF


GS_TYPES = ("R_AVR_16_PM", "R_AVR_LO8_LDI_GS", "R_AVR_HI8_LDI_GS")


def field(image, at, type_, target):
    """(found, expected, opcode bits) of one relocated field. A gs() word
    address of code above 128 KiB must be that of a jump stub to it."""
    if type_ in GS_TYPES and target >= 0x20000:
        stub = image.stub_for(target)
        if stub is None:
            raise KeyError(f"{image.name}: no jump stub to {target:#x}")
        target = stub
    if type_ == "R_AVR_CALL":
        w0, w1 = image.word(at), image.word(at + 2)
        return ((w0 & 0x1F0) << 13) | ((w0 & 1) << 16) | w1, target // 2, w0 & 0xFE0E
    if type_ == "R_AVR_13_PCREL":
        w = image.word(at)
        return w & 0xFFF, ((target - (at + 2)) // 2) & 0xFFF, w & 0xF000
    if type_ == "R_AVR_7_PCREL":
        w = image.word(at)
        return (w >> 3) & 0x7F, ((target - (at + 2)) // 2) & 0x7F, w & 0xFC07
    if type_ == "R_AVR_16":
        return image.word(at), target & 0xFFFF, 0
    if type_ == "R_AVR_16_PM":
        return image.word(at), (target // 2) & 0xFFFF, 0
    if type_ in ("R_AVR_8", "R_AVR_8_LO8"):
        return image.byte(at), target & 0xFF, 0
    w = image.word(at)
    return ((w >> 4) & 0xF0) | (w & 0xF), immediate(target, type_), w & 0xF0F0


def vector_width(device_list, mcu):
    """The vector entry width the device generator chose for the device."""
    with open(device_list) as f:
        for line in f:
            fields = line.split()
            if fields and fields[0] == mcu:
                return int(fields[8])
    raise RuntimeError(f"{mcu} is not in {device_list}")


def compare(objects, readelf, images):
    checked, skipped, problems = {}, 0, []
    for obj in objects:
        symbols, relocations, section_names = object_tables(readelf, obj)
        by_name = {s["name"]: s for s in symbols}
        for r in relocations:
            section = r["section"]
            if not section.lstrip(".").startswith(TEXT_LIKE):
                continue
            holder = containing_global(symbols, section, r["offset"])
            if holder is None:
                skipped += 1
                continue
            delta = r["offset"] - holder["value"]
            target_sym = by_name.get(r["symbol"])
            if target_sym is None and r["symbol"] in section_names:
                target_sym = {"type": "SECTION", "bind": "LOCAL", "value": 0, "section": r["symbol"]}
            if target_sym is None or target_sym["bind"] in ("GLOBAL", "WEAK"):
                target_name, target_delta = r["symbol"], r["addend"]
            else:
                tsection = target_sym["section"]
                place = (target_sym["value"] if target_sym["type"] != "SECTION" else 0) + r["addend"]
                owner = containing_global(symbols, tsection, place)
                if owner is None:
                    skipped += 1
                    continue
                target_name, target_delta = owner["name"], place - owner["value"]
            results = []
            try:
                for image in images:
                    at = image.location(holder["name"], section, delta)
                    target = image.symbols[target_name] + target_delta
                    results.append(field(image, at, r["type"], target))
            except KeyError as e:
                problems.append(f"{obj}: {section}+{r['offset']:#x} {r['type']}: {e}")
                continue
            where = f"{os.path.basename(obj)}: {section}+{r['offset']:#x} in {holder['name']} {r['type']} -> " \
                    f"{r['symbol']}{r['addend']:+d}"
            for image, (found, expected, _) in zip(images, results):
                if found != expected:
                    problems.append(f"{where}: {image.name} holds {found:#x}, its addresses give {expected:#x}")
            if results[0][2] != results[1][2]:
                problems.append(f"{where}: instruction bits differ: {results[0][2]:#06x} / {results[1][2]:#06x}")
            checked[r["type"]] = checked.get(r["type"], 0) + 1
    return checked, skipped, problems


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--qlink", required=True)
    ap.add_argument("--import", dest="importer", required=True)
    ap.add_argument("--device-file", required=True, help="the device's response file")
    ap.add_argument("--device-list", required=True, help="devices.txt of the device generator")
    ap.add_argument("--mcu", required=True)
    ap.add_argument("--tool-prefix", default="avr-")
    ap.add_argument("--require", nargs="*", default=[], help="relocation types that must have been checked")
    ap.add_argument("--runner", help="qlink-run: both images must also return the same value")
    ap.add_argument("--far", nargs="*", default=[],
                    help="symbols that must lie above the first 128 KiB of flash in both images")
    ap.add_argument("--stubs", type=int, help="jump stubs the qlink image must hold (at least one for each gs() "
                                              "target above 128 KiB)")
    ap.add_argument("sources", nargs="+")
    a = ap.parse_args()
    gcc, nm, readelf = a.tool_prefix + "gcc", a.tool_prefix + "nm", a.tool_prefix + "readelf"
    objcopy = a.tool_prefix + "objcopy"

    with tempfile.TemporaryDirectory() as work:
        elf_objects, qlink_objects = [], []
        for src in a.sources:
            base = os.path.splitext(os.path.basename(src))[0]
            elf = os.path.join(work, base + ".elf.o")
            sh(gcc, f"-mmcu={a.mcu}", "-Os", "-c", src, "-o", elf)
            qobj = os.path.join(work, base + ".o")
            sh(a.importer, "-o", qobj, elf)
            elf_objects.append(elf)
            qlink_objects.append(qobj)

        sh(a.qlink, "@" + os.path.abspath(a.device_file), "-o", "prog", *qlink_objects, cwd=work)
        q_symbols = qlink_symbols(os.path.join(work, "prog.mp"))
        q_stubs = qlink_areas(os.path.join(work, "prog.mp")).get("stubs", (0, 0))
        q_image = Image("qlink", read_hex(os.path.join(work, "prog.hex")), q_symbols,
                        q_symbols.get("__idata_start", 0), q_symbols.get("__data_start", 0),
                        (q_stubs[0], q_stubs[0] + q_stubs[1]))

        gnu_elf = os.path.join(work, "gnu.elf")
        sh(gcc, f"-mmcu={a.mcu}", "-o", gnu_elf, *elf_objects)
        sh(objcopy, "-O", "ihex", "-j", ".text", "-j", ".data", gnu_elf, os.path.join(work, "gnu.hex"))
        g_symbols = gnu_symbols(nm, gnu_elf)
        g_image = Image("GNU", read_hex(os.path.join(work, "gnu.hex")), g_symbols,
                        g_symbols["__data_load_start"], g_symbols["__data_start"],
                        (g_symbols.get("__trampolines_start", 0), g_symbols.get("__trampolines_end", 0)))

        checked, skipped, problems = compare(elf_objects, readelf, [q_image, g_image])
        if a.stubs is not None:
            made = (q_image.stubs[1] - q_image.stubs[0]) // 4
            if made != a.stubs:
                problems.append(f"the qlink image holds {made} jump stubs, not {a.stubs}")
            else:
                checked["jump stubs"] = made
        for name in a.far:
            for image in (q_image, g_image):
                if image.symbols.get(name, 0) < 0x20000:
                    problems.append(f"{name} lies below 128 KiB in the {image.name} image")

        # EEPROM contents: qlink writes them to prog.eep, GNU keeps them in .eeprom.
        eep = os.path.join(work, "prog.eep")
        gnu_eep = os.path.join(work, "gnu.eep")
        sh(objcopy, "-O", "ihex", "-j", ".eeprom", "--change-section-lma", ".eeprom=0", gnu_elf, gnu_eep)
        g_eeprom = read_hex(gnu_eep)
        q_eeprom = read_hex(eep) if os.path.exists(eep) else {}
        if g_eeprom or q_eeprom:
            if len(a.sources) == 1 and q_eeprom != g_eeprom:
                problems.append(f"EEPROM images differ: qlink {sorted(q_eeprom.items())}, GNU {sorted(g_eeprom.items())}")
            elif len(a.sources) == 1:
                checked["eeprom"] = len(q_eeprom)

        # Every ISR of the program is reached from its vector.
        width = vector_width(a.device_list, a.mcu)
        for name, value in q_symbols.items():
            m = re.fullmatch(r"__vector_(\d+)", name)
            if not m or not any(name in sh(nm, o) for o in elf_objects):
                continue
            at = int(m.group(1)) * width
            if width == 4:
                found = field(q_image, at, "R_AVR_CALL", value)
            else:
                found = field(q_image, at, "R_AVR_13_PCREL", value)
            if found[0] != found[1]:
                problems.append(f"vector {m.group(1)} does not reach {name}")
            else:
                checked["vector"] = checked.get("vector", 0) + 1

        if a.runner:
            runs = [subprocess.run([a.runner, "-m", a.mcu, os.path.join(work, h)], capture_output=True, text=True)
                    for h in ("prog.hex", "gnu.hex")]
            if runs[0].returncode != runs[1].returncode or runs[0].stdout != runs[1].stdout:
                problems.append(f"the programs behave differently: qlink status {runs[0].returncode}, "
                                f"GNU status {runs[1].returncode}")
            else:
                print(f"{a.mcu}: both programs return {runs[0].returncode}")

    print(f"{a.mcu}: checked " + ", ".join(f"{k} {v}" for k, v in sorted(checked.items())) +
          f"; {skipped} outside any global symbol")
    for t in a.require:
        if t not in checked:
            problems.append(f"relocation type {t} was not checked")
    for p in problems:
        print("FAIL:", p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
