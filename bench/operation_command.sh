#!/bin/sh
# Builds the operation-command benchmark optimised and without sanitizers, then runs it on an Xvfb
# display of its own (the main window and the dialogs are painted there).
# Usage: bench/operation_command.sh
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTABULON_SANITIZE=OFF >/dev/null
cmake --build "$build" -j 4 --target operation_command_bench
"$root/tests/gui/with-xvfb" "$build/bench/operation_command_bench"
