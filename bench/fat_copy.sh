#!/bin/sh
# Builds the FAT copy benchmark optimised and without sanitizers, then runs it.
# Usage: bench/fat_copy.sh [rounds] [resize|move|scaling]   (at least 5 rounds; needs about 8 GiB
# free under $TMPDIR, 20 GiB for scaling; resize: the shrink and grow only; move: the moves only;
# scaling: the FAT32 shrink at 1 to 8 GiB and at the FAT's alignment boundaries)
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build=$("$root/bench/build.sh" fat_copy_bench)
"$build/bench/fat_copy_bench" "$@"
