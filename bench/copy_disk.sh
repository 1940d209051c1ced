#!/bin/sh
# Builds the copy disk benchmark optimised and without sanitizers, then runs it.
# Usage: bench/copy_disk.sh [rounds]   (needs about 4 GiB free under $TMPDIR)
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build=$("$root/bench/build.sh" copy_disk_bench)
"$build/bench/copy_disk_bench" "${1:-5}"
