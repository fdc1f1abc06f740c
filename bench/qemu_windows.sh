# SPDX-License-Identifier: MIT
# Sourced by bench/qemu_aarch64.sh and bench/qemu_m0.sh: instruction counts
# from QEMU's execution log.
#
#   qemu_windows FILE QEMU [OPTION...] [-- PROGRAM [ARG...]]
#
# runs QEMU with the options given plus -singlestep -d exec,nochain and its
# log on a pipe, the program's own output going to the standard output, and
# writes to FILE, for every stretch of the run
# between a call of sorvel_bench_start and the next call of
# sorvel_bench_stop, the number of guest instructions executed in it (the
# markers' own instructions excluded), one line per stretch. A user-mode
# emulator takes the program after "--"; a system emulator takes none (the
# program is its -kernel). Returns QEMU's exit status.
#
# Why the count is exact, on QEMU 7.2 (Debian 12): -singlestep makes every
# translation block one guest instruction, and with nochain no block jumps
# straight into the next, so every executed instruction passes through the
# main loop, which logs "Trace ..." with the symbol of its address before
# running it. A block stopped before it ran (an exit request, such as an
# interrupt pending) logs "Stopped execution of TB chain before ..." after
# its Trace line and runs again later with a Trace line of its own: each
# Stopped line therefore takes away two lines. Nothing else in the log has
# a line per block (no "Linking TBs" lines: nochain links none).
qemu_windows() {
  local out=$1 qemu=$2 dir status=0
  shift 2
  local -a options=() program=()
  while (($#)); do
    if [[ $1 == -- ]]; then
      shift
      program=("$@")
      break
    fi
    options+=("$1")
    shift
  done
  dir=$(mktemp -d)
  mkfifo "$dir/log"
  # Only the markers' lines and the Stopped lines are kept, with their line
  # numbers: every other line is one instruction.
  grep -n -E ' sorvel_bench_(start|stop)$|^Stopped' "$dir/log" >"$dir/marks" &
  local reader=$!
  "$qemu" "${options[@]}" -singlestep -d exec,nochain -D "$dir/log" \
    "${program[@]}" || status=$?
  wait "$reader" || true
  awk -F: '
    $2 ~ /^Stopped/ { if (open) stopped++; next }
    / sorvel_bench_start$/ { start = $1; open = 1; stopped = 0; next }
    / sorvel_bench_stop$/ {
      if (open) print $1 - start - 1 - 2 * stopped
      open = 0
    }' "$dir/marks" >"$out"
  rm -rf "$dir"
  return "$status"
}
