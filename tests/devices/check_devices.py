#!/usr/bin/env python3
"""Links one small C program for every device the build made a device file
for, with qlink and with the GNU linker, and compares the two.

For each device of devices.txt: the program is compiled once (avr-gcc -Os -c),
linked by the GNU linker (avr-gcc -mmcu=<mcu>) and, after qlink-import, by
qlink with the device file alone. Each qlink image must fit the device's
flash, and its size (flash bytes) is compared with the GNU image's. On every
device that qlink-run runs, both images are run and must print the same and
return the same value. The table of sizes goes to --report; the counts (linked,
run, left out with the reason) are printed at the end."""

import argparse
import concurrent.futures
import os
import subprocess
import sys
import tempfile
import time


def run(args, cwd=None):
    p = subprocess.run(args, cwd=cwd, capture_output=True, text=True)
    if p.returncode != 0:
        raise RuntimeError(f"{' '.join(args)}: status {p.returncode}\n{p.stdout}{p.stderr}")
    return p.stdout


def read_devices(path):
    devices, left_out = [], []
    with open(path) as f:
        for line in f:
            if line.startswith("# left out: "):
                left_out.append(line[len("# left out: "):].strip())
                continue
            if line.startswith("#") or not line.strip():
                continue
            fields = line.split()
            devices.append({"mcu": fields[0], "arch": fields[2], "flash_end": int(fields[3], 16)})
    return devices, left_out


def hex_bytes(path):
    """Address -> byte of an Intel HEX file (data, extended segment and linear records)."""
    image, base = {}, 0
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line.startswith(":"):
                continue
            raw = bytes.fromhex(line[1:])
            count, address, kind, data = raw[0], (raw[1] << 8) | raw[2], raw[3], raw[4:4 + raw[0]]
            if kind == 0:
                for i, b in enumerate(data):
                    image[base + address + i] = b
            elif kind == 2:
                base = int.from_bytes(data[:2], "big") * 16
            elif kind == 4:
                base = int.from_bytes(data[:2], "big") << 16
    return image


def gnu_flash_size(size_tool, elf):
    sizes = {}
    for line in run([size_tool, "-A", elf]).splitlines():
        parts = line.split()
        if len(parts) >= 2 and parts[0] in (".text", ".data") and parts[1].isdigit():
            sizes[parts[0]] = int(parts[1])
    return sizes.get(".text", 0) + sizes.get(".data", 0)


def check_device(a, device, runnable):
    mcu = device["mcu"]
    result = {"mcu": mcu, "arch": device["arch"], "problems": [], "ran": False}
    with tempfile.TemporaryDirectory() as work:
        elf_object = os.path.join(work, "program.elf.o")
        run([a.gcc, f"-mmcu={mcu}", "-Os", "-Wall", "-Wextra", "-Werror", "-c", a.source, "-o", elf_object])
        gnu_elf = os.path.join(work, "gnu.elf")
        run([a.gcc, f"-mmcu={mcu}", elf_object, "-o", gnu_elf])
        result["gnu"] = gnu_flash_size(a.size, gnu_elf)

        run([a.importer, "-o", os.path.join(work, "program.o"), elf_object])
        rsp = os.path.join(a.device_dir, f"{mcu}.rsp")
        run([a.qlink, "@" + rsp, "-o", "qlink", "program.o"], cwd=work)
        image = hex_bytes(os.path.join(work, "qlink.hex"))
        result["qlink"] = len(image)
        if not image:
            result["problems"].append("the qlink image is empty")
        elif max(image) > device["flash_end"]:
            result["problems"].append(f"the qlink image reaches {max(image):#x}, beyond the flash "
                                      f"(ends at {device['flash_end']:#x})")

        if mcu in runnable:
            gnu_hex = os.path.join(work, "gnu.hex")
            run([a.objcopy, "-O", "ihex", "-j", ".text", "-j", ".data", gnu_elf, gnu_hex])
            runs = [subprocess.run([a.runner, "-m", mcu, h], capture_output=True)
                    for h in (os.path.join(work, "qlink.hex"), gnu_hex)]
            result["ran"] = True
            result["status"] = runs[0].returncode
            result["output"] = runs[0].stdout
            if (runs[0].returncode, runs[0].stdout) != (runs[1].returncode, runs[1].stdout):
                result["problems"].append(
                    f"the programs behave differently: qlink status {runs[0].returncode} printing "
                    f"{runs[0].stdout!r}, GNU status {runs[1].returncode} printing {runs[1].stdout!r} "
                    f"{runs[0].stderr.decode(errors='replace').strip()}")
            elif runs[0].returncode >= 200:
                result["problems"].append(f"both runs fail with status {runs[0].returncode}: "
                                          f"{runs[0].stderr.decode(errors='replace').strip()}")
    return result


# A main that returns at once, in qlink's object format.
MAIN_MODULE = "XL\nH 1 areas 1 global symbols\nM main\nA text size 2 flags 0\nS main Def0000\nT 00 00 08 95\nR 00 00 00 00\n"


