#!/usr/bin/env python3
"""Command tests of qlink-import: exit status, messages, and that a refused
input writes nothing. With --avr-as the inputs are assembled by the GNU AVR
assembler; with --libs the whole default libraries of the named
architectures are converted and none may be refused but the few members
listed in EXPECTED_REFUSALS."""

import argparse
import os
import re
import subprocess
import sys
import tempfile
import shutil
import stat
import threading

from findings import check, report


def run(args, cwd):
    p = subprocess.run([IMPORT] + args, cwd=cwd, capture_output=True, text=True)
    return p.returncode, p.stdout, p.stderr


def assemble(work, name, source, options=()):
    src = os.path.join(work, name + ".s")
    with open(src, "w") as f:
        f.write(source)
    obj = os.path.join(work, name + ".o")
    subprocess.run([AVR_AS, "-mmcu=avr5", *options, "-o", obj, src], check=True)
    return obj


def basic_cases(work):
    status, out, err = run([], work)
    check(status == 1 and "usage: qlink-import" in err and "-g" in err, "no arguments: usage and status 1", err)

    status, out, err = run(["-o", "out.o", "missing.o"], work)
    check(status == 1 and "qlink-import: missing.o: cannot read" in err, "missing input", err)
    check(not os.path.exists(os.path.join(work, "out.o")), "missing input writes nothing")

    os.mkdir(os.path.join(work, "folder.o"))
    status, out, err = run(["-o", "out.o", "folder.o"], work)
    check(status == 1 and "qlink-import: folder.o: cannot read: is a directory" in err, "directory as input", err)
    check(not os.path.exists(os.path.join(work, "out.o")), "directory input writes nothing")

    with open(os.path.join(work, "text.o"), "w") as f:
        f.write("this is not an object\n")
    status, out, err = run(["-o", "out.o", "text.o"], work)
    check(status == 1 and "qlink-import: text.o: not an ELF file" in err, "non-ELF input", err)
    check(not os.path.exists(os.path.join(work, "out.o")), "non-ELF input writes nothing")


