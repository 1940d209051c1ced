#!/usr/bin/env bash
# The main window's look at 1280x1024, at 640x480 and at its minimum size, 400x300, judged by pixels
# against reviewed pictures (and on any screen, the Wizards panel's links without black boxes behind
# them).
# The program starts on the demo disks once per case below: manual mode with its default bars,
# manual mode with every bar it can show (the Advanced and Wizards tool bars and the tree as well),
# and automatic mode (whose bars, the Standard tool bar, the task pane and the status bar, all show
# by default). The window is sized to each of the case's sizes in turn, the pointer kept off it, and a picture of
# the window is compared with golden/main-window-[CASE-]SIZE-DEPTH.png: pixels that differ by more
# than a tenth in colour may number at most a fifth of a percent of the window. With
# TABULON_UPDATE_GOLDENS=1 a missing or differing golden is written instead (review it before
# committing). Pictures and differences go to $TABULON_BINARY_DIR/screenshots/TEST.
# main_window_golden_test.sh PROGRAM DEMO_DISKS GOLDEN_DIR (on a screen of at least 1280x1024)
set -euo pipefail
program=$1 demo_disks=$2 golden=$3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/program_test_env.sh"
depth=${TABULON_DISPLAY_DEPTH:-24}
TABULON_DISKS=$("$demo_disks" "$work/demo")
export TABULON_DISKS
read -r screen_w screen_h < <(xdpyinfo | awk '/dimensions:/ { split($2, d, "x"); print d[1], d[2]; exit }')

# The cases: a name for the pictures (empty for the default manual look), the sizes, and the
# settings the program starts with. A bar the person showed is kept in its section's word (0x10).
shown=$'ViewMode=16\n'
cases=(
  "" "1280x1024 640x480 400x300" $'[MAIN]\nViewMode=1\n'
  "manual-all-" "1280x1024 640x480 400x300" $'[MAIN]\nViewMode=1\n[AdvancedBar]\n'"$shown"$'[WizardBar]\n'"$shown"$'[TreeListBar]\n'"$shown"
  "automatic-" "1280x1024 640x480 400x300" $'[MAIN]\nViewMode=0\n'
)

failed=0
for ((i = 0; i < ${#cases[@]}; i += 3)); do
  name=${cases[i]}
  rm -rf "$XDG_CONFIG_HOME"
  preset_settings "${cases[i + 2]}"
  "$program" & pid=$!
  main=$(wait_window '^Kestrin Tabulon$') || fail "no main window"
  xdotool windowmove --sync "$main" 0 0 || true
  for size in ${cases[i + 1]}; do
    w=${size%x*} h=${size#*x}
    xdotool windowsize --sync "$main" "$w" "$h" || true
    xdotool mousemove "$((screen_w - 1))" "$((screen_h - 1))"
    settled
    eval "$(xdotool getwindowgeometry --shell "$main")"
    [ "$WIDTH" = "$w" ] && [ "$HEIGHT" = "$h" ] || fail "the window is ${WIDTH}x$HEIGHT, not $size"
    picture=$shots/main-window-$name$size-$depth.png
    xwd -id "$main" -silent | convert xwd:- "$picture"
    # The Wizards panel's links are drawn on the panel's own colour at every depth: no black behind
    # their texts (on a screen of 256 colours each text once sat on a black box).
    black=$(convert "$picture" -crop 175x70+40+103 +repage -fill white +opaque black \
            -format '%[fx:round(w*h*(1-mean))]' info:)
    if [ "$black" != 0 ]; then
      echo "FAIL: $black black pixels behind the Wizards panel's links in main-window-$name$size, depth $depth (see $picture)" >&2
      failed=1
    fi
    judge_golden "main-window-$name$size-$depth" "$picture" "$golden/main-window-$name$size-$depth.png"
  done
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  pid=
done
exit "$failed"
