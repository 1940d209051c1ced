#!/usr/bin/env bash
# Time from the start of the desktop program to its main window shown, on four demo disks, in an
# optimised build (build-bench/, as the other benchmarks), on an Xvfb display of its own; median
# and spread of RUNS whole-process starts. Goal: under 1 s. The engine's own start, without a
# window, is startup_bench's.
#   bench/startup.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
runs=${1:-7}
build=$("$ROOT/bench/build.sh" tabulon tabulon_data)
demo=$build/demo
disks=$("$ROOT/tools/make-demo-disks" "$demo")
if [ ! -f "$demo/disk3.img" ]; then
  truncate -s 1G "$demo/disk3.img"
  printf 'label: dos\nstart=2048, size=1048576, type=83\nstart=1050624, type=7\n' |
    sfdisk -q --no-reread --no-tell-kernel "$demo/disk3.img"
fi
export TABULON_DISKS=$disks:$demo/disk3.img
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
printf '[MAIN]\nViewMode=0\n' >"$home/tabulon.ini"
export HOME=$home TABULON_SETTINGS=$home/tabulon.ini

measure() {
  local t0 t1
  t0=$(date +%s%N)
  "$build/program/tabulon" &
  local pid=$!
  # Polled every 10 ms: xdotool's own --sync waits far longer between its looks.
  until xdotool search --onlyvisible --name '^Kestrin Tabulon$' >/dev/null 2>&1; do sleep 0.01; done
  t1=$(date +%s%N)
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  echo $(((t1 - t0) / 1000000))
}
export -f measure
export build
"$ROOT/tests/gui/with-xvfb" bash -c "for i in \$(seq $runs); do measure; done" | sort -n >"$home/times"
median=$(sed -n "$(((runs + 1) / 2))p" "$home/times")
echo "start to main window shown, 4 demo disks, $runs runs: median ${median} ms (min $(head -1 "$home/times"), max $(tail -1 "$home/times")); goal 1000 ms, ratio $(awk "BEGIN{printf \"%.2f\", $median/1000}")"
