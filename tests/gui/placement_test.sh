#!/usr/bin/env bash
# The window comes back as a person left it: the program starts in manual mode, the tree pane is
# shown through the View menu and the main window moved; after Disk > Exit and a new start the
# window is at the same place and the tree pane as wide as it was (measured in pictures of the
# screen: the width of the tree's white list area). Then the tree is widened by dragging its
# splitter bar, and the third start shows that width.
# Pictures go to $TABULON_BINARY_DIR/screenshots/TEST.
set -euo pipefail
program=$1
# shellcheck source=program_test_env.sh
. "$(dirname "$0")/program_test_env.sh"
preset_settings $'[MAIN]\nViewMode=1\n'
truncate -s 64M "$work/disk.img"
printf 'label: dos\nstart=2048, size=40960, type=83\n' | sfdisk -q --no-reread --no-tell-kernel "$work/disk.img"
export TABULON_DISKS=$work/disk.img

main_window() { wait_window '^Kestrin Tabulon$'; }
start() {
  "$program" & pid=$!
  main=$(main_window) || fail "no main window"
  settled
  eval "$(xdotool getwindowgeometry --shell "$main")"
}
stop() {
  xdotool windowfocus --sync "$main" key alt+d
  settled
  # Exit is the Disk menu's last entry (in manual mode the operation commands come first).
  xdotool key Up Return
  ended "$pid"
  wait "$pid" || fail "the program ended with status $?"
}
# The first run of white (a list's background) on the row through the window's middle: "x width".
tree_run() {
  shot "$1"
  convert "$shots/$1" -depth 8 "rgb:$work/screen.rgb"
  python3 - "$work/screen.rgb" "$(identify -format '%w' "$shots/$1")" "$X" "$((Y + HEIGHT / 2))" "$WIDTH" <<'PY'
import sys
path, sw, x0, y, w = sys.argv[1], *map(int, sys.argv[2:])
pix = open(path, 'rb').read()
white = lambda x: pix[(y * sw + x) * 3:(y * sw + x) * 3 + 3] == b'\xff\xff\xff'
x = x0
while x < x0 + w and not white(x): x += 1
start = x
while x < x0 + w and white(x): x += 1
print(start, x - start)
PY
}

# Which start, the window's place and the tree's width it must come back with: "round x y width".
check_start() {
  start
  [ "$X" -eq "$2" ] && [ "$Y" -eq "$3" ] || fail "start $1: the window is at $X,$Y, not where it was left ($2,$3)"
  read -r tree_x again_w < <(tree_run "tree-start-$1.png")
  [ "$again_w" -eq "$4" ] || fail "start $1: the tree pane is $again_w pixels wide, not the $4 it was left at"
}

# First start: the window made wide enough that the tree can be widened beside the list and the
# graph's legend; View > Tree View (the fifth entry of the View menu, after the common tasks bar and
# the tool bars), the window moved.
start
xdotool windowsize --sync "$main" 900 600
settled
eval "$(xdotool getwindowgeometry --shell "$main")"
xdotool windowfocus --sync "$main" key alt+v
settled
xdotool key Down Down Down Down Down Return
settled
read -r tree_x tree_w < <(tree_run tree-shown.png)
[ "$tree_w" -gt 20 ] || fail "View > Tree View showed no tree pane (white run $tree_w pixels at $tree_x)"
xdotool windowmove --sync "$main" 37 41
settled
eval "$(xdotool getwindowgeometry --shell "$main")"
[ "$X" -eq 37 ] && [ "$Y" -eq 41 ] || fail "the window did not move (at $X,$Y)"
stop

# Second start: as left; then the splitter bar (3 pixels past the tree list, its padding and its
# frame line) dragged 60 pixels to the right.
check_start 2 37 41 "$tree_w"
bar=$((tree_x + tree_w + 6))
bar_y=$((Y + HEIGHT / 2))
point "$bar" "$bar_y" mousedown 1
settled
point "$((bar + 30))" "$bar_y"
settled
point "$((bar + 60))" "$bar_y" mouseup 1
settled
read -r _ dragged_w < <(tree_run tree-dragged.png)
[ "$dragged_w" -gt "$((tree_w + 30))" ] || fail "the splitter drag did not widen the tree ($tree_w -> $dragged_w)"
stop

# Third start: the dragged width.
check_start 3 37 41 "$dragged_w"
stop
echo "window place and tree width kept over restarts; pictures in $shots"