def assembled_cases(work):
    good = assemble(work, "good", "\t.text\n\t.global f\nf:\tcall g\n\tret\n")
    bad = assemble(work, "bad", "\t.data\n\t.global t\nt:\t.long g\n")

    status, out, err = run(["good.o"], work)
    check(status == 0 and out.startswith("XL\n") and "S f Def0000" in out and "S g Ref0000" in out,
          "an object to standard output", out + err)

    with open(os.path.join(work, "keep.o"), "w") as f:
        f.write("old contents\n")
    status, out, err = run(["-o", "keep.o", "bad.o"], work)
    check(status == 1, "refused object: status 1", err)
    check("qlink-import: bad.o: section '.data' offset 0x0: relocation type R_AVR_32 (1) is not supported" in err,
          "refused object: message names file, section, offset and type", err)
    with open(os.path.join(work, "keep.o")) as f:
        check(f.read() == "old contents\n", "refused object leaves the old output alone")

    subprocess.run([AVR_AR, "rc", os.path.join(work, "mixed.a"), good, bad], check=True)
    status, out, err = run(["-o", "lib.a", "mixed.a"], work)
    check(status == 1 and not os.path.exists(os.path.join(work, "lib.a")),
          "archive with a refused member: status 1, nothing written", err)
    check("qlink-import: mixed.a(bad.o): section '.data'" in err, "archive refusal names the member", err)
    check("mixed.a: 1 modules converted, 1 refused" in err, "archive summary", err)

    status, out, err = run(["-k", "-o", "lib.a", "mixed.a"], work)
    check(status == 0, "-k: status 0", err)
    with open(os.path.join(work, "lib.a")) as f:
        lib = f.read()
    check(lib.startswith(".start\nXL\n") and lib.endswith(".end\n") and lib.count(".start") == 1
          and "M good\n" in lib, "-k: the converted member alone, between .start and .end", lib)
    mask = os.umask(0)
    os.umask(mask)
    check(os.stat(os.path.join(work, "lib.a")).st_mode & 0o777 == 0o666 & ~mask, "output gets the usual file mode")

    # A damaged name reaches the message with its odd bytes escaped.
    with open(good, "rb") as f:
        raw = f.read()
    at = raw.index(b".text\0")
    with open(os.path.join(work, "odd.o"), "wb") as f:
        f.write(raw[:at + 1] + b"\xe8" + raw[at + 2:])
    p = subprocess.run([IMPORT, "odd.o"], cwd=work, capture_output=True)
    check(p.returncode == 1 and b"section '.\\xe8ext' cannot be placed" in p.stderr,
          "odd bytes in names are escaped", p.stderr.decode("latin-1"))

    # Damaged objects: a message that names the file, status 1, no output and
    # no crash (the sanitizer build runs this too).
    shoff = int.from_bytes(raw[32:36], "little")
    shnum = int.from_bytes(raw[48:50], "little")
    headers = [shoff + 40 * i for i in range(shnum)]
    rela = next(h for h in headers if int.from_bytes(raw[h + 4:h + 8], "little") == 4)
    rela_data = int.from_bytes(raw[rela + 16:rela + 20], "little")

    def patched(at, value):
        return raw[:at] + value + raw[at + len(value):]

    damaged = [
        ("truncated", raw[:len(raw) // 2], ""),
        ("wrong machine", patched(18, (3).to_bytes(2, "little")), "not an AVR object (ELF machine 3)"),
        ("bad section offset", patched(headers[1] + 16, (0xFFFFFF00).to_bytes(4, "little")),
         "lies outside the file"),
        ("relocation symbol index", patched(rela_data + 4, (0xFFFF04).to_bytes(4, "little")),
         "relocation symbol index 65535 out of range"),
    ]
    for what, data, message in damaged:
        with open(os.path.join(work, "damaged.o"), "wb") as f:
            f.write(data)
        status, out, err = run(["-o", "damaged-out.o", "damaged.o"], work)
        check(status == 1 and err.startswith("qlink-import: damaged.o: ") and message in err
              and len(err.splitlines()) == 1, f"damaged object ({what}): one clear message, status 1", err)
        check(not os.path.exists(os.path.join(work, "damaged-out.o")), f"damaged object ({what}) writes nothing")

    # -g: the assembler's line table as d lines of the typed function; without
    # it, the same module and no d line.
    typed = assemble(work, "typed", "\t.text\n\t.global f\n\t.type f, @function\nf:\tcall g\n\tret\n"
                     "\t.size f, .-f\n", ["-g"])
    status, plain, err = run(["typed.o"], work)
    status_g, with_g, err_g = run(["-g", "typed.o"], work)
    d_lines = [l for l in with_g.splitlines() if l.startswith("d")]
    check(status == 0 and status_g == 0 and not err and not err_g, "-g: status 0, no message", err + err_g)
    check(d_lines == ["d:file " + os.path.join(work, "typed.s"), "d:func e f 0 f-", "d:line FFFFFFFF 0",
                      "d:line 4 0", "d:line 5 4", "d:line 0 6"], "-g: the function's d lines", with_g)
    check("\nd" not in plain and [l for l in with_g.splitlines() if not l.startswith("d")] == plain.splitlines(),
          "-g adds d lines and nothing else", plain + with_g)

    each_dir_cases(work, good, bad)

    # Output into a pipe is written in place, not replaced by a file.
    fifo = os.path.join(work, "pipe")
    os.mkfifo(fifo)
    received = []
    reader = threading.Thread(target=lambda: received.append(open(fifo).read()))
    reader.start()
    status, out, err = run(["-o", "pipe", "good.o"], work)
    reader.join(10)
    check(status == 0 and received and received[0].startswith("XL\n"), "output into a pipe", err)
    check(stat.S_ISFIFO(os.stat(fifo).st_mode), "the pipe is still a pipe")


def each_dir_cases(work, good, bad):
    """-d DIR: every input converted on its own, as one run per input would."""
    out = os.path.join(work, "each")
    os.mkdir(out)
    other = assemble(work, "other", "\t.text\n\t.global h\nh:\trcall f\n\tret\n")
    status, _, err = run(["-d", "each", "good.o", "other.o", "mixed.a"], work)
    check(status == 1 and "qlink-import: mixed.a(bad.o): section '.data'" in err and os.listdir(out) == [],
          "-d: a refused archive member fails the run, nothing written", err)
    status, _, err = run(["-k", "-d", "each", "good.o", "other.o", "mixed.a"], work)
    check(status == 0, "-d -k: status 0", err)
    for name in ("good.o", "other.o", "mixed.a"):
        single = run(["-k", name], work)[1]
        with open(os.path.join(out, name)) as f:
            check(f.read() == single, f"-d: {name} as its own run writes it", single)

    # A refused input writes none of the outputs.
    shutil.rmtree(out)
    os.mkdir(out)
    status, _, err = run(["-d", "each", "good.o", "bad.o"], work)
    check(status == 1 and "qlink-import: bad.o: section '.data'" in err and os.listdir(out) == [],
          "-d with a refused input: status 1, nothing written", err + str(os.listdir(out)))

    os.mkdir(os.path.join(work, "sub"))
    shutil.copy(good, os.path.join(work, "sub", "good.o"))
    for args, message, what in [
        (["-d", "each", "good.o", "sub/good.o"], "qlink-import: sub/good.o: has the same file name as 'good.o'",
         "two inputs of one name"),
        (["-d", ".", "good.o"], "is also the input 'good.o'", "an input that would be replaced"),
        (["-d", "missing-dir", "good.o"], "qlink-import: missing-dir: not a directory", "a missing folder"),
        (["-d", "each", "-o", "x.o", "good.o"], "usage: qlink-import", "-d with -o"),
    ]:
        status, _, err = run(args, work)
        check(status == 1 and message in err and os.listdir(out) == [], f"-d: {what} is refused", err)


def output_cases(work):
    """The output is never an input, a directory is refused with the reason,
    failed writes are errors with status 1, and signals leave nothing."""
    import resource
    import shutil
    import signal
    good = os.path.join(work, "good.o")
    shutil.copy(good, os.path.join(work, "same.o"))
    os.link(os.path.join(work, "same.o"), os.path.join(work, "alias.o"))
    with open(os.path.join(work, "same.o"), "rb") as f:
        before = f.read()
    for output, inputs in (("same.o", ["same.o"]), ("alias.o", ["same.o"]), ("./same.o", ["good.o", "same.o"])):
        status, out, err = run(["-o", output] + inputs, work)
        check(status == 1 and f"qlink-import: {output}: is also the input" in err,
              f"-o {output} {' '.join(inputs)}: refused", err)
    with open(os.path.join(work, "same.o"), "rb") as f:
        check(f.read() == before, "a refused output leaves the input as it was")

    os.mkdir(os.path.join(work, "outdir"))
    status, out, err = run(["-o", "outdir", "good.o"], work)
    check(status == 1 and "qlink-import: outdir: cannot write: Is a directory" in err, "-o DIR gives the reason",
          err)

    # Standard output a pipe whose reader is gone: an error, not SIGPIPE.
    r, w = os.pipe()
    os.close(r)
    p = subprocess.run([IMPORT, "good.o"], cwd=work, stdout=w, stderr=subprocess.PIPE, text=True)
    os.close(w)
    check(p.returncode == 1 and "qlink-import: standard output: cannot write: Broken pipe" in p.stderr,
          "closed pipe: status 1 and the reason", f"status {p.returncode}\n{p.stderr}")

    # Past the file-size limit: an error, and the temporary file is removed.
    def small_files():
        resource.setrlimit(resource.RLIMIT_FSIZE, (16, 16))
    p = subprocess.run([IMPORT, "-o", "limited.o", "good.o"], cwd=work, capture_output=True, text=True,
                       preexec_fn=small_files)
    check(p.returncode == 1 and "qlink-import: limited.o: write failed: File too large" in p.stderr,
          "file-size limit: status 1 and the reason", f"status {p.returncode}\n{p.stderr}")
    left = [n for n in os.listdir(work) if n.startswith(".qlink-import-") or n == "limited.o"]
    check(not left, "file-size limit: nothing left", str(left))

    # Every ending signal is handled (so the temporary output is removed);
    # SIGPIPE and SIGXFSZ are ignored. The importer waits on a FIFO input.
    fifo = os.path.join(work, "wait.o")
    os.mkfifo(fifo)
    proc = subprocess.Popen([IMPORT, "-o", "never.o", "wait.o"], cwd=work, stderr=subprocess.DEVNULL)
    masks = {}
    for _ in range(200):
        try:
            with open(f"/proc/{proc.pid}/wchan") as f:
                waiting = f.read() == "wait_for_partner"
            if waiting:
                with open(f"/proc/{proc.pid}/status") as f:
                    masks = {l.split(":")[0]: int(l.split()[1], 16) for l in f
                             if l.startswith(("SigCgt:", "SigIgn:"))}
                break
        except OSError:
            pass
        threading.Event().wait(0.05)
    proc.send_signal(signal.SIGQUIT)
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    caught, ignored = masks.get("SigCgt", 0), masks.get("SigIgn", 0)
    for sig in (signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGTERM, signal.SIGUSR1, signal.SIGALRM):
        check(caught & (1 << (sig - 1)), f"the importer handles {sig.name}", hex(caught))
    for sig in (signal.SIGPIPE, signal.SIGXFSZ):
        check(ignored & (1 << (sig - 1)), f"the importer ignores {sig.name}", hex(ignored))
    check(proc.returncode == -signal.SIGQUIT, "SIGQUIT still ends the importer", str(proc.returncode))
    check(not os.path.exists(os.path.join(work, "never.o")), "a signalled run writes nothing")


# Archive members that cannot be converted, with the reason: these 64-bit
# division routines of the reduced core hold RJMPs across more than 4 KiB, and
# no reduced-core device has more than 4 KiB of flash to link them into.
EXPECTED_REFUSALS = {
    ("avrtiny", "libgcc.a"): {"_divdi3.o", "_udivmoddi4.o"},
}


def multilib_options():
    """The compiler options of each multilib folder ("." is called avr2)."""
    text = subprocess.run([AVR_GCC, "-print-multi-lib"], capture_output=True, text=True, check=True).stdout
    options = {}
    for line in text.splitlines():
        folder, _, flags = line.partition(";")
        options["avr2" if folder == "." else folder] = ["-" + f for f in flags.split("@") if f]
    return options


def library_cases(work, archs):
    options = multilib_options()
    for arch in archs:
        flags = options[arch]

        def path(name):
            p = subprocess.run([AVR_GCC, *flags, f"-print-file-name={name}"], capture_output=True, text=True,
                               check=True)
            return p.stdout.strip()
        libgcc = subprocess.run([AVR_GCC, *flags, "-print-libgcc-file-name"], capture_output=True,
                                text=True, check=True).stdout.strip()
        inputs = [path("libm.a"), path("libc.a"), libgcc]
        out = os.path.join(work, f"lib_{arch.replace('/', '_')}.a")
        status, _, err = run(["-k", "-q", "-o", out] + inputs, work)
        check(status == 0, f"{arch}: conversion status", err)
        for lib in inputs:
            expected = EXPECTED_REFUSALS.get((arch, os.path.basename(lib)), set())
            line = [l for l in err.splitlines() if l.startswith(f"qlink-import: {lib}: ")]
            check(len(line) == 1 and line[0].endswith(f" {len(expected)} refused"),
                  f"{arch}: {lib} converts with {len(expected)} refusals", err)
            refused = {m.group(1) for m in re.finditer(re.escape(lib) + r"\((\S+)\): ", err)}
            check(refused == expected, f"{arch}: {lib} refuses {sorted(expected)}", err)
        with open(out) as f:
            text = f.read()
        check(text.count(".start\n") == text.count(".end\n") > 1000, f"{arch}: library holds every module")


def main():
    global IMPORT, AVR_AS, AVR_AR, AVR_GCC
    ap = argparse.ArgumentParser()
    ap.add_argument("--import", dest="importer", required=True)
    ap.add_argument("--avr-as")
    ap.add_argument("--avr-ar")
    ap.add_argument("--avr-gcc")
    ap.add_argument("--libs", nargs="*", default=[])
    a = ap.parse_args()
    IMPORT, AVR_AS, AVR_AR, AVR_GCC = a.importer, a.avr_as, a.avr_ar, a.avr_gcc
    with tempfile.TemporaryDirectory() as work:
        basic_cases(work)
        if AVR_AS and AVR_AR:
            assembled_cases(work)
            output_cases(work)
        if a.libs:
            library_cases(work, a.libs)
    return report()


if __name__ == "__main__":
    sys.exit(main())
