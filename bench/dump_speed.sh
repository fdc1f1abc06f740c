#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The dump tool against the library alone and against expat's xmlwf, on
# files: medians over repeated runs, and ratios within one run.
#
#   bench/dump_speed.sh [BUILD_DIR] [RUNS] [MIB]
#
# BUILD_DIR defaults to build/bench (cmake --workflow --preset bench, which
# builds the tool in Release too). Writes a document of MIB MiB (default 32)
# of each shape into a temporary directory, then runs, RUNS times each
# (default 11) and interleaved so that a busy machine slows all alike:
#
#   bare   sorvel_bench_pull FILE     pull loop, 64 KiB chunks, tokens counted
#   -q     sorvel-dump -q FILE        the check
#   -c     sorvel-dump -c FILE        the summary line
#   tokens sorvel-dump FILE >/dev/null
#   xmlwf  xmlwf FILE                 (Debian: expat)
#
# and prints, per shape, the median wall time and the median CPU time (user
# and system) of each, with its ratio to bare (and xmlwf's to -q). The
# targets: -q and -c at most 1.5 times bare, tokens at most 3 times, -q at
# least 2.5 times faster than xmlwf.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
runs=${2:-11}
mib=${3:-32}
corpus="$build/bench/sorvel_bench_corpus"
bare="$build/bench/sorvel_bench_pull"
dump="$build/tools/sorvel-dump"
for f in "$corpus" "$bare" "$dump"; do
  [[ -x $f ]] || { echo "no $f: run cmake --workflow --preset bench" >&2; exit 1; }
done
command -v xmlwf >/dev/null || { echo "xmlwf is not installed (Debian: expat)" >&2; exit 1; }

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
for shape in text markup deep entity; do
  "$corpus" "$shape" $((mib * 1048576)) >"$dir/$shape.xml"
  # Every program must take the document as valid before it is timed.
  "$bare" "$dir/$shape.xml" >/dev/null
  "$dump" -q "$dir/$shape.xml"
  xmlwf "$dir/$shape.xml" | { ! grep .; }
done

python3 - "$dir" "$runs" "$bare" "$dump" <<'PY'
import os, resource, statistics, subprocess, sys, time

folder, runs, bare, dump = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
commands = [
    ("bare", [bare]),
    ("-q", [dump, "-q"]),
    ("-c", [dump, "-c"]),
    ("tokens", [dump]),
    ("xmlwf", ["xmlwf"]),
]

def one(argv):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    with open(os.devnull, "wb") as null:
        subprocess.run(argv, stdout=null, check=True)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu

for shape in ["text", "markup", "deep", "entity"]:
    path = os.path.join(folder, shape + ".xml")
    walls = {name: [] for name, _ in commands}
    cpus = {name: [] for name, _ in commands}
    for argv in [a + [path] for _, a in commands]:
        one(argv)  # warm the page cache and the binaries
    for _ in range(runs):
        for name, argv in commands:
            w, c = one(argv + [path])
            walls[name].append(w)
            cpus[name].append(c)
    wall = {n: statistics.median(v) for n, v in walls.items()}
    cpu = {n: statistics.median(v) for n, v in cpus.items()}
    size = os.path.getsize(path)
    print(f"\n{shape}: {size / 1048576:.0f} MiB, medians of {runs} runs")
    print("| program | wall ms | wall vs bare | CPU ms | CPU vs bare |")
    print("|---|---:|---:|---:|---:|")
    for name, _ in commands:
        print(f"| {name} | {wall[name] * 1e3:.1f} | {wall[name] / wall['bare']:.2f} "
              f"| {cpu[name] * 1e3:.1f} | {cpu[name] / cpu['bare']:.2f} |")
    print(f"xmlwf / -q: wall {wall['xmlwf'] / wall['-q']:.2f}, "
          f"CPU {cpu['xmlwf'] / cpu['-q']:.2f}")
PY
