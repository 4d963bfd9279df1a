#!/usr/bin/env python3
"""Link-performance benchmark: qlink against the GNU linker on generated programs of N C modules.

For every size N it generates a program (gen_program.py), compiles it with avr-gcc for the atmega2560
(-Os; the ELF objects are cached per N, generator version, compiler and flags), imports the objects
with qlink-import and then times, in interleaved repetitions, the plain qlink link, the same link of
the ELF objects and the GNU device library given to qlink directly, `qlink -O`, the
GNU linker alone (the command avr-gcc runs for the link, without the LTO plugin), a floor (reading
qlink's inputs and writing outputs of the size of qlink's), the import of the N objects one by one
(as a build does) and in one run. It prints median times, the medians of the paired ratios, the
peak memory of each command (GNU time) and the cost per added module, and writes all figures as CSV.

It measures; it never judges. A size whose program does not fit the atmega2560's 256 KiB is linked
for a pretend 1 MiB flash by both linkers. A failing `qlink -O` is reported as a finding; any other
failing command stops the run. With --profile it instead runs the plain qlink link under callgrind
and prints the functions with the largest own and inclusive instruction counts.
"""

import argparse
import concurrent.futures
import csv
import datetime
import hashlib
import os
import platform
import re
import shlex
import shutil
import statistics
import subprocess
import sys
import time

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(BENCH_DIR)
sys.path.insert(0, BENCH_DIR)
import gen_program  # noqa: E402

MCU = "atmega2560"
ARCH = "avr6"
CFLAGS = ["-mmcu=" + MCU, "-Os", "-std=gnu99", "-Wall", "-Werror"]
FLASH_BYTES = 256 * 1024
# Large enough for N = 3000 and still inside what extended segment addresses (HEX type 02) reach.
PRETEND_FLASH_BYTES = 1024 * 1024
# Room the start-up module and the library code take besides the program's own bytes.
LIBRARY_ALLOWANCE = 8 * 1024

MEASURES = ["qlink", "qlink ELF", "qlink -O", "avr-ld", "floor", "import", "import, one run"]
RATIOS = [("qlink", "avr-ld"), ("qlink", "floor"), ("qlink ELF", "qlink"), ("qlink -O", "qlink")]


class BenchError(Exception):
    pass


def run_checked(command, **kwargs):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kwargs)
    if result.returncode != 0:
        raise BenchError(
            "command failed with status %d: %s\n%s%s"
            % (result.returncode, shlex.join(command)[:2000], result.stdout[-4000:], result.stderr[-4000:])
        )
    return result


def run_quiet(command):
    """Runs a timed command; output is discarded, a failure still stops the benchmark."""
    status = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
    if status != 0:
        raise BenchError("command failed with status %d: %s" % (status, shlex.join(command)[:2000]))


class Tools:
    """The programs and files every size needs, found once."""

    def __init__(self, build_dir):
        self.build_dir = os.path.abspath(build_dir)
        self.qlink = os.path.join(self.build_dir, "qlink")
        self.qlink_import = os.path.join(self.build_dir, "qlink-import")
        self.lib_dir = os.path.join(self.build_dir, "avr", ARCH)
        self.crt = os.path.join(self.lib_dir, "crt%s.o" % MCU)
        self.libc_avr = os.path.join(self.lib_dir, "libcAVR.a")
        self.rsp = os.path.join(self.build_dir, "avr", "devices", MCU + ".rsp")
        # The start-up module names it: qlink reads it with the default library.
        self.device_lib = os.path.join(self.lib_dir, "lib%s.a" % MCU)
        self.link_floor = os.path.join(self.build_dir, "bench", "link_floor")
        for path in (self.qlink, self.qlink_import, self.link_floor, self.crt, self.libc_avr, self.rsp,
                     self.device_lib):
            if not os.path.exists(path):
                raise BenchError("%s is missing: build qlink first (see the README)" % path)
        self.avr_gcc = shutil.which("avr-gcc")
        self.avr_size = shutil.which("avr-size")
        if not self.avr_gcc or not self.avr_size:
            raise BenchError("avr-gcc or avr-size not found (tools/setup.sh installs gcc-avr and binutils-avr)")
        # Optional: the images are also run when the simulator runner is built.
        self.qlink_run = os.path.join(self.build_dir, "tools", "qlink-run", "qlink-run")
        self.avr_objcopy = shutil.which("avr-objcopy")
        self.gnu_time = "/usr/bin/time"
        if not os.access(self.gnu_time, os.X_OK):
            raise BenchError("/usr/bin/time not found (tools/setup.sh installs the package time)")
        self.ld = run_checked([self.avr_gcc, "-print-prog-name=ld"]).stdout.strip()
        self.compiler_id = run_checked([self.avr_gcc, "--version"]).stdout.splitlines()[0]
        self.build_type = "unknown"
        cache = os.path.join(self.build_dir, "CMakeCache.txt")
        if os.path.exists(cache):
            with open(cache) as text:
                match = re.search(r"^CMAKE_BUILD_TYPE:\w+=(.*)$", text.read(), re.M)
                if match:
                    # An empty cache entry is the project's default.
                    self.build_type = match.group(1) or "RelWithDebInfo"


