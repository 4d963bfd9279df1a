#!/usr/bin/env python3
"""Makes the seed corpora of the fuzz targets from the test cases.

Object modules, archives, response files, command lines, definition texts
and HEX files come from the end-to-end cases (tests/e2e/cases); ELF objects
and real AVR code come from compiling the importer's test programs
(tests/import/programs) with avr-gcc. Each seed is named by the SHA-1 of its
bytes, so running this again adds only what is new:

    python3 tools/fuzz-seed-corpora.py [corpus directory]

The default directory is tests/fuzz/corpus. Seeds longer than 64 KiB are
left out: libFuzzer mutates small inputs best.
"""
import hashlib
import os
import re
import shlex
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CASES = os.path.join(ROOT, "tests", "e2e", "cases")
IMPORT_PROGRAMS = os.path.join(ROOT, "tests", "import", "programs")
MAX_SEED = 65536


def generate(text):
    """The bytes of an e2e generator text (see tests/e2e/README.md)."""
    out = bytearray()
    token = re.compile(r'\s*(?:"((?:[^"\\]|\\.)*)"|([0-9A-Fa-f]{2}))(?:\*(\d+))?')
    pos = 0
    text = text.strip()
    while pos < len(text):
        m = token.match(text, pos)
        if not m:
            raise ValueError("bad generator text near %r" % text[pos:pos + 20])
        pos = m.end()
        if m.group(1) is not None:
            chunk = bytearray()
            s = m.group(1)
            i = 0
            while i < len(s):
                c = s[i]
                if c == "\\":
                    e = s[i + 1]
                    i += 2
                    if e == "x":
                        chunk.append(int(s[i:i + 2], 16))
                        i += 2
                    else:
                        chunk += {"n": b"\n", "t": b"\t", "r": b"\r", "0": b"\0", "\\": b"\\", '"': b'"'}[e]
                else:
                    chunk += c.encode()
                    i += 1
        else:
            chunk = bytes([int(m.group(2), 16)])
        out += bytes(chunk) * int(m.group(3) or 1)
        while pos < len(text) and text[pos].isspace():
            pos += 1
    return bytes(out)


def read_case(path):
    """(files, commands, expected files) of one case: name -> bytes."""
    blocks = []
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        for line in f.read().split("\n"):
            if line.startswith("=="):
                blocks.append([line[2:].strip(), []])
            elif blocks:
                blocks[-1][1].append(line)
    files, expected, commands = {}, {}, []
    for marker, body in blocks:
        # The body of the last block runs to the end of the file, whose final
        # newline leaves one empty line.
        text = "\n".join(body)
        kind, _, name = marker.partition(" ")
        try:
            if kind == "file":
                files[name] = (text if text.endswith("\n") or not text else text + "\n").encode(
                    "utf-8", "surrogateescape")
            elif kind == "file-gen":
                files[name] = generate(text)
            elif kind == "expect":
                expected[name] = text.encode("utf-8", "surrogateescape")
            elif kind == "command":
                commands += body
        except (ValueError, KeyError, IndexError):
            pass
    return files, commands, expected


class Corpus:
    def __init__(self, top):
        self.top = top
        self.added = {}

    def add(self, target, data):
        if not data or len(data) > MAX_SEED:
            return
        d = os.path.join(self.top, target)
        os.makedirs(d, exist_ok=True)
        path = os.path.join(d, hashlib.sha1(data).hexdigest()[:16])
        if not os.path.exists(path):
            with open(path, "wb") as f:
                f.write(data)
            self.added[target] = self.added.get(target, 0) + 1


def qlink_words(commands):
    """The argument words of every qlink call of a command block."""
    for line in commands:
        for part in re.split(r"[;&|]+", line):
            try:
                words = shlex.split(part)
            except ValueError:
                continue
            if words and words[0] == "qlink":
                yield words[1:]


def definition_texts(words):
    for i, w in enumerate(words):
        if w[:2] in ("-d", "-b"):
            value = w[2:] if len(w) > 2 else (words[i + 1] if i + 1 < len(words) else "")
            # The fuzz target puts "_x=" and "text:" in front itself.
            yield value.split("=", 1)[-1].split(":", 1)[-1] if w[:2] == "-d" else value.partition(":")[2] or value


