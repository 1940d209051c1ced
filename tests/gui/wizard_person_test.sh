#!/usr/bin/env bash
# The wizards as a person clicks them: every click is xdotool's own (a press and a release a few
# milliseconds apart). On two disks (a FAT32 volume with free space behind it on disk 1, a logical
# FAT16 volume on disk 2), one case a row:
# - disk: Create Partition, "Free space of the existing partitions", Next, Disk 2 clicked once in
#   the disk list: Next is enabled and leads on to the partitions that may give room;
# - escape: Create Partition on unallocated space up to the file-system page, its drop-down opened by
#   a click on its field, Escape: the list closes and the wizard stays; a second Escape closes it;
# - back: Create Partition on unallocated space forward to the label page, then Back page by page:
#   every page seen on the way comes back, in reverse, none skipped.
# Pages are told by their titles, read with tesseract. Pictures go to
# $TABULON_BINARY_DIR/screenshots/TEST.
set -euo pipefail
program=$1
here=$(dirname "$0")
# shellcheck source=program_test_env.sh
. "$here/program_test_env.sh"
export MTOOLS_SKIP_CHECK=1

C=16065
disk1=$work/one.img disk2=$work/two.img
truncate -s 64M "$disk1"
truncate -s $((8 * C * 512)) "$disk2"
printf 'label: dos\nstart=63, size=%d, type=c\n' $((5 * C - 63)) | sfdisk -q --no-reread --no-tell-kernel "$disk1"
printf 'label: dos\nstart=%d, size=%d, type=5\nstart=%d, size=%d, type=6\n' $C $((7 * C)) $((C + 63)) $((7 * C - 63)) |
  sfdisk -q --no-reread --no-tell-kernel "$disk2"
truncate -s $(((5 * C - 63) * 512)) "$work/p1"
mkfs.vfat -F 32 -s 1 -h 63 -n SRCFAT "$work/p1" >/dev/null
dd if="$work/p1" of="$disk1" bs=1M oflag=seek_bytes seek=$((63 * 512)) conv=notrunc,sparse status=none
truncate -s $(((7 * C - 63) * 512)) "$work/p2"
mkfs.vfat -F 16 -h 63 -n DONOR16 "$work/p2" >/dev/null
dd if="$work/p2" of="$disk2" bs=1M oflag=seek_bytes seek=$(((C + 63) * 512)) conv=notrunc,sparse status=none
rm -f "$work/p1" "$work/p2"
preset_settings $'[MAIN]\nViewMode=1\n\n[PartitionList]\nViewStyle=DETAILS\n'
export TABULON_DISKS=$disk1:$disk2

title=Create\ Partition\ Wizard
"$program" & pid=$!
main=$(wait_window '^Kestrin Tabulon$') || fail "no main window"
xdotool windowmove --sync "$main" 0 0 windowsize --sync "$main" 1010 720
settled

# Wizards > Create Partition (the menu's first command), clicked.
open_wizard() {
  xdotool windowfocus --sync "$main" key alt+z
  settled
  choose_word '^Create' 180 20 200 80
  wizard=$(wait_window "^$title\$") || { shot wizard-person-none.png; fail "no wizard"; }
  xdotool windowfocus --sync "$wizard"
  settled
  eval "$(xdotool getwindowgeometry --shell "$wizard")"
}
# The page's title, as the reader sees it.
page() { screen_lines "$X" "$Y" "$WIDTH" 30 | head -1; }
# A click on the wizard's Next or Back button (the second and first of the three at the bottom
# right), then a moment for the page.
press() {  # next|back
  local x=$((X + 255))
  [ "$1" = next ] && x=$((X + 325))
  point "$x" "$((Y + HEIGHT - 16))" click 1
  settled
}
is_open() { xdotool search --onlyvisible --name "^$title\$" >/dev/null 2>&1; }
# Escape until the wizard is gone (a case that failed may leave it open).
close_wizard() {
  for _ in 1 2 3; do
    is_open || return 0
    xdotool windowfocus --sync "$wizard" key Escape 2>/dev/null || true
    settled
  done
  is_open && fail "the wizard does not close"
  return 0
}
# From the method page on unallocated space, Next until the page whose title matches, each title
# seen kept in $seen; with $pictures set, a picture of each page (NAME-N.png, N counted from 1).
forward_to() {  # pattern
  seen=("$(page)")
  for _ in $(seq 8); do
    [ -n "${pictures:-}" ] && shot "$pictures-${#seen[@]}.png"
    [[ ${seen[-1]} =~ $1 ]] && return 0
    press next
    seen+=("$(page)")
  done
  shot wizard-person-forward.png
  fail "no page \"$1\" (seen: ${seen[*]})"
}

case_disk() {
  click_word '^existing' 1 "$X" "$Y" "$WIDTH" "$HEIGHT"
  press next
  [[ $(page) == *Hard\ Disk* ]] || { shot wizard-person-disk-page.png; fail "disk: not on the disk page: $(page)"; }
  # Disk 2's row: the second of the list's rows (20 pixels apart), below the first one's name.
  find_word '^Disk' "$X" "$((Y + 110))" 120 24
  point "$cx" "$((cy + 20))" click 1
  settled
  shot wizard-person-disk.png
  press next
  [[ $(page) == *Select\ Partitions* ]] ||
    { shot wizard-person-disk-stuck.png; fail "disk: a click on Disk 2 did not lead on (page: $(page))"; }
}
case_escape() {
  forward_to 'File System'
  # The field shows the chosen file system's name; a click on it opens the list.
  click_word '^(FAT|Ext|NTFS|Linux|Reiser)' 1 "$X" "$((Y + 80))" 200 60
  shot wizard-person-drop-down.png
  xdotool key Escape
  settled
  is_open || fail "escape: Escape on the open drop-down closed the wizard"
  shot wizard-person-escaped.png
  [[ $(page) == *File\ System* ]] || fail "escape: the wizard left the page (page: $(page))"
  xdotool key Escape
  settled
  is_open && fail "escape: Escape with no list open left the wizard open"
  return 0
}
case_back() {
  pictures=wizard-person-page forward_to 'Label'
  local i back
  for ((i = ${#seen[@]} - 2; i >= 0; i--)); do
    press back
    back=$(page)
    [ "$back" = "${seen[$i]}" ] || { shot wizard-person-back.png; fail "back: Back came to \"$back\", not \"${seen[$i]}\" (forward: ${seen[*]})"; }
  done
}

for c in disk escape back; do
  echo "-- $c"
  open_wizard
  "case_$c"
  close_wizard
done
echo "a click on a disk leads on, Escape closes an open drop-down alone, Back returns page by page"