def gnu_link_template(tools, sample_object):
    """The link command avr-gcc would run, as a list with "{objects}" and "{output}" markers.

    avr-gcc -### prints it without running it; collect2 is replaced by the linker it calls, and the
    LTO plugin's options are dropped (the objects hold no LTO code).
    """
    output = run_checked([tools.avr_gcc, "-###", "-mmcu=" + MCU, "-Os", sample_object, "-o", "BENCH_OUTPUT.elf"])
    lines = [line for line in output.stderr.splitlines() if "collect2" in line]
    if len(lines) != 1:
        raise BenchError("cannot find the link command in the output of avr-gcc -###")
    words = shlex.split(lines[0])
    template = [tools.ld]
    skip = False
    for word in words[1:]:
        if skip:
            skip = False
        elif word == "-plugin":
            skip = True
        elif word.startswith("-plugin-opt"):
            pass
        elif word == sample_object:
            template.append("{objects}")
        elif word == "BENCH_OUTPUT.elf":
            template.append("{output}")
        else:
            template.append(word)
    if "{objects}" not in template or "{output}" not in template:
        raise BenchError("unexpected link command from avr-gcc -###: " + lines[0])
    return template


def cache_key(tools, count):
    digest = hashlib.sha1(
        "\n".join([tools.compiler_id, shlex.join(CFLAGS), str(gen_program.GENERATOR_VERSION)]).encode()
    ).hexdigest()[:10]
    return "n%d-g%d-%s" % (count, gen_program.GENERATOR_VERSION, digest)


def compiled_objects(tools, count, cache_root, jobs):
    """The ELF objects of the N-module program, compiled once and then taken from the cache."""
    directory = os.path.join(cache_root, cache_key(tools, count))
    stamp = os.path.join(directory, "complete")
    objects = [os.path.join(directory, "elf", gen_program.module_name(i) + ".o") for i in range(count)]
    if os.path.exists(stamp):
        return objects, True
    # Objects of this N from another generator version or compiler are stale.
    for old in os.listdir(cache_root) if os.path.isdir(cache_root) else []:
        if old.startswith("n%d-" % count):
            shutil.rmtree(os.path.join(cache_root, old), ignore_errors=True)
    sources = gen_program.write_program(count, os.path.join(directory, "src"))
    os.makedirs(os.path.join(directory, "elf"))

    def compile_one(pair):
        run_checked([tools.avr_gcc] + CFLAGS + ["-c", pair[0], "-o", pair[1]])

    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        list(pool.map(compile_one, zip(sources, objects)))
    with open(stamp, "w") as out:
        out.write(tools.compiler_id + "\n")
    return objects, False


