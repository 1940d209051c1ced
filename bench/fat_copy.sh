#!/bin/sh
# Builds the FAT copy benchmark optimised and without sanitizers, then runs it.
# Usage: bench/fat_copy.sh [rounds] [resize|move]   (at least 5 rounds; needs about 8 GiB free under
# $TMPDIR; resize: the shrink and grow only; move: the moves only)
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build=$("$root/bench/build.sh" fat_copy_bench)
"$build/bench/fat_copy_bench" "$@"
