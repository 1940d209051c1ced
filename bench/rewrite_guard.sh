#!/bin/sh
# The rewrite guard's cost per file system in one table: runs the ext2/ext3 and the ReiserFS
# benchmarks (each prints all its figures) and gathers the guard rows they print.
# Usage: bench/rewrite_guard.sh [rounds]   (as bench/ext2.sh and bench/reiserfs.sh need)
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$root/bench/ext2.sh" "${1:-5}" | tee "$out/ext2"
"$root/bench/reiserfs.sh" "${1:-5}" | tee "$out/reiserfs"
echo "rewrite guard per file system, all benchmarks (in-place shrink, medians of ${1:-5} rounds):"
grep -h "^guard  kind" "$out/ext2" | head -n 1
grep -h "^guard  " "$out/ext2" "$out/reiserfs" | grep -v "^guard  kind"
