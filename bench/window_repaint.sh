#!/bin/sh
# Builds the main window's repaint benchmark optimised and without sanitizers, then runs it on an
# Xvfb display of its own (24 bits per pixel, large enough for the 1280x1000 window).
# Usage: bench/window_repaint.sh
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build=$("$root/bench/build.sh" window_repaint_bench tabulon_catalog tabulon_data tabulon)
"$root/tests/gui/with-xvfb" --size 1400x1100 "$build/bench/window_repaint_bench"
