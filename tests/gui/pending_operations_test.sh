#!/usr/bin/env bash
# The pending operations, the undo list and the operation console as a person uses them, on a disk
# image with FAT16, FAT32, NTFS, ext2, swap and free space: a partition created in the free space,
# ALPHA made smaller and BRAVO formatted; the pending list read from the screen
# (the steps in queue order); a fourth step queued; the Undo button's list read and its second
# row clicked, which undoes the last two steps; the list read
# again; a commit with the console open, its text saved through the console's Save; the image
# judged by sfdisk, blkid and each file system's checker.
set -euo pipefail
program=$1
here=$(dirname "$0")
# shellcheck source=program_test_env.sh
. "$here/program_test_env.sh"
# shellcheck source=operations_image.sh
. "$here/operations_image.sh"

operations_image "$work"
image=$work/ops.img
read -r _ alpha_size <<<"$(ops_part "$image" 1)"
preset_settings $'[MAIN]\nViewMode=1\n\n[PartitionList]\nViewStyle=DETAILS\n'
export TABULON_DISKS=$image
# The console's Save offers a file in the program's folder.
cd "$work"
start_main 1010 720
LX=$((X + 229)) LY=$((Y + 90)) LW=$((WIDTH - 239)) LH=$((HEIGHT - 270))
# The step names the report gives, in the order they show.
step_names() { grep -oE '(Creating|Resizing|Formatting|Changing volume|Changing) [a-z]+' || true; }
# Opens Operations > Show and reads the pending list, its window made large enough for four entries,
# once it counts the steps there are (COUNT) and the reader finds that many step names.
read_pending() {  # picture count [places]
  xdotool windowfocus --sync "$main" key alt+o
  settled
  choose_word '^Show' "$X" "$((Y + 20))" 300 200
  local dialog
  dialog=$(wait_window '^Pending Operations$') || fail "Operations > Show opened no pending list"
  xdotool windowmove --sync "$dialog" 0 0 windowsize --sync "$dialog" 1020 760
  wait_until "the pending list to count $2 operations and name $2 steps" pending_read "$2" "${3:-0}"
  shot "$1"
  xdotool windowfocus --sync "$dialog" key Return
  gone 'Pending Operations' || fail "the \"Pending Operations\" window stayed open"
}

# The list is read until it is whole: each step named and, where asked, as many places read (the
# text of a list still being drawn, or read while it redraws, lacks lines at its end). Only the
# part of the window that holds the four entries' text is read: the whole window took the reader
# a minute a time on a machine loaded three times past its cores.
pending_read() {  # count places
  screen_lines 0 50 520 640 >"$work/pending.txt"
  seen=$(tr '\n' ' ' <"$work/pending.txt")
  grep -q "Operation $1 of $1" "$work/pending.txt" && [ "$(step_names <"$work/pending.txt" | wc -l)" = "$1" ] &&
    [ "$(grep -cE 'sectors [0-9]+ to [0-9]+' "$work/pending.txt")" -ge "$2" ]
}

# 1. Create: the last free area (the row after the swap), Insert, the dialog's proposal taken.
click_word '^Unalloc' 0 "$LX" "$((LY + 150))" "$LW" 80
xdotool click 1 key Insert
dialog=$(wait_window '^Create Partition$') || fail "Insert opened no Create Partition"
xdotool windowfocus --sync "$dialog" key Return
gone 'Create Partition' || fail "the \"Create Partition\" window stayed open"

# 2. Resize: ALPHA made smaller with the tool bar's Resize, a size typed into its field.
click_word '^ALPHA' 1 "$LX" "$LY" "$LW" "$LH"
click_picture icon_operation_resize 1 "$X" "$((Y + 22))" "$WIDTH" 50
dialog=$(wait_window '^Resize Partition$') || fail "no Resize Partition"
eval "$(xdotool getwindowgeometry --shell "$dialog" | sed 's/^/D/')"
# The field right of the "Partition size:" caption.
click_word '^Partition' 0 "$DX" "$((DY + 150))" "$DWIDTH" "$((DHEIGHT - 150))"
xdotool windowfocus --sync "$dialog"
point "$((cx + 195))" "$cy" click 1 key End
for _ in $(seq 12); do xdotool key BackSpace; done
xdotool type '24 MB'
xdotool key Tab
settled
shot pending-resize.png
xdotool windowfocus --sync "$dialog" key Return
gone 'Resize Partition' || fail "the \"Resize Partition\" window stayed open"

