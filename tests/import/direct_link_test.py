#!/usr/bin/env python3
"""avr-gcc objects and archives linked by qlink directly, without qlink-import.

The same program is linked twice: once from its ELF objects and a GNU archive
(qlink converts them in memory), once from the texts qlink-import writes for
them, each set under the same file names in its own folder. Every output and
message must be the same, also with -O, with the archive named by -l, and
with -g against the texts of qlink-import -g. A refused object or archive member fails the link with a message
naming the ELF file, and a section the conversion drops is a warning."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

from findings import check, report


SOURCES = {
    "main.c": """
#include <avr/eeprom.h>
#include <avr/pgmspace.h>
#include <string.h>
unsigned char helper(unsigned char x);
int from_library(int x);
unsigned char stored EEMEM = 7;
static const char text[] PROGMEM = "direct";
volatile unsigned char sink;
int main(void) {
    sink = helper(3) + (unsigned char)strlen_P(text);
    return from_library(sink) & 0x7F;
}
""",
    "util.c": """
unsigned char helper(unsigned char x) { return (unsigned char)(x * 5 + 1); }
""",
    "libpart.c": """
int from_library(int x) { return x * 3 - 1; }
""",
    "unused.c": """
int never_named(int x) { return x ^ 0x55; }
""",
}


def sh(*args, cwd=None):
    p = subprocess.run(list(args), cwd=cwd, capture_output=True, text=True)
    if p.returncode != 0:
        raise RuntimeError(f"{' '.join(args)} failed with {p.returncode}:\n{p.stdout}{p.stderr}")
    return p


def link(folder, args):
    p = subprocess.run([QLINK] + args, cwd=folder, capture_output=True, text=True)
    outputs = {}
    for name in sorted(os.listdir(folder)):
        if name.startswith("prog."):
            with open(os.path.join(folder, name), "rb") as f:
                outputs[name] = f.read()
            # The COFF header holds the time of the link (bytes 4 to 7).
            if name.endswith(".cof") and len(outputs[name]) >= 8:
                outputs[name] = outputs[name][:4] + b"\0" * 4 + outputs[name][8:]
    return p.returncode, p.stdout, p.stderr, outputs


def main():
    global QLINK
    ap = argparse.ArgumentParser()
    ap.add_argument("--qlink", required=True)
    ap.add_argument("--import", dest="importer", required=True)
    ap.add_argument("--avr-gcc", required=True)
    ap.add_argument("--avr-ar", required=True)
    ap.add_argument("--device-file", required=True, help="the device's response file")
    ap.add_argument("--mcu", required=True)
    a = ap.parse_args()
    QLINK = a.qlink
    rsp = a.device_file

    with tempfile.TemporaryDirectory() as work:
        elf_dir, text_dir = os.path.join(work, "elf"), os.path.join(work, "text")
        debug_dir = os.path.join(work, "text-g")
        for folder in (elf_dir, text_dir, debug_dir):
            os.makedirs(folder)
        for name, source in SOURCES.items():
            with open(os.path.join(work, name), "w") as f:
                f.write(source)
            sh(a.avr_gcc, f"-mmcu={a.mcu}", "-Os", "-gdwarf-4", "-c", os.path.join(work, name), "-o",
               os.path.join(elf_dir, name[:-2] + ".o"))
        sh(a.avr_ar, "rc", "libextra.a", "libpart.o", "unused.o", cwd=elf_dir)
        os.remove(os.path.join(elf_dir, "libpart.o"))
        os.remove(os.path.join(elf_dir, "unused.o"))
        shutil.copy(os.path.join(elf_dir, "libextra.a"), os.path.join(elf_dir, "libgnu.a"))
        # The texts qlink-import writes, under the same names (run in the ELF
        # folder, so the module names come from the same file names).
        for name in ("main.o", "util.o", "libextra.a"):
            sh(a.importer, "-o", os.path.join(text_dir, name), name, cwd=elf_dir)
            sh(a.importer, "-g", "-o", os.path.join(debug_dir, name), name, cwd=elf_dir)
        sh(a.importer, "-o", os.path.join(text_dir, "libgnu.a"), "libextra.a", cwd=elf_dir)

        base = ["@" + rsp, "-o", "prog"]
        for what, args, imported_dir in [
            ("objects and an archive", base + ["main.o", "util.o", "libextra.a"], text_dir),
            ("-O", base + ["-O", "main.o", "util.o", "libextra.a"], text_dir),
            ("an archive named by -l", base + ["main.o", "util.o", "-lgnu"], text_dir),
            ("-D -O", base + ["-D", "-O", "main.o", "util.o", "libextra.a"], text_dir),
            ("-g", base + ["-g", "main.o", "util.o", "libextra.a"], debug_dir),
        ]:
            for folder in (elf_dir, imported_dir):
                for name in os.listdir(folder):
                    if name.startswith("prog."):
                        os.remove(os.path.join(folder, name))
            direct, imported = link(elf_dir, args), link(imported_dir, args)
            check(imported[0] == 0 and "prog.hex" in imported[3], f"{what}: the imported texts link", imported[2])
            check(direct[:3] == imported[:3], f"{what}: same status and messages", f"{direct[:3]}\n{imported[:3]}")
            check(sorted(direct[3]) == sorted(imported[3]), f"{what}: the same outputs",
                  f"{sorted(direct[3])} {sorted(imported[3])}")
            for name in direct[3]:
                check(direct[3][name] == imported[3].get(name), f"{what}: {name} is the same", name)

        # Refusals name the ELF file (and the archive member); nothing is written.
        with open(os.path.join(work, "bad.s"), "w") as f:
            f.write("\t.data\n\t.global t\nt:\t.long g\n")
        sh(a.avr_gcc, f"-mmcu={a.mcu}", "-c", os.path.join(work, "bad.s"), "-o", os.path.join(elf_dir, "bad.o"))
        sh(a.avr_ar, "rc", "libbad.a", "util.o", "bad.o", cwd=elf_dir)
        reason = "section '.data' offset 0x0: relocation type R_AVR_32 (1) is not supported by qlink's object format"
        for inputs, where in [(["main.o", "util.o", "bad.o", "libextra.a"], "bad.o"),
                              (["main.o", "libbad.a", "libextra.a"], "libbad.a(bad.o)")]:
            for name in os.listdir(elf_dir):
                if name.startswith("prog."):
                    os.remove(os.path.join(elf_dir, name))
            status, out, err, outputs = link(elf_dir, base + inputs)
            check(status == 1 and f"!ERROR {where}: {reason}\n" in err,
                  f"a refused {where}: status 1, the message names it", err)
            check(not outputs, f"a refused {where}: nothing written", str(sorted(outputs)))

        # A section the conversion drops is a warning; the link goes on.
        with open(os.path.join(work, "fini.s"), "w") as f:
            f.write("\t.section .fini8,\"ax\",@progbits\n\tnop\n")
        sh(a.avr_gcc, f"-mmcu={a.mcu}", "-c", os.path.join(work, "fini.s"), "-o", os.path.join(elf_dir, "fini.o"))
        status, out, err, outputs = link(elf_dir, base + ["main.o", "util.o", "fini.o", "libextra.a"])
        check(status == 0 and err.startswith("!W warning: fini.o: section '.fini8' (2 bytes) dropped"),
              "a dropped section: a warning naming the file, status 0", err)

    return report()


if __name__ == "__main__":
    sys.exit(main())
