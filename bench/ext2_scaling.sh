#!/bin/sh
# Builds the ext2 shrink scaling benchmark optimised and without sanitizers, then runs it.
# Usage: bench/ext2_scaling.sh [rounds]   (needs about 10 GiB free under $TMPDIR while it makes
#        the largest volume)
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build=$("$root/bench/build.sh" ext2_scaling_bench)
"$build/bench/ext2_scaling_bench" "${1:-3}"