# 3. Format: BRAVO with the tool bar's Format, its proposal taken.
click_word '^BRAVO' 1 "$LX" "$LY" "$LW" "$LH"
click_picture icon_operation_format 1 "$X" "$((Y + 22))" "$WIDTH" 50
dialog=$(wait_window '^Format Partition$') || fail "no Format Partition"
xdotool windowfocus --sync "$dialog" key Return
gone 'Format Partition' || fail "the \"Format Partition\" window stayed open"

# The pending list names the three steps in the order they were queued, each with its place.
read_pending pending-three.png 3 3
order=$(step_names <"$work/pending.txt" | tr '\n' '|')
[ "$order" = "Creating partition|Resizing partition|Formatting partition|" ] ||
  fail "the pending list reads the steps as \"$order\": $(cat "$work/pending.txt")"
grep -q 'Operation 3 of 3' "$work/pending.txt" || fail "the pending list counts no 3 operations: $(cat "$work/pending.txt")"
[ "$(grep -c 'Position' "$work/pending.txt")" -ge 3 ] || fail "the pending list gives no place of the results"

# 4. Undo's list: BRAVO formatted once more (a fourth step); the arrow beside Undo opens the step
# names, most recent first, and the line that counts the chosen ones (the highlighted top row
# reads badly, the rows below are checked). A click on the second row undoes the last two steps
# at once, which leaves the first two.
# (BRAVO is still the chosen row.)
click_picture icon_operation_format 1 "$X" "$((Y + 22))" "$WIDTH" 50
dialog=$(wait_window '^Format Partition$') || fail "no Format Partition"
xdotool windowfocus --sync "$dialog" key Return
gone 'Format Partition' || fail "the \"Format Partition\" window stayed open"
click_arrow_beside icon_undo 1 "$X" "$((Y + 22))" "$WIDTH" 50
# The list opens under the split button's left edge, left of its arrow.
list_region="$((bx - 14)) $((ay + 14)) 200 110"
# shellcheck disable=SC2086
wait_text 'formatting.*resizing partition.*creating partition.*Undo 1 action' $list_region
shot undo-list.png
# The second row: the lower of the two "formatting" rows (the reader may miss the highlighted
# first), the pointer moved onto it, then a click. The reader is shown the list's width alone: the
# partition list's heading beside it made it misread the rows.
spot=$(screen_words 0 "$((ay + 7))" 210 110 3 | awk '$1 ~ /ormatting/ { s = $2 " " $3 } END { print s }')
[ -n "$spot" ] || fail "no second \"formatting\" row in the undo list"
read -r rx ry <<<"$spot"
# A hand moves in steps: the first one into the list hands the pointer to it, the next ones choose.
point "$rx" "$((ry - 3))"
settled
point "$rx" "$ry"
# Pointing at the second row chooses two.
# shellcheck disable=SC2086
wait_text 'Undo 2 actions' $list_region
shot undo-list-two-chosen.png
xdotool click 1
# The undo list closes after the click.
# shellcheck disable=SC2086
wait_no_text 'Undo 2 actions' $list_region

read_pending pending-two.png 2 2
order=$(step_names <"$work/pending.txt" | tr '\n' '|')
[ "$order" = "Creating partition|Resizing partition|" ] || fail "after undoing a step the list reads \"$order\""
grep -q 'Operation 2 of 2' "$work/pending.txt" || fail "the pending list counts no 2 operations"
# Where the list says the new partition and the resized ALPHA will lie, in its order.
places=$(grep -oE 'sectors [0-9]+ to [0-9]+' "$work/pending.txt" | awk '{ print $2, $4 }')
[ "$(wc -l <<<"$places")" = 2 ] || fail "the pending list gives no two places: $(cat "$work/pending.txt")"

