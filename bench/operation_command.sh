#!/bin/sh
# Builds the operation-command benchmark optimised and without sanitizers, then runs it on an Xvfb
# display of its own (the main window and the dialogs are painted there).
# Usage: bench/operation_command.sh
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build=$("$root/bench/build.sh" operation_command_bench)
"$root/tests/gui/with-xvfb" "$build/bench/operation_command_bench"
