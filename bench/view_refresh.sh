#!/bin/sh
# Builds the view-refresh benchmark optimised and without sanitizers, then runs it on an Xvfb
# display of its own (the graph, the partition list and the tree are painted off-screen there).
# Usage: bench/view_refresh.sh
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build=$("$root/bench/build.sh" view_refresh_bench)
"$root/tests/gui/with-xvfb" "$build/bench/view_refresh_bench"
