#!/bin/sh
# Builds the FAT copy benchmark optimised and without sanitizers, then runs it.
# Usage: bench/fat_copy.sh [rounds] [resize|move]   (at least 5 rounds; needs about 8 GiB free under
# $TMPDIR; resize: the shrink and grow only; move: the moves only)
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTABULON_SANITIZE=OFF >/dev/null
cmake --build "$build" --target fat_copy_bench
"$build/bench/fat_copy_bench" "$@"
