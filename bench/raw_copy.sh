#!/bin/sh
# Builds the raw copy benchmark optimised and without sanitizers, then runs it.
# Usage: bench/raw_copy.sh [rounds]   (needs about 3 GiB free under $TMPDIR)
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTABULON_SANITIZE=OFF >/dev/null
cmake --build "$build" -j 6 --target raw_copy_bench
"$build/bench/raw_copy_bench" "${1:-5}"
