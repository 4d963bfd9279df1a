#!/usr/bin/python3
"""Reads the linker's COFF files by the layout of the format, independently of
the writer, checks their structure and prints every field.

  coff_dump.py check FILE [HEX]   the structure must hold; with HEX (an Intel
                                  HEX file of the same link) the ".text" bytes
                                  must equal the HEX bytes (0xFF where the HEX
                                  has none)
  coff_dump.py dump FILE          the checks, then every field as text

Layout (little-endian, packed): file header 20 bytes, optional header 28,
section headers ".text" and ".bss" 40 each, raw data of ".text" at 0x80, line
entries of 6 bytes, symbol entries of 18 bytes, the string table (a 32-bit
length counting itself, then NUL-terminated names). An auxiliary entry is read
by the kind of the symbol that owns it; every byte the layout does not name
must be 0.
"""
import struct
import sys
import time

FILE_HEADER = struct.Struct("<HHIIIHH")
SECTION_HEADER = struct.Struct("<8sIIIIIIHHI")
LINE = struct.Struct("<IH")
SYMBOL = struct.Struct("<8sIhHBB")
RAW_DATA = 0x80
ENTRY = 18

CLASSES = {1: "automatic", 2: "external", 3: "static", 5: "external-definition", 8: "member",
           10: "struct-tag", 11: "union-member", 12: "union-tag", 17: "register", 18: "bit-field",
           100: "block", 101: "function-mark", 102: "end-of-struct", 103: "file"}


class Bad(Exception):
    pass


def u16(b, at):
    return struct.unpack_from("<H", b, at)[0]


def u32(b, at):
    return struct.unpack_from("<I", b, at)[0]


def zero_except(aux, named, what):
    """Every byte of an auxiliary entry outside the named (offset, width) fields is 0."""
    used = set()
    for offset, width in named:
        used.update(range(offset, offset + width))
    stray = [i for i in range(ENTRY) if i not in used and aux[i] != 0]
    if stray:
        raise Bad(f"{what}: non-zero bytes at offsets {stray} of an auxiliary entry")


