#!/bin/sh
# check_guest_runs_clean.sh: the benchmarks that boot a guest remove the folder they work in, also
# when the run fails or is ended by SIGTERM (a timeout's signal). Each runs here in a temporary
# folder of this check's own, on a program that is not there, and must answer failure and leave
# that folder empty.
set -u
here=$(dirname "$0")
scratch=$(mktemp -d)
log=$(mktemp)
trap 'rm -rf "$scratch" "$log"' EXIT
status=0
# `judge NAME STATUS`: the run answered failure and left nothing.
judge() {
  if [ "$2" -eq 0 ]; then
    echo "$1: answered success for a program that is not there" >&2
    status=1
  fi
  left=$(ls -A "$scratch")
  if [ -n "$left" ]; then
    echo "$1: left behind in the temporary folder: $left" >&2
    rm -rf "${scratch:?}"/* "$scratch"/.[!.]* 2>/dev/null
    status=1
  fi
}
TMPDIR=$scratch python3 "$here/fb_startup_qemu.py" "$scratch/missing/tabulon-fb" 1 1 >"$log" 2>&1
judge "fb_startup_qemu.py, failed run" $?
TMPDIR=$scratch python3 "$here/fb_list_scroll_qemu.py" "$scratch/missing" 1 1 >"$log" 2>&1
judge "fb_list_scroll_qemu.py, failed run" $?
# Ended while it makes its disks: SIGTERM once its folder exists (sixteen disks take seconds).
TMPDIR=$scratch python3 "$here/fb_startup_qemu.py" "$scratch/missing/tabulon-fb" 1 16 >"$log" 2>&1 &
run=$!
tries=0
while [ -z "$(ls -A "$scratch")" ] && [ $tries -lt 200 ] && kill -0 $run 2>/dev/null; do
  sleep 0.05
  tries=$((tries + 1))
done
kill -TERM $run 2>/dev/null
wait $run
judge "fb_startup_qemu.py, SIGTERM" $?
exit $status
