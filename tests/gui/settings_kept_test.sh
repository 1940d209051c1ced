#!/usr/bin/env bash
# Settings are written when they change, not only at Disk > Exit: the main window moved and
# resized, and the partition list's Type column unticked in Choose Details; the program is then
# killed (SIGKILL, nothing of it runs after), and the settings file holds both, and the next start
# puts the window where it was.
set -euo pipefail
program=$1
here=$(dirname "$0")
# shellcheck source=program_test_env.sh
. "$here/program_test_env.sh"
trap 'kill -KILL "${pid:-}" 2>/dev/null || true; rm -rf "$work"' EXIT

one_partition_disk 512M
preset_settings $'[MAIN]\nViewMode=1\n\n[PartitionList]\nViewStyle=DETAILS\n'
# Waits for the settings file to hold a line matching the pattern; false when it never does.
settings_hold() { poll grep -sEq "$1" "$settings"; }

"$program" & pid=$!
main=$(wait_window '^Kestrin Tabulon$') || fail "no main window"
settled
xdotool windowmove --sync "$main" 37 53
xdotool windowsize --sync "$main" 901 651
settings_hold '^Xnormal=37' || fail "the settings file does not hold the window's new place: $(cat "$settings" 2>&1)"

# Choose Details from the list's context menu (below its one row), the Type row unticked, OK.
settled
cx=600 cy=450
point "$cx" "$cy" click 3
settled
click_word '^Choose' 1 $(near)
chooser=$(wait_window '^Choose Details$') || { shot settings-kept-menu.png; fail "Choose Details opened no dialog"; }
xdotool windowmove --sync "$chooser" 0 0 || true
settled
eval "$(xdotool getwindowgeometry --shell --prefix C_ "$chooser")"
find_word '^Type$' "$C_X" "$C_Y" "$C_WIDTH" "$C_HEIGHT"
# The check box sits left of the row's text.
point $((cx - 30)) "$cy" click 1
settled
shot settings-kept-chooser.png
# OK is the left one of the two buttons in the bottom right corner.
point $((C_X + C_WIDTH - 96)) $((C_Y + C_HEIGHT - 26)) click 1
settled
# The window's state written before holds the columns shown then, Type among them.
type_hidden() { grep -q '^ColVis=' "$settings" && ! grep -Eq '^ColVis=(.*,)?TYPE,' "$settings"; }
poll type_hidden || fail "the settings file does not hold the column choice: $(cat "$settings")"

kill -KILL "$pid"
wait "$pid" 2>/dev/null || true
pid=
for entry in Xnormal=37 Ynormal=53 Widthnormal=901 Heightnormal=651; do
  grep -q "^$entry"$'\r'"\?$" "$settings" || fail "after the kill the settings lack $entry: $(cat "$settings")"
done
type_hidden || fail "after the kill the settings show the Type column: $(grep '^ColVis=' "$settings")"

"$program" & pid=$!
main=$(wait_window '^Kestrin Tabulon$') || fail "no main window at the next start"
settled
eval "$(xdotool getwindowgeometry --shell "$main")"
[ "$X $Y $WIDTH $HEIGHT" = "37 53 901 651" ] ||
  fail "the next start placed the window at $X $Y, $WIDTH x $HEIGHT, not at 37 53, 901 x 651"
echo "the window's place and the column choice were in the settings file after SIGKILL"
