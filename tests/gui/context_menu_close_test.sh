#!/usr/bin/env bash
# A row's context menu closes as a person closes it: by Escape, by a click outside it (on the status
# bar), and by that click after the pointer went over an entry and left the menu again. After
# Escape the keys reach the window again (Alt+V opens the View menu). The program starts in manual
# mode on the demo disks with the list in its details style; each way is tried on a fresh menu of
# the same row. The menu is judged on the display: the menus it shows are the override-redirect
# windows the display has mapped.
# context_menu_close_test.sh PROGRAM DEMO_DISKS
set -euo pipefail
program=$1 demo_disks=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/program_test_env.sh"
TABULON_DISKS=$("$demo_disks" "$work/demo")
export TABULON_DISKS
preset_settings $'[MAIN]\nViewMode=1\n\n[PartitionList]\nViewStyle=DETAILS\n'
start_main 1000 700

# The menus on the display: its mapped override-redirect windows, one id a line.
menus() {
  local w
  for w in $(xwininfo -root -children | awk '/^ +0x/ { print $1 }'); do
    xwininfo -id "$w" 2>/dev/null | grep -q 'Map State: IsViewable' || continue
    xwininfo -id "$w" 2>/dev/null | grep -q 'Override Redirect State: yes' && echo "$w"
  done | sort
}
# The row DEMO of disk 1, under the list's headings and its disk's group line.
row_x=400 row_y=135
status_x=5 status_y=690
before=$(menus)
# `open_menu`: the row right-clicked; answers the menu's window.
open_menu() {
  point "$row_x" "$row_y" click 3
  settled
  local menu
  menu=$(comm -13 <(echo "$before") <(menus))
  [ -n "$menu" ] || fail "right-clicking the row opened no menu"
  echo "$menu"
}
# The pointer off the menu the way a hand moves, a few steps at a time.
leave_to() {
  local x0 y0 i
  read -r x0 y0 < <(xdotool getmouselocation | sed -n 's/^x:\([0-9]*\) y:\([0-9]*\) .*/\1 \2/p')
  for i in 1 2 3 4 5 6 7 8; do
    xdotool mousemove "$((x0 + ($1 - x0) * i / 8))" "$((y0 + ($2 - y0) * i / 8))"
    # A hand's pace between two steps, not a wait for the program.
    sleep 0.05
  done
  settled
}
closed() {  # way menu
  settled
  if menus | grep -qx "$2"; then
    echo "FAIL: the row's menu stayed open after $1" >&2
    failed=1
    xdotool key Escape
    settled
    xdotool click --window "$2" 1 2>/dev/null || true
  fi
}

failed=0
menu=$(open_menu)
leave_to "$status_x" "$status_y"
xdotool key Escape
closed "Escape" "$menu"
# The keys are the window's again: Alt+V opens the View menu.
xdotool key alt+v
settled
view=$(comm -13 <(echo "$before") <(menus))
if [ -z "$view" ]; then
  echo "FAIL: after the menu's Escape Alt+V opened no View menu" >&2
  failed=1
fi
xdotool key Escape
settled

menu=$(open_menu)
leave_to "$status_x" "$status_y"
xdotool click 1
closed "a click on the status bar" "$menu"

# Over the menu's second entry and out again, then the click outside.
menu=$(open_menu)
eval "$(xdotool getwindowgeometry --shell "$menu" | sed 's/^/M_/')"
leave_to "$((M_X + M_WIDTH / 2))" "$((M_Y + 30))"
leave_to "$status_x" "$status_y"
xdotool click 1
closed "a click on the status bar once the pointer had been over an entry" "$menu"
exit "$failed"
