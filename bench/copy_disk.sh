#!/bin/sh
# Builds the copy disk benchmark optimised and without sanitizers, then runs it.
# Usage: bench/copy_disk.sh [rounds]   (needs about 4 GiB free under $TMPDIR)
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTABULON_SANITIZE=OFF >/dev/null
cmake --build "$build" -j 6 --target copy_disk_bench
"$build/bench/copy_disk_bench" "${1:-5}"
