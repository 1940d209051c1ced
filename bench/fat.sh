#!/bin/sh
# Builds the FAT benchmark optimised and without sanitizers, then runs it.
# Usage: bench/fat.sh [rounds]   (at least 5; needs about 3 GiB free under $TMPDIR)
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTABULON_SANITIZE=OFF >/dev/null
cmake --build "$build" --target fat_bench
"$build/bench/fat_bench" "${1:-5}"
