#!/usr/bin/env bash
# The start-up password comes before the disks. With a password set and a move left cut short by a
# killed commit: while the question is open the image is as the kill left it, the move's record is
# still there and no window shows the disks; a wrong password ends the program (status 1) with the
# image and the record as they were; the right one starts the engine, which takes the move back:
# the partition's bytes are whole at its old place and the record is gone.
set -euo pipefail
program=$1 leave_move_cut_short=$2
here=$(dirname "$0")
# shellcheck source=program_test_env.sh
. "$here/program_test_env.sh"
# shellcheck source=password_person.sh
. "$here/password_person.sh"

# One partition of three cylinders at the first cylinder, filled with random bytes; the move takes
# it one cylinder later, over its own place.
cylinder=$((255 * 63)) size=$((3 * 255 * 63))
image=$work/disk.img
truncate -s 64M "$image"
printf 'label: dos\nstart=%d, size=%d, type=83\n' "$cylinder" "$size" | sfdisk -q "$image"
dd if=/dev/urandom of="$image" bs=512 seek="$cylinder" count="$size" conv=notrunc status=none
dd if="$image" of="$work/partition" bs=512 skip="$cylinder" count="$size" status=none
export TABULON_DISKS=$image
preset_settings $'[MAIN]\r\nViewMode=0\r\n\r\n'
records=$HOME/.foxrc/Kestrin/Tabulon.moves
record_count() { find "$records" -type f 2>/dev/null | wc -l; }

# The password set while nothing is cut short.
"$program" & pid=$!
main=$(wait_window '^Kestrin Tabulon$') || fail "no main window"
set_password "$main" "" "Right One" "Right One"
exit_through_menu "$main" "$pid"

"$leave_move_cut_short" "$image" || fail "no move was left cut short"
cp "$image" "$work/cut.img"
(($(record_count) > 0)) || fail "the cut move left no record in $records"
cmp -s "$image" "$work/cut.img"

# While the question is open: nothing written, the record there, no window of the disks.
asked_and_unchanged() {  # what
  local ask
  ask=$(wait_window '^Enter Password$') || fail "no password question at the start ($1)"
  settled
  shot "password-before-disks-$1.png"
  cmp -s "$image" "$work/cut.img" || fail "the disk was written while the password question was open ($1)"
  (($(record_count) > 0)) || fail "the move's record went while the password question was open ($1)"
  ! xdotool search --onlyvisible --name '^Kestrin Tabulon$' >/dev/null 2>&1 ||
    fail "the main window shows the disks behind the password question ($1)"
  xdotool windowfocus --sync "$ask"
  settled
}

# A wrong password: the program ends, and the disk and the record are as they were.
"$program" & pid=$!
asked_and_unchanged wrong
xdotool type --delay 30 "Wrong One"
xdotool key Return
error_box "incorect" password-before-disks-refused.png
ended_with 1 "$pid" "a wrong password"
cmp -s "$image" "$work/cut.img" || fail "the disk was written after a wrong password"
(($(record_count) > 0)) || fail "the move's record went after a wrong password"

# The right password: the start takes the move back. Any box the start shows is answered with OK.
"$program" & pid=$!
asked_and_unchanged right
xdotool type --delay 30 "Right One"
xdotool key Return
main=""
end=$((SECONDS + 60))
while ((SECONDS < end)) && [ -z "$main" ]; do
  main=$(xdotool search --onlyvisible --name '^Kestrin Tabulon$' 2>/dev/null | head -1) || true
  for box in $(xdotool search --onlyvisible --name '^(Information|Warning!|Error)$' 2>/dev/null); do
    shot password-before-disks-notice.png
    xdotool windowfocus --sync "$box" key Return 2>/dev/null || true
  done
  settled
done
[ -n "$main" ] || { shot password-before-disks-no-main.png; fail "no main window after the right password"; }
settled
(($(record_count) == 0)) || fail "the move's record stayed after the right password: $(find "$records" -type f)"
sfdisk -d "$image" | grep -q "start= *$cylinder, size= *$size" || fail "the table does not name the old place: $(sfdisk -d "$image")"
cmp -s <(dd if="$image" bs=512 skip="$cylinder" count="$size" status=none) "$work/partition" ||
  fail "the partition is not whole at its old place after the right password"
exit_through_menu "$main" "$pid"
echo "nothing of the disk was touched before the password was accepted; the right one took the move back"
