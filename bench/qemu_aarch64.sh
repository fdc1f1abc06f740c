#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Instructions per input byte of the library's drivers on AArch64, counted
# under QEMU's user-mode emulator (qemu-aarch64, Debian's qemu-user) the way
# bench/callgrind.sh counts them on x86-64: the guest instructions executed
# between the markers around the parse (bench/bench_once.cpp), minus those
# of a run on the empty document, over the document's bytes.
#
#   bench/qemu_aarch64.sh [--small-calls] [BUILD_DIR] [BYTES]
#
# BUILD_DIR defaults to build/aarch64-bench, which the script builds first
# (and configures with the aarch64-bench preset when it is not configured
# yet: the library static and the program linked statically, so that the
# emulator logs no dynamic loading); BYTES to 65536 (the per-byte figures
# of 64 KiB documents are within 1 % of those of 2 MiB ones). --small-calls
# runs the drivers that feed 1, 8 and 64 bytes per call, on 32 KiB
# documents unless BYTES is given. Every instruction is logged and counted,
# at a few million a second: the default set takes a few minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/qemu_windows.sh

drivers=(sorvel_pull_4096 sorvel_pull_32 sorvel_push_4096 sorvel_push_32
  sorvel_push_8s memchr)
bytes=65536
if [[ ${1:-} == --small-calls ]]; then
  shift
  drivers=(sorvel_pull_1s sorvel_pull_8s sorvel_pull_64s sorvel_push_1s
    sorvel_push_8s sorvel_push_64s)
  bytes=32768
fi
build=${1:-build/aarch64-bench}
bytes=${2:-$bytes}
once="$build/bench/sorvel_bench_once"
# Brought up to date first (configured with the preset when it is the
# default directory and not configured yet).
log=$(mktemp)
if [[ -f $build/CMakeCache.txt ]]; then
  cmake --build "$build" >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
elif [[ $build == build/aarch64-bench ]]; then
  cmake --workflow --preset aarch64-bench >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
fi
rm -f "$log"
[[ -x $once ]] || { echo "no $once: run cmake --workflow --preset aarch64-bench" >&2; exit 1; }
command -v qemu-aarch64 >/dev/null || { echo "qemu-aarch64 is not installed (qemu-user)" >&2; exit 1; }
# The dynamic loader and the C library the program was linked against.
root=$(sed -n 's/^SORVEL_AARCH64_ROOT:PATH=//p' "$build/CMakeCache.txt")
root=${root:-/usr/aarch64-linux-gnu}

shapes=(text markup deep entity)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# count DRIVER SHAPE BYTES: prints "BYTES_PARSED INSTRUCTIONS".
count() {
  local len
  len=$(qemu_windows "$out/w" qemu-aarch64 -L "$root" -- "$once" "$@" |
    awk '{print $1}')
  [[ $(wc -l <"$out/w") == 1 ]] || { echo "no single measured stretch in $*" >&2; exit 1; }
  echo "$len $(cat "$out/w")"
}

printf '| driver |'; printf ' %s |' "${shapes[@]}"; printf '\n|---|'
printf -- '---:|%.0s' "${shapes[@]}"; printf '\n'
for d in "${drivers[@]}"; do
  read -r _ empty < <(count "$d" text 0)
  printf '| %s |' "$d"
  for s in "${shapes[@]}"; do
    read -r len n < <(count "$d" "$s" "$bytes")
    awk -v n="$n" -v e="$empty" -v len="$len" 'BEGIN {printf " %.2f |", (n - e) / len}'
  done
  printf '\n'
done
