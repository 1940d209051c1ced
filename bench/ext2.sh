#!/bin/sh
# Builds the ext2 and ext3 check and resize benchmark optimised and without sanitizers, then runs it.
# Usage: bench/ext2.sh [rounds] [grow]   (needs about 6 GiB free under $TMPDIR; grow: the grow alone)
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build=$("$root/bench/build.sh" ext2_bench)
"$build/bench/ext2_bench" "${1:-5}" ${2:+"$2"}
