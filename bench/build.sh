#!/bin/sh
# Builds the named targets optimised and without sanitizers in build-bench/, the one build every
# benchmark runs from, and prints that build's folder. TABULON_JOBS limits the parallel jobs as
# ./dev does (default: every processor), so a benchmark built beside other work can be held back.
# Usage: build=$(bench/build.sh target...)
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTABULON_SANITIZE=OFF >/dev/null
cmake --build "$build" -j "${TABULON_JOBS:-$(nproc)}" --target "$@" >&2
echo "$build"
