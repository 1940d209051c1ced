#!/usr/bin/env bash
# The main window's look at 1280x1024 and at 640x480, judged by pixels against reviewed pictures
# (and on any screen, the Wizards panel's links without black boxes behind them).
# The program starts in manual mode on the demo disks; the window is sized, the pointer kept off it,
# and a picture of the window is compared with golden/main-window-SIZE-DEPTH.png: pixels that differ
# by more than a tenth in colour may number at most a fifth of a percent of the window. With
# TABULON_UPDATE_GOLDENS=1 a missing or differing golden is written instead (review it before
# committing). Pictures and differences go to $TABULON_BINARY_DIR/screenshots.
# main_window_golden_test.sh PROGRAM DEMO_DISKS GOLDEN_DIR (on a screen of at least 1280x1024)
set -euo pipefail
program=$1 demo_disks=$2 golden=$3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/program_test_env.sh"
trap 'kill "${pid:-}" 2>/dev/null || true; rm -rf "$work"' EXIT
depth=${TABULON_DISPLAY_DEPTH:-24}
TABULON_DISKS=$("$demo_disks" "$work/demo")
export TABULON_DISKS
read -r screen_w screen_h < <(xdpyinfo | awk '/dimensions:/ { split($2, d, "x"); print d[1], d[2]; exit }')

failed=0
for size in 1280x1024 640x480; do
  w=${size%x*} h=${size#*x}
  rm -rf "$XDG_CONFIG_HOME"
  preset_settings $'[MAIN]\nViewMode=1\n'
  "$program" & pid=$!
  main=$(wait_window '^Kestrin Tabulon$') || fail "no main window"
  xdotool windowmove --sync "$main" 0 0 || true
  xdotool windowsize --sync "$main" "$w" "$h" || true
  xdotool mousemove "$((screen_w - 1))" "$((screen_h - 1))"
  sleep 1.5
  eval "$(xdotool getwindowgeometry --shell "$main")"
  [ "$WIDTH" = "$w" ] && [ "$HEIGHT" = "$h" ] || fail "the window is ${WIDTH}x$HEIGHT, not $size"
  picture=$shots/main-window-$size-$depth.png
  xwd -id "$main" -silent | convert xwd:- "$picture"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  pid=
  # The Wizards panel's links are drawn on the panel's own colour at every depth: no black behind
  # their texts (on a screen of 256 colours each text once sat on a black box).
  black=$(convert "$picture" -crop 175x70+40+103 +repage -fill white +opaque black \
          -format '%[fx:round(w*h*(1-mean))]' info:)
  if [ "$black" != 0 ]; then
    echo "FAIL: $black black pixels behind the Wizards panel's links at $size, depth $depth (see $picture)" >&2
    failed=1
  fi
  judge_golden "main-window-$size-$depth" "$picture" "$golden/main-window-$size-$depth.png"
done
exit "$failed"
