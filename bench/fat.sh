#!/bin/sh
# Builds the FAT benchmark optimised and without sanitizers, then runs it.
# Usage: bench/fat.sh [rounds]   (at least 5; needs about 3 GiB free under $TMPDIR)
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build=$("$root/bench/build.sh" fat_bench)
"$build/bench/fat_bench" "${1:-5}"
