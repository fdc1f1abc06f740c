#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Instructions per input byte of the library on a Cortex-M0 (a BBC micro:bit
# under qemu-system-arm), whole documents and 1, 8 and 64 bytes per call,
# pulled and pushed: the guest instructions executed between the markers
# around each run of a driver (bench/board_count.cpp), minus those of the
# same driver on the empty document, over the document's bytes.
#
#   bench/qemu_m0.sh [BUILD_DIR] [BYTES]
#
# BUILD_DIR defaults to build/cortex-m0, which the script builds first (and
# configures with the cortex-m0 preset when it is not configured yet): the
# library as that preset builds it (-Os). Another Cortex-M build directory
# works too (the program runs on the table test's board for its core).
# BYTES defaults to 32768. The documents are generated on the host by
# bench/corpus.cpp, the same bytes as everywhere, and embedded in flash.
# The driver program is compiled with the flags the build directory
# compiles the library and the table test with.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/qemu_windows.sh

build=${1:-build/cortex-m0}
bytes=${2:-32768}
# Brought up to date first (configured with the preset when it is the
# default directory and not configured yet).
log=$(mktemp)
if [[ -f $build/CMakeCache.txt ]]; then
  cmake --build "$build" >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
elif [[ $build == build/cortex-m0 ]]; then
  { cmake --preset cortex-m0 && cmake --build --preset cortex-m0; } >"$log" 2>&1 ||
    { cat "$log" >&2; exit 1; }
fi
rm -f "$log"
[[ -f $build/libsorvel.a ]] || { echo "no $build/libsorvel.a: run cmake --workflow --preset cortex-m0" >&2; exit 1; }
command -v qemu-system-arm >/dev/null || { echo "qemu-system-arm is not installed" >&2; exit 1; }

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
shapes=(text markup deep entity)

# The documents, from a host build of the generator.
${CXX:-c++} -std=c++17 -O2 -Iinclude bench/corpus.cpp bench/corpus_main.cpp \
  -o "$out/corpus"
for s in "${shapes[@]}"; do
  "$out/corpus" "$s" "$bytes" >"$out/$s.xml"
done

# The compile commands of the library and the table test's start-up code,
# with their flags, minus what names their own files; the board's linker
# script and name.
python3 - "$build" "$out" <<'PY' >"$out/build.sh"
import json, os, shlex, sys
build, out = sys.argv[1], sys.argv[2]
cmds = json.load(open(os.path.join(build, "compile_commands.json")))


def command(suffix):
    c = next((c for c in cmds if c["file"].endswith(suffix)), None)
    if c is None:
        sys.exit("%s is not in %s/compile_commands.json: not a Cortex-M build"
                 % (suffix, build))
    args, keep, skip = shlex.split(c["command"]), [], False
    for a in args:
        if skip:
            skip = False
        elif a in ("-o", "-c", "-MT", "-MF"):
            skip = True
        elif a == "-MD" or a.endswith(suffix) or a.startswith("-fstack-usage") \
                or a.startswith("-fcallgraph-info") or a == "-DSORVEL_BUILDING":
            pass
        else:
            keep.append(a)
    return keep


lds = [f for f in os.listdir(os.path.join(build, "tests/embedded"))
       if f.endswith(".ld")]
if len(lds) != 1:
    sys.exit("no board linker script in %s/tests/embedded" % build)
cxx, cc = command("src/sorvel.cpp"), command("tests/embedded/board_arm.c")
print("cxx=(%s)" % " ".join(shlex.quote(a) for a in cxx))
print("cc=(%s)" % " ".join(shlex.quote(a) for a in cc))
print("ld=%s" % shlex.quote(os.path.abspath(os.path.join(build, "tests/embedded", lds[0]))))
print("board=%s" % shlex.quote(lds[0][:-3]))
PY
source "$out/build.sh"
"${cc[@]}" -Itests/embedded -c tests/embedded/board_arm.c -o "$out/board_arm.o"
for s in "${shapes[@]}"; do
  "${cxx[@]}" -Iinclude -Itests/embedded -Ibench -DSORVEL_BENCH_DOC="$out/$s.xml" \
    -fno-threadsafe-statics -c bench/board_count.cpp -o "$out/$s.o"
  "${cc[@]}" -nostartfiles -Wl,--gc-sections -T"$ld" "$out/$s.o" "$out/board_arm.o" \
    "$build/libsorvel.a" -o "$out/$s.elf"
done

# One run per shape, two at a time: every driver on the empty document and
# on the shape's.
run() {
  qemu_windows "$out/$1.windows" qemu-system-arm -machine "$board" -nodefaults \
    -display none -monitor none -serial none \
    -chardev file,id=names,path="$out/$1.names" \
    -semihosting-config enable=on,target=native,chardev=names -kernel "$out/$1.elf"
}
pids=()
for s in "${shapes[@]}"; do
  run "$s" &
  pids+=($!)
  if ((${#pids[@]} == 2)); then
    wait "${pids[0]}" || { echo "the $s run failed" >&2; exit 1; }
    pids=("${pids[1]}")
  fi
done
for p in "${pids[@]}"; do wait "$p" || { echo "a run failed" >&2; exit 1; }; done

printf '| driver |'; printf ' %s |' "${shapes[@]}"; printf '\n|---|'
printf -- '---:|%.0s' "${shapes[@]}"; printf '\n'
mapfile -t names <"$out/text.names"
for i in "${!names[@]}"; do
  printf '| %s |' "${names[i]}"
  for s in "${shapes[@]}"; do
    len=$(wc -c <"$out/$s.xml")
    awk -v i="$i" -v len="$len" 'NR == 2 * i + 1 {e = $1} NR == 2 * i + 2 {n = $1}
      END {printf " %.2f |", (n - e) / len}' "$out/$s.windows"
  done
  printf '\n'
done