class Coff:
    def __init__(self, data):
        self.data = data
        if len(data) < RAW_DATA:
            raise Bad(f"file of {len(data)} bytes is shorter than its headers")
        (self.magic, self.sections, self.time, self.symbol_offset, self.entries,
         self.optional_size, self.flags) = FILE_HEADER.unpack_from(data, 0)
        self.optional = data[20:48]
        self.section_headers = [SECTION_HEADER.unpack_from(data, 48 + 40 * i) for i in range(2)]
        text = self.section_headers[0]
        self.text_start, self.text_size = text[1], text[3]
        self.line_offset, self.line_count = text[6], text[8]
        self.version = u16(self.optional, 2)
        self.dialect2 = bool(self.version & 4)

    def check_headers(self):
        if self.magic != 0x0A12:
            raise Bad(f"magic 0x{self.magic:04X}")
        if self.sections != 2 or self.optional_size != 28 or self.flags != 0x00FF:
            raise Bad(f"sections {self.sections} optional size {self.optional_size} flags 0x{self.flags:X}")
        if u16(self.optional, 0) != 0xC0DE or any(self.optional[4:]):
            raise Bad("optional header: magic or reserved bytes")
        if self.version & ~7:
            raise Bad(f"optional header: version bits 0x{self.version:X}")
        names = [h[0] for h in self.section_headers]
        if names != [b".text\0\0\0", b".bss\0\0\0\0"]:
            raise Bad(f"section names {names}")
        t, b = self.section_headers
        if t[1] != t[2] or t[4] != RAW_DATA or t[5] != 0 or t[7] != 0 or t[9] != 0x20:
            raise Bad(f".text header {t}")
        if t[6] != RAW_DATA + t[3]:
            raise Bad(f".text line entries at 0x{t[6]:X}, expected 0x{RAW_DATA + t[3]:X}")
        if b[1:] != (0x60, 0x60, 0, 0, 0, 0, 0, 0, 0x40):
            raise Bad(f".bss header {b}")
        if self.text_size % 4:
            raise Bad(f".text size 0x{self.text_size:X} is not a multiple of 4")
        expected = self.line_offset + LINE.size * self.line_count
        if self.symbol_offset != expected:
            raise Bad(f"symbol table at 0x{self.symbol_offset:X}, expected 0x{expected:X}")
        now = time.time()
        if not now - 86400 <= self.time <= now + 60:
            raise Bad(f"time stamp {self.time} is not the time of the link")

    def read_tables(self):
        d = self.data
        self.raw = d[RAW_DATA:RAW_DATA + self.text_size]
        self.lines = [LINE.unpack_from(d, self.line_offset + LINE.size * i) for i in range(self.line_count)]
        end = self.symbol_offset + ENTRY * self.entries
        if end > len(d):
            raise Bad(f"{self.entries} symbol entries run past the end of the file")
        self.entry_bytes = [d[self.symbol_offset + ENTRY * i:self.symbol_offset + ENTRY * (i + 1)]
                            for i in range(self.entries)]
        rest = d[end:]
        self.strings = b""
        if rest:
            if len(rest) < 4 or u32(rest, 0) != len(rest):
                raise Bad(f"string table: length field {u32(rest, 0) if len(rest) >= 4 else None}, "
                          f"{len(rest)} bytes follow the symbols")
            self.strings = rest
            if rest[-1] != 0:
                raise Bad("string table: last name not terminated")

    def name(self, raw):
        if raw[:4] == b"\0\0\0\0" and raw[4:] != b"\0\0\0\0":
            offset = u32(raw, 4)
            if not 4 <= offset < len(self.strings):
                raise Bad(f"name offset {offset} outside the string table")
            text = self.strings[offset:self.strings.index(b"\0", offset)]
            if len(text) <= 8:
                raise Bad(f"name '{text.decode()}' of at most 8 characters in the string table")
            return text.decode("latin-1"), offset
        text = raw.rstrip(b"\0")
        if b"\0" in text:
            raise Bad(f"name field {raw!r} has a NUL inside")
        return text.decode("latin-1"), None

    def symbols(self):
        """[(index, name, string offset, value, section, type, class, [aux bytes])]"""
        out = []
        i = 0
        while i < self.entries:
            raw_name, value, section, type_, cls, naux = SYMBOL.unpack(self.entry_bytes[i])
            if i + naux >= self.entries:
                raise Bad(f"symbol {i}: {naux} auxiliary entries run past the table")
            name, offset = self.name(raw_name)
            if cls not in CLASSES:
                raise Bad(f"symbol {i} '{name}': storage class {cls}")
            out.append((i, name, offset, value, section, type_, cls, self.entry_bytes[i + 1:i + 1 + naux]))
            i += 1 + naux
        return out

    def type_aux(self, sym, aux):
        """The auxiliary entries a type word asks for: derivations (2 bits each,
        the first prefix highest), then the base's own entry."""
        index, name, _, _, _, type_, cls, _ = sym
        codes = []
        d = type_ >> 4
        while d:
            codes.insert(0, d & 3)
            d >>= 2
        expected = []
        for c in codes:
            if c == 1 and self.dialect2:
                expected.append("pointer")
            elif c == 3:
                expected.append("array")
        if type_ & 15 == 8:
            expected.append("struct")
        if cls == 18 and self.dialect2:
            expected.append("bit-field")
        if len(expected) != len(aux):
            raise Bad(f"symbol {index} '{name}': type 0x{type_:X} asks for {expected}, it has {len(aux)} entries")
        lines = []
        for kind, a in zip(expected, aux):
            what = f"symbol {index} '{name}' {kind}"
            if kind == "pointer":
                zero_except(a, [(6, 2), (8, 2)], what)
                if u16(a, 6) != 2 or u16(a, 8) not in (1, 2):
                    raise Bad(f"{what}: size {u16(a, 6)} qualifier {u16(a, 8)}")
                lines.append(f"pointer: size {u16(a, 6)} qualifier {u16(a, 8)}")
            elif kind == "array":
                zero_except(a, [(6, 2), (8, 8), (16, 2)], what)
                if u16(a, 16) not in (1, 2):
                    raise Bad(f"{what}: qualifier {u16(a, 16)}")
                dims = " ".join(str(u16(a, 8 + 2 * k)) for k in range(4))
                lines.append(f"array: size {u16(a, 6)} dimensions {dims} qualifier {u16(a, 16)}")
            elif kind == "struct":
                zero_except(a, [(0, 4)], what)
                lines.append(f"struct: tag {u32(a, 0)}")
            else:
                zero_except(a, [(6, 2)], what)
                lines.append(f"bit-field: width {u16(a, 6)}")
        return lines

    def aux_lines(self, sym):
        index, name, _, _, _, _, cls, aux = sym
        what = f"symbol {index} '{name}'"
        if cls == 103:
            for a in aux:
                zero_except(a, [(0, 14)], what)
            text = b"".join(a[:14] for a in aux)
            body = text.rstrip(b"\0")
            if b"\0" in body or len(text) - len(body) >= 14:
                raise Bad(f"{what}: file name pieces {text!r}")
            return [f"file: {body.decode('latin-1')}"]
        if cls == 3 and name in (".text", ".bss") and len(aux) == 1:
            a = aux[0]
            zero_except(a, [(0, 4), (4, 2), (6, 2)], what)
            return [f"section: length 0x{u32(a, 0):X} relocations {u16(a, 4)} lines {u16(a, 6)}"]
        if cls in (100, 101):
            if len(aux) != 1:
                raise Bad(f"{what}: {len(aux)} auxiliary entries")
            zero_except(aux[0], [(4, 4)], what)
            return [f"line: {u32(aux[0], 4)}"]
        if cls in (10, 12):
            if len(aux) != 1:
                raise Bad(f"{what}: {len(aux)} auxiliary entries")
            zero_except(aux[0], [(6, 2), (12, 4)], what)
            return [f"tag: size {u16(aux[0], 6)} end {u32(aux[0], 12)}"]
        if cls == 102:
            if len(aux) != 1:
                raise Bad(f"{what}: {len(aux)} auxiliary entries")
            zero_except(aux[0], [(0, 4), (6, 2)], what)
            return [f"end: tag {u32(aux[0], 0)} size {u16(aux[0], 6)}"]
        if cls == 2:
            # The entries of the function's type come first, its function entry last.
            if not aux:
                raise Bad(f"{what}: a function without its auxiliary entry")
            a = aux[-1]
            zero_except(a, [(0, 4), (4, 4), (8, 4), (12, 4)], what)
            own = [f"function: tag {u32(a, 0)} size 0x{u32(a, 4):X} lines 0x{u32(a, 8):X} end {u32(a, 12)}"]
            return self.type_aux(sym[:7] + (aux[:-1],), aux[:-1]) + own
        return self.type_aux(sym, aux)

    def check_links(self, syms):
        by_index = {s[0]: s for s in syms}
        files = [s for s in syms if s[6] == 103]
        sections = [s for s in syms if s[6] == 3 and s[1] in (".text", ".bss") and s[4] in (1, 2)]
        if [s[1] for s in sections[-2:]] != [".text", ".bss"] or syms[-1] is not sections[-1]:
            raise Bad("the table does not end with the section symbols .text and .bss")
        for a, b in zip(files, files[1:]):
            if a[3] != b[0]:
                raise Bad(f"file symbol {a[0]}: value {a[3]}, the next file symbol is {b[0]}")
        if files and files[-1][3] != sections[-1][0]:
            raise Bad(f"last file symbol: value {files[-1][3]}, .bss is symbol {sections[-1][0]}")
        text_aux = sections[-2][7][0]
        if u32(text_aux, 0) != self.text_size or u16(text_aux, 6) != self.line_count:
            raise Bad(".text section symbol: length or line count differs from the section header")
        if sections[-2][3] != self.text_start:
            raise Bad(".text section symbol: value differs from the section address")
        for s in syms:
            if s[6] != 2:
                continue
            a = s[7][-1]
            pointer = u32(a, 8)
            slot = (pointer - self.line_offset) // LINE.size
            if (pointer - self.line_offset) % LINE.size or not 0 <= slot < self.line_count:
                raise Bad(f"function '{s[1]}': line pointer 0x{pointer:X} is no line entry")
            if self.lines[slot] != (s[0], 0):
                raise Bad(f"function '{s[1]}': line entry {slot} is {self.lines[slot]}")
            end = u32(a, 12)
            if end and (end not in by_index or by_index[end][6] != 2):
                raise Bad(f"function '{s[1]}': end index {end} is no function symbol")
        for s in syms:
            if s[6] in (10, 12):
                end = u32(s[7][0], 12)
                if end > self.entries or end <= s[0]:
                    raise Bad(f"tag '{s[1]}': end index {end}")
            if s[6] == 102 and (u32(s[7][0], 0) not in by_index or by_index[u32(s[7][0], 0)][6] not in (10, 12)):
                raise Bad(f"end of struct {s[0]}: tag index {u32(s[7][0], 0)} is no tag")

    def read(self):
        self.check_headers()
        self.read_tables()
        syms = self.symbols()
        self.check_links(syms)
        return syms

    def dump(self, syms):
        out = [f"header: magic 0x{self.magic:04X} sections {self.sections} time now "
               f"symbols 0x{self.symbol_offset:X} entries {self.entries} optional {self.optional_size} "
               f"flags 0x{self.flags:04X}",
               f"optional: magic 0x{u16(self.optional, 0):04X} version {self.version}"]
        for h in self.section_headers:
            out.append(f"section {h[0].rstrip(bytes(1)).decode()}: address 0x{h[1]:X} size 0x{h[3]:X} "
                       f"data 0x{h[4]:X} lines 0x{h[6]:X} count {h[8]} flags 0x{h[9]:X}")
        for at in range(0, len(self.raw), 16):
            chunk = " ".join(f"{b:02X}" for b in self.raw[at:at + 16])
            out.append(f"data {self.text_start + at:04X}: {chunk}")
        for number, (address, line) in enumerate(self.lines):
            if line == 0:
                out.append(f"line {number}: function symbol {address}")
            else:
                out.append(f"line {number}: address 0x{address:X} line {line}")
        for s in syms:
            index, name, offset, value, section, type_, cls, aux = s
            where = f" (string {offset})" if offset is not None else ""
            out.append(f"symbol {index}: '{name}'{where} value 0x{value:X} section {section} type 0x{type_:X} "
                       f"class {cls} {CLASSES.get(cls, '?')} aux {len(aux)}")
            out.extend("  " + line for line in self.aux_lines(s))
        if self.strings:
            out.append(f"strings: length {len(self.strings)}")
        return out


def load_hex(path):
    from intelhex import IntelHex
    ih = IntelHex()
    ih.loadhex(path)
    return {a: ih[a] for a in ih.addresses()}


def main(argv):
    if len(argv) not in (2, 3) or argv[0] not in ("check", "dump") or (argv[0] == "dump" and len(argv) != 2):
        print(__doc__)
        return 2
    path = argv[1]
    with open(path, "rb") as f:
        data = f.read()
    try:
        coff = Coff(data)
        syms = coff.read()
        for s in syms:
            coff.aux_lines(s)
        if len(argv) == 3:
            try:
                image = load_hex(argv[2])
            except Exception as e:  # noqa: BLE001 - the HEX file's own check reports it
                raise Bad(f"{argv[2]}: not readable as Intel HEX: {e}") from e
            for i, byte in enumerate(coff.raw):
                want = image.get(coff.text_start + i, 0xFF)
                if byte != want:
                    raise Bad(f".text byte at 0x{coff.text_start + i:X} is 0x{byte:02X}, "
                              f"{argv[2]} holds 0x{want:02X}")
    except (Bad, struct.error) as e:
        print(f"{path}: {e}")
        return 1
    if argv[0] == "dump":
        print("\n".join(coff.dump(syms)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
