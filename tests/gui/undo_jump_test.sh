#!/usr/bin/env bash
# The Undo button's list as a quick hand uses it: three steps queued (BRAVO formatted three times),
# the arrow beside Undo clicked, the pointer jumps onto the second row and the counting line reads
# two at once, and End, Home and Down choose three, one and two rows, each counted at once; opened
# again, the pointer jumps straight onto the second row and clicks, with no
# motion in the list between. Two steps are undone: the pending list holds one, and
# the image is as it was (nothing was committed).
set -euo pipefail
program=$1
here=$(dirname "$0")
# shellcheck source=program_test_env.sh
. "$here/program_test_env.sh"
# shellcheck source=operations_image.sh
. "$here/operations_image.sh"

operations_image "$work"
image=$work/ops.img
before=$(sha256sum <"$image")
preset_settings $'[MAIN]\nViewMode=1\n\n[PartitionList]\nViewStyle=DETAILS\n'
export TABULON_DISKS=$image
start_main 1010 720

# BRAVO's row in the list right of the explorer column; the tool bar's Format found by its picture.
click_word '^BRAVO' 1 "$((X + 229))" "$((Y + 90))" "$((WIDTH - 239))" 200
settled
shot undo-jump-chosen.png
for n in 1 2 3; do
  click_picture icon_operation_format 1 "$X" "$((Y + 22))" "$WIDTH" 50
  dialog=$(wait_window '^Format Partition$' || wait_window '^Format Partition$' || wait_window '^Format Partition$') ||
    { shot undo-jump-no-format.png; xdotool search --onlyvisible --name . getwindowname %@ >&2 || true; fail "no Format Partition ($n)"; }
  xdotool windowfocus --sync "$dialog" key Return
  gone 'Format Partition' || fail "the \"Format Partition\" window stayed open ($n)"
done

# The arrow beside Undo: the list opens with the most recent step chosen.
click_arrow_beside icon_undo 1 "$X" "$((Y + 22))" "$WIDTH" 50
settled
shot undo-jump-open.png
# The rows the reader finds (it may miss the highlighted first): the last is the third row, and
# the distance between two found rows is a row's height, so the second row lies one height above
# the last.
spot=$(screen_words 0 "$((ay + 7))" 320 160 3 | awk '$1 ~ /ormatting/ { n++; x = $2; y[n] = $3 }
  END { if (n >= 2) print x, y[n] - (y[n] - y[n - 1]), y[n] - y[n - 1] }')
[ -n "$spot" ] || fail "no rows found in the undo list: $(screen_lines 0 "$((ay + 7))" 320 160 | tr '\n' ' ')"
read -r rx ry rh <<<"$spot"
# The counting line lies below the third row, which lies one row below the second.
count_line() { screen_lines 7 "$((ry + rh + rh / 2 + 2))" 220 "$((rh + 12))"; }
# A bare jump onto the second row, then the keys: the line reads each new count at once, with no
# further motion of the pointer.
xdotool mousemove "$rx" "$ry"
for step in "jump:Undo 2 actions" "End:Undo 3 actions" "Home:Undo 1 action" "Down:Undo 2 actions"; do
  [ "${step%%:*}" = jump ] || xdotool key "${step%%:*}"
  settled
  shot "undo-jump-${step%%:*}.png"
  line=$(count_line)
  grep -q "${step#*:}" <<<"$line" || fail "after ${step%%:*} the counting line reads: $(tr '\n' ' ' <<<"$line")"
done
# Closed and opened again: the pointer leaves the list for the arrow.
xdotool key Escape
settled
click_arrow_beside icon_undo 1 "$X" "$((Y + 22))" "$WIDTH" 50
settled
# The jump and the click in one go: the pointer's only motion is the jump itself.
xdotool mousemove "$rx" "$ry" click 1
settled
shot undo-jump-after.png
# The Redo list holds the steps undone (the pending list folds the three formats into one): End
# chooses them all and its line counts two.
click_arrow_beside icon_redo 1 "$X" "$((Y + 22))" "$WIDTH" 50
settled
xdotool key End
settled
shot undo-jump-redo.png
redo=$(screen_lines "$((bx - 22))" "$((ry + rh / 2 + 2))" 200 "$((rh + 12))")
xdotool key Escape
settled
grep -q 'Redo 2 actions' <<<"$redo" || fail "the Redo list does not hold two undone steps: $(tr '\n' ' ' <<<"$redo")"

xdotool windowfocus --sync "$main" key alt+o
settled
choose_word '^Show' "$X" "$((Y + 20))" 300 200
dialog=$(wait_window '^Pending Operations$') || fail "Operations > Show opened no pending list"
xdotool windowmove --sync "$dialog" 0 0 windowsize --sync "$dialog" 1020 760
settled
pending=$(screen_lines 0 0 1020 760)
xdotool windowfocus --sync "$dialog" key Return
gone 'Pending Operations' || fail "the \"Pending Operations\" window stayed open"
grep -q 'Operation 1 of 1' <<<"$pending" || fail "a click on the second row did not undo two of three steps: $pending"
kill "$pid"
wait "$pid" 2>/dev/null || true
[ "$(sha256sum <"$image")" = "$before" ] || fail "the image changed though nothing was committed"
echo "three steps queued, the second row of the Undo list clicked at once after a jump: two undone, one left"
