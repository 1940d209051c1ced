#!/bin/sh
# Builds the NTFS benchmark optimised and without sanitizers, then runs it as root (the volume
# is filled through an ntfs-3g mount). Usage: bench/ntfs.sh [rounds] [grow]   (about 3 GiB under
# $TMPDIR; grow: the grow alone)
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build=$("$root/bench/build.sh" ntfs_bench)
"$build/bench/ntfs_bench" "${1:-5}" ${2:+"$2"}