def hex_data(text):
    """The data bytes of the data records of a HEX text."""
    out = bytearray()
    for line in text.decode(errors="replace").splitlines():
        if line.startswith(":") and len(line) >= 11 and line[7:9] == "00":
            try:
                out += bytes.fromhex(line[9:-2])
            except ValueError:
                pass
    return bytes(out)


def from_cases(corpus):
    for name in sorted(os.listdir(CASES)):
        if not name.endswith(".case"):
            continue
        files, commands, expected = read_case(os.path.join(CASES, name))
        for fname, data in files.items():
            low = fname.lower()
            if low.endswith(".o"):
                corpus.add("object_link", b"\0" + data)
                corpus.add("object_link", b"\x01" + data)  # -O
                for line in data.split(b"\n"):
                    if line.lstrip().startswith(b"!b"):
                        corpus.add("expression", line.lstrip()[2:].partition(b":")[2])
            elif low.endswith(".a"):
                corpus.add("archive", data)
            elif low.endswith(".rsp") or "rsp" in low:
                corpus.add("words", b"@r1\n%%\n\n%%\n" + data)
            elif low.endswith(".hex"):
                corpus.add("hex_reader", b"\x03" + data)
        for fname, data in expected.items():
            if fname.endswith(".hex") or fname.endswith(".eep"):
                corpus.add("hex_reader", b"\x03" + data + b"\n")
                code = hex_data(data)
                if code:
                    corpus.add("disassembler", b"\x02" + code)
                    corpus.add("disassembler", b"\x82" + code)  # two-word calls
        for words in qlink_words(commands):
            corpus.add("words", "\n".join(words).encode())
            for text in definition_texts(words):
                corpus.add("expression", text.encode())


def from_import_programs(corpus):
    """ELF objects and their code, compiled from the importer's test programs."""
    sources = sorted(f for f in os.listdir(IMPORT_PROGRAMS) if f.endswith((".c", ".S")))
    with tempfile.TemporaryDirectory() as tmp:
        objects = []
        for src in sources:
            obj = os.path.join(tmp, os.path.splitext(src)[0] + ".o")
            r = subprocess.run(["avr-gcc", "-mmcu=atmega328p", "-Os", "-c", "-o", obj,
                                os.path.join(IMPORT_PROGRAMS, src)], capture_output=True)
            if r.returncode != 0:
                continue
            objects.append(obj)
            with open(obj, "rb") as f:
                corpus.add("elf_import", f.read())
            # With DWARF, at odd length so that the target translates it (-g).
            dbg = obj + ".g"
            if subprocess.run(["avr-gcc", "-mmcu=atmega328p", "-Os", "-g", "-c", "-o", dbg,
                               os.path.join(IMPORT_PROGRAMS, src)], capture_output=True).returncode == 0:
                with open(dbg, "rb") as f:
                    data = f.read()
                corpus.add("elf_import", data if len(data) % 2 else data + b"\0")
            code = os.path.join(tmp, "code.bin")
            if subprocess.run(["avr-objcopy", "-O", "binary", "-j", ".text", obj, code],
                              capture_output=True).returncode == 0:
                with open(code, "rb") as f:
                    words = f.read()
                corpus.add("disassembler", b"\x02" + words)
                corpus.add("disassembler", b"\x82" + words)  # two-word calls, as on this device
        if len(objects) >= 2:
            lib = os.path.join(tmp, "lib.a")
            if subprocess.run(["avr-ar", "rcD", lib] + objects[:2], capture_output=True).returncode == 0:
                with open(lib, "rb") as f:
                    corpus.add("elf_import", f.read())


def compressor_seeds(corpus):
    """Code images for the compressor: the disassembler's, with an RJMP and a
    JMP vector each."""
    d = os.path.join(corpus.top, "disassembler")
    for name in sorted(os.listdir(d)) if os.path.isdir(d) else []:
        with open(os.path.join(d, name), "rb") as f:
            code = f.read()[1:]
        if len(code) >= 2:
            corpus.add("compressor", b"\0" + code[:8192])
            corpus.add("compressor", b"\1" + code[:8192])


def main():
    top = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "tests", "fuzz", "corpus")
    corpus = Corpus(top)
    from_cases(corpus)
    from_import_programs(corpus)
    compressor_seeds(corpus)
    for target in sorted(corpus.added):
        print("%s: %d new seeds" % (target, corpus.added[target]))


if __name__ == "__main__":
    main()