def unknown_device_messages(a, known):
    """A device file named without a folder is found among the build's device
    files from any folder. One that is not there: qlink names the folder of
    the device files, and the right file when that folder has one of the
    name."""
    problems = []
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, "main.o"), "w") as f:
            f.write(MAIN_MODULE)
        p = subprocess.run([a.qlink, f"@{known}.rsp", "main.o"], cwd=work, capture_output=True, text=True)
        if p.returncode != 0 or not os.path.exists(os.path.join(work, "main.hex")):
            problems.append(f"@{known}.rsp from another folder: status {p.returncode}, {p.stderr!r}")
        p = subprocess.run([a.qlink, "@atmega4809.rsp", "main.o"], cwd=work, capture_output=True, text=True)
        wanted = (f"can't open file atmega4809.rsp\nnot in the current folder, nor among the device files of this "
                  f"qlink in {a.device_dir} (one <mcu>.rsp per device)\n")
        if p.returncode != 1 or p.stderr != wanted:
            problems.append(f"@atmega4809.rsp: status {p.returncode}, {p.stderr!r}")
        cases = [(os.path.join(a.device_dir, "atmega4809.rsp"), "it has no atmega4809.rsp"),
                 (os.path.join("avr", "devices", f"{known}.rsp"),
                  f"this one is {os.path.join(a.device_dir, known)}.rsp")]
        for name, expected in cases:
            p = subprocess.run([a.qlink, "@" + name, "main.o"], cwd=work, capture_output=True, text=True)
            wanted = f"can't open file {name}\nthe device files of this qlink are in {a.device_dir}"
            if p.returncode != 1 or not p.stderr.startswith(wanted) or expected not in p.stderr:
                problems.append(f"@{name}: status {p.returncode}, {p.stderr!r}")
    return problems


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--device-list", required=True)
    ap.add_argument("--device-dir", required=True)
    ap.add_argument("--source", required=True)
    ap.add_argument("--qlink", required=True)
    ap.add_argument("--import", dest="importer", required=True)
    ap.add_argument("--runner", required=True)
    ap.add_argument("--gcc", default="avr-gcc")
    ap.add_argument("--size", default="avr-size")
    ap.add_argument("--objcopy", default="avr-objcopy")
    ap.add_argument("--max-ratio", type=float, required=True,
                    help="largest qlink size / GNU size accepted on any device")
    ap.add_argument("--report", help="file for the table of sizes")
    ap.add_argument("--per-arch", type=int, default=0,
                    help="link only this many devices of each architecture (those qlink-run runs first); "
                         "0: every device")
    ap.add_argument("--jobs", type=int, default=0)
    a = ap.parse_args()
    for tool in ("qlink", "importer", "runner", "device_dir", "source"):
        setattr(a, tool, os.path.abspath(getattr(a, tool)))
    started = time.monotonic()

    devices, left_out = read_devices(a.device_list)
    runnable = set(run([a.runner, "--list-mcus"]).split())
    if a.per_arch:
        chosen = {}
        for d in sorted(devices, key=lambda d: (d["mcu"] not in runnable, d["mcu"])):
            chosen.setdefault(d["arch"], [])
            if len(chosen[d["arch"]]) < a.per_arch:
                chosen[d["arch"]].append(d)
        devices = sorted((d for ds in chosen.values() for d in ds), key=lambda d: d["mcu"])
        print(f"{len(devices)} devices chosen, {a.per_arch} of each architecture")
    jobs = a.jobs or min(8, len(os.sched_getaffinity(0)))
    results, failures = [], []
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        futures = {pool.submit(check_device, a, d, runnable): d["mcu"] for d in devices}
        for future in concurrent.futures.as_completed(futures):
            try:
                results.append(future.result())
            except RuntimeError as e:
                failures.append(f"{futures[future]}: {e}")
    results.sort(key=lambda r: r["mcu"])
    failures += [f"unknown device: {p}" for p in unknown_device_messages(a, devices[0]["mcu"])]

    table = ["| Device | Architecture | GNU bytes | qlink bytes | qlink / GNU | Run |", "|---|---|---|---|---|---|"]
    worst = None
    for r in results:
        ratio = r["qlink"] / r["gnu"]
        if worst is None or ratio > worst[1]:
            worst = (r["mcu"], ratio)
        if ratio > a.max_ratio:
            r["problems"].append(f"qlink's image is {r['qlink']} bytes, GNU's {r['gnu']}: "
                                 f"{ratio:.3f} times, more than {a.max_ratio}")
        ran = f"status {r['status']}, {len(r['output'])} bytes printed" if r["ran"] else "-"
        table.append(f"| {r['mcu']} | {r['arch']} | {r['gnu']} | {r['qlink']} | {ratio:.3f} | {ran} |")
        failures += [f"{r['mcu']}: {p}" for p in r["problems"]]
    if a.report:
        with open(a.report, "w") as f:
            f.write("\n".join(table) + "\n")

    total_gnu = sum(r["gnu"] for r in results)
    total_qlink = sum(r["qlink"] for r in results)
    ran = [r["mcu"] for r in results if r["ran"]]
    for f in failures:
        print("FAIL:", f)
    print(f"{len(results)} devices linked, {len(ran)} run in qlink-run; qlink {total_qlink} bytes in all, GNU "
          f"{total_gnu} ({total_qlink / max(1, total_gnu):.3f}); largest ratio {worst[1]:.3f} ({worst[0]})"
          if worst else f"{len(results)} devices linked")
    print(f"left out by the device generator: {len(left_out)}" + "".join(f"\n  {x}" for x in left_out))
    if not a.per_arch:
        not_run = sorted(runnable - {r["mcu"] for r in results})
        print(f"named by qlink-run but without a device file: {', '.join(not_run) or 'none'}")
    print(f"{time.monotonic() - started:.1f} s")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