def program_bytes(tools, objects):
    """Flash bytes of the objects (code, flash data and initial data), as avr-size adds them up."""
    total = 0
    for start in range(0, len(objects), 500):
        lines = run_checked([tools.avr_size] + objects[start : start + 500]).stdout.splitlines()[1:]
        total += sum(int(line.split()[0]) + int(line.split()[1]) for line in lines)
    return total


def hex_data_bytes(path):
    total = 0
    with open(path) as text:
        for line in text:
            if line.startswith(":") and line[7:9] == "00":
                total += int(line[1:3], 16)
    return total


class Program:
    """One size: its objects, the work folder and the commands that are timed."""

    def __init__(self, tools, count, elf_objects, cache_root, gnu_template):
        self.count = count
        self.tools = tools
        self.elf_objects = elf_objects
        self.work = os.path.join(cache_root, "work-n%d" % count)
        shutil.rmtree(self.work, ignore_errors=True)
        for sub in ("obj", "qlink", "qlink-ELF", "qlink-O", "gnu", "floor", "lib", "each"):
            os.makedirs(os.path.join(self.work, sub))
        self.objects = [os.path.join(self.work, "obj", os.path.basename(o)) for o in self.elf_objects]
        self.import_commands = [
            [tools.qlink_import, "-o", q, e] for q, e in zip(self.objects, self.elf_objects)
        ]

        estimate = program_bytes(tools, self.elf_objects) + LIBRARY_ALLOWANCE
        self.pretend_flash = estimate > FLASH_BYTES
        rsp = tools.rsp
        if self.pretend_flash:
            if estimate > PRETEND_FLASH_BYTES:
                raise BenchError("N = %d needs about %d bytes of flash, more than the pretend 1 MiB"
                                 % (count, estimate))
            rsp = os.path.join(self.work, MCU + "-1MiB.rsp")
            with open(tools.rsp) as original, open(rsp, "w") as out:
                text, replaced = re.subn(r"^(-bfunc_lit:0x[0-9A-Fa-f]+)\.0x[0-9A-Fa-f]+$",
                                         r"\1.0x%X" % (PRETEND_FLASH_BYTES - 1), original.read(), flags=re.M)
                if replaced != 1:
                    raise BenchError("%s has no -bfunc_lit range to enlarge" % tools.rsp)
                out.write(text)
        self.rsp = rsp
        base = [tools.qlink, "@" + rsp]
        inputs = self.objects
        self.qlink = base + ["-o", os.path.join(self.work, "qlink", "prog")] + inputs
        self.qlink_o = base + ["-O", "-o", os.path.join(self.work, "qlink-O", "prog")] + inputs
        # The same program from the ELF objects, converted by qlink itself.
        self.qlink_elf = base + ["-o", os.path.join(self.work, "qlink-ELF", "prog")] + self.elf_objects
        gnu = []
        for word in gnu_template:
            if word == "{objects}":
                gnu += self.elf_objects
            elif word == "{output}":
                gnu.append(os.path.join(self.work, "gnu", "prog.elf"))
            else:
                gnu.append(word)
        if self.pretend_flash:
            gnu.insert(1, "--defsym=__TEXT_REGION_LENGTH__=%dK" % (PRETEND_FLASH_BYTES // 1024))
        self.gnu = gnu
        # One run that writes every object's text, as the N runs do.
        self.import_one = [tools.qlink_import, "-q", "-d", os.path.join(self.work, "each")] + self.elf_objects
        self.floor_inputs = [rsp, tools.crt] + inputs + [tools.libc_avr, tools.device_lib]
        self.floor = None
        self.code_bytes = None
        self.measures = list(MEASURES)
        self.compress_failure = None
        self.link_failure = None
        self.behaviour = None

    def import_all(self):
        for command in self.import_commands:
            run_quiet(command)

    def first_runs(self):
        """Runs everything once (checked, and so the page cache holds the inputs), then builds the floor."""
        for command in self.import_commands:
            run_checked(command)
        for command in (self.gnu, self.import_one):
            run_checked(command)
        # A program qlink cannot link is a finding too: what does not need
        # qlink's outputs is still measured.
        result = subprocess.run(self.qlink, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if result.returncode != 0:
            lines = sorted({line.strip() for line in result.stdout.splitlines() if line.strip()})
            self.link_failure = "status %d: %s" % (result.returncode, " ".join(lines)[-400:])
            self.measures = [m for m in self.measures if m in ("avr-ld", "import", "import, one run")]
            return
        run_checked(self.qlink_elf)
        # Linked from the ELF objects, the program must be the one linked from their imported texts (the
        # COFF file differs: it names the input files and the time of the link).
        for ext in (".hex",):
            with open(os.path.join(self.work, "qlink", "prog" + ext), "rb") as a, \
                    open(os.path.join(self.work, "qlink-ELF", "prog" + ext), "rb") as b:
                if a.read() != b.read():
                    raise BenchError("N = %d: prog%s linked from the ELF objects differs from the imported link"
                                     % (self.count, ext))
        # A failure of the Code Compressor is a finding, not the end of the benchmark.
        result = subprocess.run(self.qlink_o, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if result.returncode != 0:
            self.measures.remove("qlink -O")
            lines = [line.strip() for line in result.stdout.splitlines() if line.strip()]
            self.compress_failure = "status %d: %s" % (result.returncode, " ".join(lines)[-400:])
        outputs = [os.path.join(self.work, "qlink", "prog" + ext) for ext in (".hex", ".cof", ".mp")]
        self.code_bytes = hex_data_bytes(outputs[0])
        self.behaviour = self.run_both(outputs[0])
        self.floor = [self.tools.link_floor]
        for path in outputs:
            target = os.path.join(self.work, "floor", os.path.basename(path))
            self.floor.append("%s=%d" % (target, os.path.getsize(path)))
        self.floor += ["--"] + self.floor_inputs
        run_checked(self.floor)

    def run_both(self, qlink_hex):
        """Runs the qlink and the GNU image in qlink-run (when both fit the real
        flash and the runner is built): they must return and print the same.
        Returns what they did, for the report."""
        if self.pretend_flash or not os.access(self.tools.qlink_run, os.X_OK) or not self.tools.avr_objcopy:
            return None
        gnu_hex = os.path.join(self.work, "gnu", "prog.hex")
        run_checked([self.tools.avr_objcopy, "-O", "ihex", "-j", ".text", "-j", ".data",
                     os.path.join(self.work, "gnu", "prog.elf"), gnu_hex])
        runs = [subprocess.run([self.tools.qlink_run, "-m", MCU, path], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE) for path in (qlink_hex, gnu_hex)]
        if (runs[0].returncode, runs[0].stdout) != (runs[1].returncode, runs[1].stdout):
            raise BenchError("N = %d: the qlink image returns %d (%s), the GNU image %d" % (
                self.count, runs[0].returncode, runs[0].stderr.decode(errors="replace").strip(),
                runs[1].returncode))
        return "both images return %d in qlink-run" % runs[0].returncode

    def timed(self, name):
        start = time.perf_counter()
        if name == "import":
            self.import_all()
        else:
            run_quiet(self.command(name))
        return time.perf_counter() - start

    def command(self, name):
        return {
            "qlink": self.qlink,
            "qlink ELF": self.qlink_elf,
            "qlink -O": self.qlink_o,
            "avr-ld": self.gnu,
            "floor": self.floor,
            "import, one run": self.import_one,
        }[name]


def peak_rss_kib(tools, command, work):
    report = os.path.join(work, "time-v.txt")
    run_checked([tools.gnu_time, "-v", "-o", report] + command)
    with open(report) as text:
        match = re.search(r"Maximum resident set size \(kbytes\): (\d+)", text.read())
    if not match:
        raise BenchError("no peak memory in the report of /usr/bin/time -v")
    return int(match.group(1))


def measure(tools, program, reps):
    names = program.measures
    times = {name: [] for name in names}
    for rep in range(reps):
        # Interleaved and rotated, so that drifting machine load hits every command alike.
        order = names[rep % len(names) :] + names[: rep % len(names)]
        for name in order:
            times[name].append(program.timed(name))
    peaks = {}
    for name in names:
        if name == "import":
            # One object per run, as a build converts them; the largest of the first few.
            peaks[name] = max(peak_rss_kib(tools, c, program.work) for c in program.import_commands[:3])
        else:
            peaks[name] = peak_rss_kib(tools, program.command(name), program.work)
    return times, peaks


def median_ms(values):
    return statistics.median(values) * 1000.0


def markdown_table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "|".join("---:" for _ in header) + "|"]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    return "\n".join(lines)


def report(results, reps, csv_path, machine):
    def ms(result, name):
        times = result["times"].get(name)
        return "%.1f" % median_ms(times) if times else "fails"

    def ratio(result, pair, digits):
        values = result["ratios"].get(pair)
        return "%.*f" % (digits, statistics.median(values)) if values else "—"

    time_rows, memory_rows, module_rows, csv_rows, failures = [], [], [], [], []
    for r in results:
        n, t, p = r["n"], r["times"], r["peaks"]
        r["ratios"] = {
            pair: [a / b for a, b in zip(t[pair[0]], t[pair[1]])] for pair in RATIOS if pair[0] in t and pair[1] in t
        }
        flash = "—" if r["code_bytes"] is None else "%.0f" % (r["code_bytes"] / 1024)
        flash += " *" if r["pretend_flash"] else ""
        time_rows.append([str(n), flash, ms(r, "qlink"), ms(r, "avr-ld"), ratio(r, RATIOS[0], 2), ms(r, "floor"),
                          ratio(r, RATIOS[1], 1), ms(r, "qlink ELF"), ratio(r, RATIOS[2], 2), ms(r, "qlink -O"),
                          ratio(r, RATIOS[3], 2), ms(r, "import"), ms(r, "import, one run")])
        memory_rows.append([str(n)] + ["%.1f" % (p[name] / 1024) if name in p else "fails" for name in MEASURES])
        if r["link_failure"]:
            failures.append("N = %d: qlink failed, %s" % (n, r["link_failure"]))
        elif r["compress_failure"]:
            failures.append("N = %d: qlink -O failed, %s" % (n, r["compress_failure"]))
        for name in MEASURES:
            if name not in t:
                csv_rows.append(["time", n, "", name, 0, "", "", "", "failed", "",
                                 r["link_failure"] or r["compress_failure"]])
                continue
            values = [v * 1000.0 for v in t[name]]
            csv_rows.append(["time", n, "", name, len(values), "%.3f" % statistics.median(values),
                             "%.3f" % min(values), "%.3f" % max(values), "ms", p[name], ""])
        for pair, values in r["ratios"].items():
            csv_rows.append(["ratio", n, "", "%s / %s" % pair, len(values), "%.4f" % statistics.median(values),
                             "%.4f" % min(values), "%.4f" % max(values), "ratio", "", ""])
    for a, b in zip(results, results[1:]):
        span = b["n"] - a["n"]
        row = ["%d → %d" % (a["n"], b["n"])]
        for name in MEASURES:
            if name not in a["times"] or name not in b["times"]:
                row.append("—")
                continue
            cost = (median_ms(b["times"][name]) - median_ms(a["times"][name])) * 1000.0 / span
            kib = (b["peaks"][name] - a["peaks"][name]) / span
            row.append("%.1f" % cost)
            csv_rows.append(["per_module", a["n"], b["n"], name, reps, "%.3f" % cost, "", "", "us", "%.3f" % kib, ""])
        if "qlink" in a["peaks"] and "qlink" in b["peaks"]:
            row.append("%.2f" % ((b["peaks"]["qlink"] - a["peaks"]["qlink"]) / span))
        else:
            row.append("—")
        module_rows.append(row)

    print()
    print("Link times: median of %d interleaved runs (ms); ratios are medians of the paired runs" % reps)
    print(markdown_table(["N", "flash KiB", "qlink", "avr-ld", "qlink / avr-ld", "floor", "qlink / floor",
                          "qlink ELF", "ELF / qlink", "qlink -O", "-O / qlink", "import (N runs)",
                          "import (one run)"], time_rows))
    if any(r["pretend_flash"] for r in results):
        print("* linked for a pretend %d KiB flash (the atmega2560 has 256 KiB)" % (PRETEND_FLASH_BYTES // 1024))
    for line in failures:
        print(line)
    print()
    print("Peak memory (MiB, maximum resident set size from /usr/bin/time -v)")
    print(markdown_table(["N"] + MEASURES, memory_rows))
    if module_rows:
        print()
        print("Cost per added module (µs of median time; KiB of qlink's peak memory)")
        print(markdown_table(["N"] + MEASURES + ["qlink KiB"], module_rows))
    print()
    print("%s, %d cores, qlink build type %s, %s; load average %s before, %s after; started %s" % (
        machine["cpu"], machine["cores"], machine["build type"], machine["compiler"], machine["load before"],
        machine["load after"], machine["started"]))
    with open(csv_path, "w", newline="") as out:
        writer = csv.writer(out)
        writer.writerow(["kind", "n", "n_to", "measure", "runs", "median", "min", "max", "unit", "peak_rss_kib",
                         "note"])
        writer.writerows([["info", "", "", key, "", "", "", "", "", "", value] for key, value in machine.items()])
        writer.writerows(csv_rows)
    print("CSV written to " + csv_path)


ANNOTATE_LINE = re.compile(r"^\s*([\d,]+) \(\s*[\d.]+%\)\s+([^:]*):(.*?)(?: \[(.*)\])?$")


def short_name(function):
    return function.replace("std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >",
                            "std::string")


def annotated_costs(annotate, out, inclusive):
    """(cost, function, object) rows of callgrind_annotate's listing."""
    command = [annotate, "--auto=no", "--threshold=100", "--inclusive=" + ("yes" if inclusive else "no"), out]
    rows = []
    for line in run_checked(command).stdout.splitlines():
        match = ANNOTATE_LINE.match(line)
        if match and match.group(2) != "PROGRAM TOTALS" and "PROGRAM TOTALS" not in line:
            rows.append((int(match.group(1).replace(",", "")), match.group(3), match.group(4) or ""))
    return rows


def profile(tools, program, top):
    """Runs the plain qlink link under callgrind; prints the largest own and inclusive costs."""
    valgrind = shutil.which("valgrind")
    annotate = shutil.which("callgrind_annotate")
    if not valgrind or not annotate:
        raise BenchError("--profile needs valgrind (apt-get install valgrind)")
    out = os.path.join(program.work, "callgrind.out")
    run_checked([valgrind, "--tool=callgrind", "--callgrind-out-file=" + out] + program.qlink)
    total = 0
    for line in run_checked([annotate, "--auto=no", out]).stdout.splitlines():
        if "PROGRAM TOTALS" in line:
            total = int(line.split()[0].replace(",", ""))
    if total == 0:
        raise BenchError("no total in the callgrind profile " + out)
    # Code inlined from headers is listed under the header's name: add it to its function.
    own = {}
    for cost, function, _ in annotated_costs(annotate, out, False):
        own[function] = own.get(function, 0) + cost
    inclusive = {}
    for cost, function, obj in annotated_costs(annotate, out, True):
        if obj == tools.qlink and function not in ("main", "qlink_main(int, char**)", "(below main)"):
            inclusive[function] = max(inclusive.get(function, 0), cost)
    print("\nN = %d: callgrind profile of the plain qlink link, %d instructions (%s)" % (program.count, total, out))

    def listing(title, costs):
        print(title)
        print(markdown_table(["share", "instructions", "function"],
                             [["%.1f %%" % (100.0 * cost / total), "{:,}".format(cost), "`%s`" % short_name(name)]
                              for name, cost in sorted(costs.items(), key=lambda item: -item[1])[:top]]))

    listing("Own cost (inlined code included):", own)
    print()
    listing("Inclusive cost (qlink's functions, with everything they call):", inclusive)


def parse_sizes(text):
    try:
        sizes = sorted({int(word) for word in text.split(",") if word.strip()})
    except ValueError:
        raise argparse.ArgumentTypeError("sizes are numbers separated by commas")
    if not sizes or sizes[0] < 1:
        raise argparse.ArgumentTypeError("sizes must be at least 1")
    return sizes


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", default=os.path.join(SOURCE_DIR, "build"),
                        help="qlink build tree (default: build/ in the source tree)")
    # 2000 and 3000 both link with jump stubs; at 3000 the stubs push the
    # constant data past the first 128 KiB page.
    parser.add_argument("--sizes", type=parse_sizes, default=[10, 100, 1000, 2000, 3000],
                        help="module counts, separated by commas (default: 10,100,1000,2000,3000)")
    parser.add_argument("--reps", type=int, default=7, help="interleaved repetitions per size (default: 7)")
    parser.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 1),
                        help="parallel compiles when filling the cache (default: min(8, cores))")
    parser.add_argument("--cache-dir", help="object cache and work folder (default: BUILD/bench/link_bench)")
    parser.add_argument("--csv", help="CSV output (default: BUILD/bench/link_bench.csv)")
    parser.add_argument("--profile", action="store_true",
                        help="profile the plain qlink link with callgrind instead of timing")
    parser.add_argument("--top", type=int, default=20, help="functions listed per profile (default: 20)")
    args = parser.parse_args()
    if args.reps < 1:
        parser.error("--reps must be at least 1")
    try:
        tools = Tools(args.build_dir)
        cache_root = os.path.abspath(args.cache_dir or os.path.join(tools.build_dir, "bench", "link_bench"))
        csv_path = os.path.abspath(args.csv or os.path.join(tools.build_dir, "bench", "link_bench.csv"))
        os.makedirs(cache_root, exist_ok=True)
        os.makedirs(os.path.dirname(csv_path), exist_ok=True)
        started = datetime.datetime.now().isoformat(timespec="seconds")
        load_before = os.getloadavg()[0]
        results = []
        gnu_template = None
        for count in args.sizes:
            clock = time.perf_counter()
            elf_objects, cached = compiled_objects(tools, count, cache_root, args.jobs)
            if gnu_template is None:
                gnu_template = gnu_link_template(tools, elf_objects[0])
            program = Program(tools, count, elf_objects, cache_root, gnu_template)
            program.first_runs()
            print("N = %d: objects %s, prepared in %.1f s%s%s" % (
                count, "from the cache" if cached else "compiled",
                time.perf_counter() - clock, ", pretend 1 MiB flash" if program.pretend_flash else "",
                ", " + program.behaviour if program.behaviour else ""),
                flush=True)
            if args.profile:
                profile(tools, program, args.top)
                continue
            times, peaks = measure(tools, program, args.reps)
            results.append({"n": count, "times": times, "peaks": peaks, "code_bytes": program.code_bytes,
                             "pretend_flash": program.pretend_flash, "compress_failure": program.compress_failure,
                             "link_failure": program.link_failure})
            print("N = %d: measured, qlink %s ms, avr-ld %.1f ms" % (
                count, "%.1f" % median_ms(times["qlink"]) if "qlink" in times else "fails",
                median_ms(times["avr-ld"])), flush=True)
        if args.profile:
            return 0
        cpu = platform.processor() or platform.machine()
        if os.path.exists("/proc/cpuinfo"):
            with open("/proc/cpuinfo") as info:
                match = re.search(r"^model name\s*:\s*(.*)$", info.read(), re.M)
                if match:
                    cpu = match.group(1)
        machine = {"started": started, "cpu": cpu, "cores": os.cpu_count() or 0, "build type": tools.build_type,
                   "compiler": tools.compiler_id, "load before": "%.1f" % load_before,
                   "load after": "%.1f" % os.getloadavg()[0]}
        report(results, args.reps, csv_path, machine)
    except BenchError as error:
        print("link_bench: " + str(error), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