# 5. The console open (Operations > Operation Console), then Operations > Commit.
xdotool windowfocus --sync "$main" key alt+o
settled
choose_word '^Console' "$((X + 95))" "$((Y + 20))" 230 200
console=$(wait_window '^Operation Console$') || fail "no operation console"
xdotool windowmove --sync "$console" 520 300
xdotool windowfocus --sync "$main" key alt+o
settled
# Only the menu's last row: the task panels below the menu confuse the reader.
choose_word '^Commit' "$((X + 112))" "$((Y + 146))" 200 26
# The commit itself may take minutes on a loaded machine.
wait_limit=600 wait_text 'operations done' 520 300 500 400
shot console-after-commit.png
# Save by its key (Alt+S).
xdotool windowfocus --sync "$console" key alt+s
saver=$(wait_window '^Save Console Text$') || fail "Save opened no file dialog"
xdotool windowfocus --sync "$saver" key alt+o
gone 'Save Console Text' || fail "the \"Save Console Text\" window stayed open"
wait_file "the console's text saved in $work/console.txt" "$work/console.txt"
[ -s "$work/console.txt" ] || fail "the console's text was not saved"
cp "$work/console.txt" "$shots/pending-console.txt"
console_text=$(tr '\t' ' ' <"$work/console.txt")
[ "$(step_names <<<"$console_text" | tr '\n' '|')" = "Creating partition|Resizing partition|" ] ||
  fail "the console names the steps as: $console_text"
[ "$(grep -c 'Status: done' <<<"$console_text")" = 2 ] || fail "the console does not say both steps were done: $console_text"
grep -q '2 of 2 operations done' <<<"$console_text" || fail "the console's summary is missing: $console_text"

# 6. Disk > Exit.
xdotool windowfocus --sync "$main" key alt+d
settled
choose_word '^Exit' "$X" "$((Y + 20))" 300 420
ended "$pid"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "exit status $status"

# The judges: ALPHA is smaller, a new NTFS logical partition follows the swap, both where the
# pending list said; BRAVO keeps its files and label (its format was undone); every file system
# checks clean.
table=$(sfdisk -d "$image")
# Each result lies where the pending list said: the new partition (7) and ALPHA (1).
for pair in "7 $(sed -n 1p <<<"$places")" "1 $(sed -n 2p <<<"$places")"; do
  read -r n first last <<<"$pair"
  read -r start size <<<"$(ops_part "$image" "$n")"
  [ "$start $((start + size - 1))" = "$first $last" ] ||
    fail "partition $n lies at $start..$((start + size - 1)), the pending list said $first..$last: $table"
done
read -r start size <<<"$(ops_part "$image" 1)"
((size < alpha_size)) || fail "ALPHA is $size sectors, not smaller than its $alpha_size: $table"
grep -qE "^${image}7 : .*type=7\$" <<<"$table" || fail "no new NTFS partition 7: $table"
for pair in 2:BRAVO; do
  read -r start size <<<"$(ops_part "$image" "${pair%%:*}")"
  label=$(blkid -p -O $((start * 512)) -S $((size * 512)) -o value -s LABEL "$image" || true)
  [ "$label" = "${pair#*:}" ] || fail "partition ${pair%%:*} is labelled \"$label\", not ${pair#*:}"
done
judge_file_systems "$image" || fail "a file system's checker found faults"
read -r start size <<<"$(ops_part "$image" 7)"
dd if="$image" of="$work/p7" bs=1M iflag=skip_bytes,count_bytes skip=$((start * 512)) count=$((size * 512)) conv=sparse status=none
ntfsls "$work/p7" >/dev/null 2>&1 || fail "ntfsls fails on the new partition"
echo "three steps queued and listed in order, a fourth queued, the last two undone by a click in the Undo list, two committed with the console open and saved; pictures in $shots"
