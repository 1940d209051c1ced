#!/usr/bin/env bash
# A click right of the last column of the partition list in its detail style, as a person makes it:
# the window maximised, View > Manual Mode, View > Details, a click at the list's right end. The
# program goes on running (it used to abort on a column past the last), and Disk > Exit ends it.
# Pictures go to $TABULON_BINARY_DIR/screenshots/TEST.
set -euo pipefail
program=$1
here=$(dirname "$0")
# shellcheck source=program_test_env.sh
. "$here/program_test_env.sh"
# Automatic mode stored, so the first-run question is not asked: the person switches from there.
preset_settings $'[MAIN]\nViewMode=0\n'
one_partition_disk 64M

"$program" 2>"$work/stderr" & pid=$!
main=$(wait_window '^Kestrin Tabulon$') || fail "no main window"
# Maximised: the whole screen (the display has no window manager to do it).
read -r screen_w screen_h < <(xdotool getdisplaygeometry)
xdotool windowmove --sync "$main" 0 0 windowsize --sync "$main" "$screen_w" "$screen_h"
settled
eval "$(xdotool getwindowgeometry --shell "$main")"
# View > Manual Mode, then View > Details.
xdotool windowfocus --sync "$main" key alt+v
settled
choose_word '^Manual' "$X" "$((Y + 20))" 360 480
settled
xdotool windowfocus --sync "$main" key alt+v
settled
choose_word '^Details' "$X" "$((Y + 20))" 360 480
settled
shot details-click-before.png
# The list's column headings: the click goes a little under them, at the list's right end (left of
# its scroll bar), right of the last column.
find_word '^Capacity' "$((X + 225))" "$((Y + 40))" "$((WIDTH - 235))" 120
point "$((X + WIDTH - 30))" "$((cy + 30))" click 1
settled
shot details-click-after.png
kill -0 "$pid" 2>/dev/null || { cat "$work/stderr" >&2; wait "$pid" || fail "the click ended the program (status $?)"; }
xdotool windowfocus --sync "$main" key alt+d
settled
# Exit is the Disk menu's last entry.
xdotool key Up Return
ended "$pid"
wait "$pid" || fail "the program ended with status $?"
pid=
echo "the click right of the last column left the program running"
