#!/bin/sh
# Builds the ReiserFS check and resize benchmark optimised and without sanitizers, then runs it.
# Usage: bench/reiserfs.sh [rounds] [grow]   (boots a qemu guest once to fill the volume; grow: the grow alone)
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build=$("$root/bench/build.sh" reiserfs_bench)
"$build/bench/reiserfs_bench" "$root/tests/reiserfs/reiserfs-fixture.sh" "${1:-5}" ${2:+"$2"}
