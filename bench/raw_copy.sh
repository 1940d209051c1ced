#!/bin/sh
# Builds the raw copy benchmark optimised and without sanitizers, then runs it.
# Usage: bench/raw_copy.sh [rounds]   (needs about 5 GiB free under $TMPDIR)
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build=$("$root/bench/build.sh" raw_copy_bench)
"$build/bench/raw_copy_bench" "${1:-5}"
