#!/usr/bin/env python3
"""The keeper's tool measured from outside, as a person waits for it.

Makes a catalogue of --items items (5 tags each out of 200 global tags, Windows-1251, CR LF)
once, then runs each command of the real program in a child and gives its
processor time (user + system) and peak resident memory, as the kernel counts them for
the child, beside one pass over the same file
mapped into memory (bench/mappedpass.cpp), run just before it in the same sitting; the ratio is
the command's median over the pass's median. Nothing is checked: compare the figures of one run.

    cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release
    cmake --build build-bench --target lovard-catalogue mapped_pass
    python3 bench/tool_bench.py --build build-bench
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

TAGS = 200
TAGS_PER_ITEM = 5


def make_catalogue(path, items):
    parts = [f"[global]\r\nqnt={items}\r\ntagsqnt={TAGS}\r\n[tags]\r\n"]
    parts += [f"tag{t}=тег {t}\r\n" for t in range(TAGS)]
    for n in range(1, items + 1):
        parts.append(f"[item{n}]\r\nnum={n}\r\nname=Предмет под номером {n}\r\nqnt={n % 50}\r\n"
                     f"tagsqnt={TAGS_PER_ITEM}\r\n")
        for j in range(TAGS_PER_ITEM):
            parts.append(f"tag{j}=тег {(n * 7 + j * 13) % TAGS}\r\n")
    with open(path, "wb") as out:
        out.write("".join(parts).encode("cp1251"))


def timed(argv, stdout=subprocess.DEVNULL):
    """Processor seconds (user + system) and peak resident KiB of one child, as the kernel
    counted them when it ended (finer than /usr/bin/time's hundredths)."""
    child = subprocess.Popen(argv, stdout=stdout, stderr=subprocess.PIPE)
    errors = child.stderr.read()
    _, status, usage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode not in (0, 1):
        sys.exit(f"{' '.join(argv)} failed ({child.returncode}): "
                 f"{errors.decode(errors='replace')}")
    return usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def uptime():
    return subprocess.run(["uptime"], capture_output=True, text=True, check=True).stdout.strip()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build-bench", help="the build folder")
    parser.add_argument("--items", type=int, default=1_000_000)
    parser.add_argument("--runs", type=int, default=3, help="runs of each command")
    parser.add_argument("--work", help="folder kept between runs (the catalogue is made once)")
    parser.add_argument("--only", nargs="*", help="names of the commands to run")
    parser.add_argument("--tool", action="append",
                        help="a build of lovard-catalogue to measure; given twice or more, the "
                             "builds take turns at each run of each command")
    args = parser.parse_args()

    tools = args.tool or [os.path.join(args.build, "cli", "lovard-catalogue")]
    tool = tools[0]
    mapped_pass = os.path.join(args.build, "bench", "mapped_pass")
    work = args.work or tempfile.mkdtemp(prefix="tool_bench.")
    os.makedirs(work, exist_ok=True)
    catalogue = os.path.join(work, f"itembase-{args.items}.ini")
    if not os.path.exists(catalogue):
        make_catalogue(catalogue, args.items)
    copy = os.path.join(work, "itembase.ini")
    csv = os.path.join(work, f"items-{args.items}.csv")
    xlsx = os.path.join(work, f"items-{args.items}.xlsx")
    for made, option in ((csv, "--csv"), (xlsx, "--xlsx")):
        if not os.path.exists(made):
            subprocess.run([tool, "export", option, made, catalogue], check=True)

    def fresh_copy():
        shutil.copyfile(catalogue, copy)

    # name, arguments, what is done untimed before each run, the input its memory is read against
    commands = [
        ("list", ["list", catalogue], None, catalogue),
        ("list --format csv", ["list", "--format", "csv", catalogue], None, catalogue),
        ("export --csv", ["export", "--csv", os.path.join(work, "out.csv"), catalogue], None,
         catalogue),
        ("export --xlsx", ["export", "--xlsx", os.path.join(work, "out.xlsx"), catalogue], None,
         catalogue),
        ("export --html", ["export", "--html", os.path.join(work, "out.html"), catalogue], None,
         catalogue),
        ("check", ["check", catalogue], None, catalogue),
        ("repair", ["repair", copy], fresh_copy, catalogue),
        ("import --csv --replace", ["import", "--csv", csv, "--replace", copy], fresh_copy, csv),
        ("import --xlsx --replace", ["import", "--xlsx", xlsx, "--replace", copy], fresh_copy,
         xlsx),
    ]
    if args.only:
        commands = [c for c in commands if c[0] in args.only]

    size = os.path.getsize(catalogue)
    for t, path in enumerate(tools):
        print(f"[{t}] {path}")
    print(f"{args.items} items, catalogue {size / 2**20:.1f} MiB, median of {args.runs} runs")
    print(f"before: {uptime()}")
    # Every file in the page cache before the first figure.
    timed([mapped_pass, catalogue], stdout=subprocess.DEVNULL)
    passes = []
    print(f"{'command':<30}{'cpu s':>8}{'÷ pass':>8}{'peak MiB':>10}{'peak ÷ input':>14}"
          f"{'peak ÷ catalogue':>18}")
    for name, argv, before, measured_input in commands:
        seconds = [[] for _ in tools]
        peaks = [[] for _ in tools]
        for _ in range(args.runs):
            for t, path in enumerate(tools):
                passes.append(timed([mapped_pass, catalogue])[0])
                if before:
                    before()
                cpu, peak = timed([path] + argv)
                seconds[t].append(cpu)
                peaks[t].append(peak)
        floor = statistics.median(passes)
        for t in range(len(tools)):
            cpu = statistics.median(seconds[t])
            peak = max(peaks[t]) * 1024
            label = f"[{t}] {name}" if len(tools) > 1 else name
            print(f"{label:<30}{cpu:>8.2f}{cpu / max(floor, 1e-3):>8.1f}"
                  f"{peak / 2**20:>10.0f}{peak / os.path.getsize(measured_input):>14.2f}"
                  f"{peak / size:>18.2f}", flush=True)
    print(f"mapped pass: median {statistics.median(passes) * 1000:.0f} ms of processor time "
          f"over {len(passes)} passes")
    print(f"after: {uptime()}")
    if not args.work:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
