#!/bin/sh
# The rewrite guard's cost per file system in one table: runs the ext2/ext3, the ReiserFS and the
# FAT resize benchmarks (each prints all its figures) and gathers the guard rows they print.
# Usage: bench/rewrite_guard.sh [rounds]   (as bench/ext2.sh, bench/reiserfs.sh and bench/fat_copy.sh need)
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$root/bench/ext2.sh" "${1:-5}" | tee "$out/ext2"
"$root/bench/reiserfs.sh" "${1:-5}" | tee "$out/reiserfs"
"$root/bench/fat_copy.sh" "${1:-5}" resize | tee "$out/fat"
echo "rewrite guard per file system, all benchmarks (in-place shrink, medians of ${1:-5} rounds):"
grep -h "^guard  kind" "$out/ext2" | head -n 1
grep -h "^guard  " "$out/ext2" "$out/reiserfs" "$out/fat" | grep -v "^guard  kind"
