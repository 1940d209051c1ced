#!/usr/bin/env bash
# The check command as a person uses it: a disk image with a FAT32 partition whose free-cluster
# count was made wrong; the partition's row chosen with the mouse, Check from its context menu, OK
# in the check dialog, and the tool console shows the checker's report of the wrong count (read off
# the screen with tesseract). The read-only check leaves the image byte for byte as it was, and the
# copy of the partition the checker read is gone afterwards. Then the repair: "Fix the found
# errors" set, the checker's two questions (correct the count, write the changes) answered by
# typing; afterwards the partition checks clean and every byte outside it is as it was.
set -euo pipefail
program=$1
here=$(dirname "$0")
# shellcheck source=program_test_env.sh
. "$here/program_test_env.sh"
# The copy of the partition lands in the test's own folder.
export TMPDIR=$work/tmp
mkdir -p "$TMPDIR"

image=$work/check.img
truncate -s 80M "$image"
printf 'label: dos\nstart=2048, type=c\n' | sfdisk -q --no-reread --no-tell-kernel "$image"
mkfs.fat -F 32 -n DELTA --offset 2048 "$image" 80896 >/dev/null
# The free-cluster count of the information sector (the partition's sector 1) says 12.
printf '\x0c\x00\x00\x00' | dd of="$image" bs=1 seek=$(((2048 + 1) * 512 + 488)) conv=notrunc status=none
before=$(sha256sum <"$image")
preset_settings $'[MAIN]\nViewMode=1\n\n[PartitionList]\nViewStyle=DETAILS\n'
export TABULON_DISKS=$image

click_any_case=1

start_main 1010 720
LX=$((X + 229)) LY=$((Y + 90)) LW=$((WIDTH - 239)) LH=$((HEIGHT - 270))

click_word '^FAT32' 1 "$LX" "$LY" "$LW" "$LH"
click_word '^FAT32' 3 "$LX" "$LY" "$LW" "$LH"
shot check-context-menu.png
# shellcheck disable=SC2046  # near gives the menu's region as four words
choose_word '^Chec' $(near)
dialog=$(wait_window '^Check for Errors$') || fail "no check dialog"
shot check-dialog.png
xdotool windowfocus --sync "$dialog" key Return
console=$(wait_window '^Check Partition$') || { shot check-no-console.png; fail "no tool console"; }
xdotool windowmove --sync "$console" 0 0 windowsize --sync "$console" 900 600
settled
eval "$(xdotool getwindowgeometry --shell "$console")"
report=""
# The console's text read once into $report; true when it holds the pattern (in any case).
console_reads() { report=$(screen_lines "$X" "$Y" "$WIDTH" "$HEIGHT" | tr '\n' ' '); grep -qi -- "$1" <<<"$report"; }
poll console_reads 'summary wrong' || true
shot check-console.png
grep -qi 'summary wrong' <<<"$report" || fail "the console shows no report of the wrong count: $report"
grep -qi 'Leaving filesystem unchanged' <<<"$report" || fail "the checker did not run read-only: $report"

xdotool windowfocus --sync "$console" key Escape
gone 'Check Partition' || fail "the console stayed open"
[ "$(sha256sum <"$image")" = "$before" ] || fail "a read-only check changed the image"
[ -z "$(ls -A "$TMPDIR")" ] || fail "the partition's copy stayed behind: $(ls -A "$TMPDIR")"

# Waits until the console's text holds the pattern; the text read is in $report.
console_shows() {  # pattern name
  poll console_reads "$1" && return 0
  shot "check-missing-$2.png"
  fail "the console never showed \"$1\": $report"
}
outside() { { head -c $((2048 * 512)) "$image"; tail -c +$((163840 * 512 + 1)) "$image"; } | sha256sum; }
outside_before=$(outside)

eval "$(xdotool getwindowgeometry --shell "$main")"
click_word '^FAT32' 1 "$LX" "$LY" "$LW" "$LH"
click_word '^FAT32' 3 "$LX" "$LY" "$LW" "$LH"
# shellcheck disable=SC2046  # near gives the menu's region as four words
choose_word '^Chec' $(near)
dialog=$(wait_window '^Check for Errors$') || fail "no check dialog"
xdotool windowfocus --sync "$dialog" key alt+f
settled
shot check-dialog-fix.png
xdotool key Return
console=$(wait_window '^Check Partition$') || { shot check-no-repair-console.png; fail "no tool console"; }
xdotool windowmove --sync "$console" 0 0 windowsize --sync "$console" 900 600
settled
eval "$(xdotool getwindowgeometry --shell "$console")"
xdotool windowfocus --sync "$console"
console_shows "Don.t correct" question
xdotool type 1
xdotool key Return
console_shows "Leave filesystem unchanged" write
xdotool type 1
xdotool key Return
console_shows "1 files" end
shot check-repair-console.png
xdotool windowfocus --sync "$console" key Escape
gone 'Check Partition' || fail "the repair's console stayed open"
kill "$pid"
wait "$pid" 2>/dev/null || true
pid=

[ "$(outside)" = "$outside_before" ] || fail "the repair changed bytes outside the partition"
dd if="$image" of="$work/part.img" bs=1M iflag=skip_bytes skip=$((2048 * 512)) status=none
fsck.fat -n "$work/part.img" >"$work/after.txt" 2>&1 || fail "the partition is not clean after the repair: $(cat "$work/after.txt")"
[ -z "$(ls -A "$TMPDIR")" ] || fail "the partition's copy stayed behind: $(ls -A "$TMPDIR")"
echo "the checker's report was shown, the read-only check left the image as it was, the repair fixed the partition only; pictures in $shots"
