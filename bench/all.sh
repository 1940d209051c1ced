#!/bin/sh
# Runs every benchmark one after the other on the optimised build, each headed by its command and
# the load average before it and after it (a figure taken on a busy machine says little), and
# prints what each printed. Meant for a quiet machine; nothing else should run meanwhile.
# Usage: bench/all.sh [rounds]   (default 5; the scaling ones run 3; needs about 20 GiB free under
#        $TMPDIR, root for the NTFS one, Xvfb for the window ones, qemu for the ReiserFS fill)
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-5}
# The ones run here by name; each script below builds its own.
build=$("$root/bench/build.sh" move_bench startup_bench undo_redo_bench scan_bench graphics_bench zip_read_bench \
  exposure_bench fb_startup fb_list_scroll) || exit 1
failed=0

run() {
  echo "=== $* (load $(cut -d' ' -f1-3 /proc/loadavg) before)"
  "$@"
  status=$?
  echo "=== exit $status (load $(cut -d' ' -f1-3 /proc/loadavg) after)"
  echo
  [ "$status" -eq 0 ] || failed=1
}

cd "$root" || exit 1
run "$build/bench/move_bench" "$rounds"
run bench/raw_copy.sh "$rounds"
run bench/copy_disk.sh "$rounds"
run "$build/bench/startup_bench" "$rounds"
run bench/startup.sh
run bench/fat.sh "$rounds"
run bench/fat_copy.sh "$rounds"
run bench/fat_copy.sh "$rounds" scaling
run bench/ext2.sh "$rounds"
run bench/ext2_scaling.sh 3
run bench/ntfs.sh "$rounds"
run bench/reiserfs.sh "$rounds"
run bench/rewrite_guard.sh "$rounds"
run "$build/bench/undo_redo_bench"
run "$build/bench/scan_bench"
run "$build/bench/graphics_bench" "$rounds"
run "$build/bench/zip_read_bench" "$rounds"
run "$build/bench/exposure_bench" "$rounds"
run "$build/bench/fb_startup"
run "$build/bench/fb_list_scroll"
run bench/operation_command.sh
run bench/view_refresh.sh
run bench/window_repaint.sh
exit "$failed"
