#!/usr/bin/env bash
# Partition operations chosen as a person would, on a disk image with FAT16, FAT32, NTFS, ext2,
# swap and free space, primary and logical: partitions chosen with the mouse and the keyboard,
# commands from the Disk menu, a row's context menu, the disk map's context menu and the keys;
# hide and set active through their confirmation; undo and redo from the menu, the keys and the
# tool bar; then a commit. The image is judged afterwards: sfdisk for the types and the active
# flag, blkid for the labels, each file system's checker, and every partition's sectors unchanged.
# Texts on the screen are found with tesseract; pictures go to $TABULON_BINARY_DIR/screenshots/TEST.
set -euo pipefail
program=$1
changed_labels=()
here=$(dirname "$0")
# shellcheck source=program_test_env.sh
. "$here/program_test_env.sh"
# shellcheck source=operations_image.sh
. "$here/operations_image.sh"

operations_image "$work"
image=$work/ops.img
sums_before=$(partition_sums "$image")
preset_settings $'[MAIN]\nViewMode=1\n\n[PartitionList]\nViewStyle=DETAILS\n'
export TABULON_DISKS=$image

# Answers a confirmation box with OK (its default button) and checks that it closed.
confirm() {  # title
  local box
  box=$(wait_window "^$1\$") || fail "no \"$1\" confirmation"
  shot "confirm-${1// /-}.png"
  xdotool windowfocus --sync "$box" key Return
  gone "$1" || fail "the \"$1\" box stayed open"
}
# ALPHA's row (at ay, where it was clicked) says hidden or not, as expected after an undo or redo.
alpha_hidden() {  # yes|no what
  local line="" try=0
  poll alpha_reads "$1" && return 0
  shot "alpha-$2.png"
  fail "after $2 ALPHA's row reads \"$line\" (hidden expected: $1)"
}
# ALPHA's row read once (at two scales in turn: each misreads words the other reads).
alpha_reads() {  # yes|no
  try=$((try + 1))
  line=$(screen_words "$LX" "$((ay - 10))" 420 20 $((2 + try % 2)) | awk '{ printf "%s ", $1 }')
  if [ "$1" = yes ]; then grep -q 'Hid' <<<"$line"; else [ -n "$line" ] && ! grep -q 'Hid' <<<"$line"; fi
}

start_main 1010 720
# The partition list: right of the explorer column, under the tool bars, above the disk map; the
# map and its legend take the window's bottom 160 pixels above the status line.
LX=$((X + 229)) LY=$((Y + 90)) LW=$((WIDTH - 239)) LH=$((HEIGHT - 270))
MX=$((X + 229)) MY=$((Y + HEIGHT - 150)) MW=$((WIDTH - 239)) MH=80
shot operations-start.png

# 1. BRAVO (FAT32) chosen with the mouse; its row's context menu: Advanced > Hide, confirmed.
click_word 'BRAVO' 1 "$LX" "$LY" "$LW" "$LH"
click_word 'BRAVO' 3 "$LX" "$LY" "$LW" "$LH"
shot row-context-menu.png
click_word 'Advanced' 0 $(near)
choose_word '^.?Hide' $(cascade)
confirm 'Hide Partition'

# 2. CHARLIE (NTFS) chosen with the keyboard (the list's first row is ALPHA); Disk > Advanced >
# Set Active, confirmed.
xdotool windowfocus --sync "$main"
click_word 'ALPHA' 1 "$LX" "$LY" "$LW" "$LH"
ay=$cy
xdotool key Home Down Down
settled
xdotool key alt+d
settled
shot disk-menu.png
click_word 'Advanced' 0 "$X" "$((Y + 20))" 300 420
choose_word '^.?Set' $(cascade)
confirm 'Set Active Partition'

# 3. ALPHA (FAT16) through the disk map's context menu (its cell is the map's first "AL..." word,
# the label cut to fit).
click_word 'AL' 3 "$MX" "$MY" "$MW" "$MH"
shot map-context-menu.png
click_word 'Advanced' 0 $(near)
choose_word '^.?Hide' $(cascade)
confirm 'Hide Partition'
alpha_hidden yes "the map's hide"

# 4. Undo and redo of that last step: Operations > Undo, Ctrl+Y, Ctrl+Z, the tool bar's Redo and Undo.
xdotool windowfocus --sync "$main" key alt+o
settled
shot operations-menu.png
# Its first entry, with the keyboard (the reader takes the icon before it for a letter at times).
xdotool key Down Return
alpha_hidden no "Operations > Undo"
xdotool windowfocus --sync "$main" key ctrl+y
alpha_hidden yes "Ctrl+Y"
xdotool windowfocus --sync "$main" key ctrl+z
alpha_hidden no "Ctrl+Z"
# The tool bars' strip under the menu bar; their buttons show pictures without labels.
click_picture icon_redo 1 "$X" "$((Y + 22))" "$WIDTH" 50
alpha_hidden yes "the tool bar's Redo"
click_picture icon_undo 1 "$X" "$((Y + 22))" "$WIDTH" 50
alpha_hidden no "the tool bar's Undo"

# 5. A key whose command does not apply here says why in the status line: Insert on a partition.
click_word 'delta' 1 "$LX" "$LY" "$LW" "$LH"
xdotool key Insert
settled
status=$(screen_lines "$X" "$((Y + HEIGHT - 24))" "$((WIDTH * 3 / 4))" 24 | tr '\n' ' ')
grep -qi 'not available' <<<"$status" || { shot insert-key.png; fail "after Insert on a partition the status line reads \"$status\""; }

# Shift+F10 opens the chosen row's context menu from the keyboard, at the row.
dy=$cy
xdotool key shift+F10
settled
menu=$(screen_words "$LX" "$((dy - 15))" 400 260 3 | awk '{ printf "%s ", $1 }')
grep -q 'Advanced' <<<"$menu" || { shot shift-f10.png; fail "Shift+F10 on delta opened no menu with Advanced (read: $menu)"; }
# A click outside the menu closes it.
point "$((LX + LW - 40))" "$((LY + LH - 40))" click 1
settled

# 6. Dialogs opened by their keys, one case a row: key | partition clicked first | dialog title |
# text typed into its first field | the partition and the label it must have after the commit.
cases=(
  "F2|delta|Partition Label|echo|5"
)
for case in "${cases[@]}"; do
  IFS='|' read -r key item title typed number <<<"$case"
  click_word "$item" 1 "$LX" "$LY" "$LW" "$LH"
  xdotool key "$key"
  dialog=$(wait_window "^$title\$") || { shot "no-$key.png"; fail "$key on $item opened no \"$title\""; }
  # The field shows the label it changes: clicked there, emptied and typed into.
  eval "$(xdotool getwindowgeometry --shell "$dialog" | sed 's/^/D/')"
  click_word "$item" 1 "$DX" "$DY" "$DWIDTH" "$DHEIGHT"
  xdotool key End
  for _ in $(seq 16); do xdotool key BackSpace; done
  xdotool type "$typed"
  settled
  shot "dialog-$key.png"
  xdotool key Return
  gone "$title" || fail "the \"$title\" dialog stayed open"
  changed_labels+=("$number:$typed")
done

# 7. Commit from the Operations menu; the commit window comes and goes.
xdotool windowfocus --sync "$main" key alt+o
settled
# Commit is the menu's last entry.
xdotool key Up Return
table_written() { sfdisk -d "$image" 2>/dev/null | grep -q "${image}2 .*type=1c"; }
wait_limit=300 wait_until "the commit to write the partition table" table_written
# The table is written before the commit window closes; the Disk menu answers only once it has.
wait_limit=300 wait_until "the commit window to close" main_alone
settled
shot after-commit.png

# 8. Disk > Exit; nothing is pending, so nothing is asked.
xdotool windowfocus --sync "$main" key alt+d
settled
choose_word '^Exit' "$X" "$((Y + 20))" 300 420
ended "$pid"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "exit status $status"

# The judges: the types and the active flag as chosen, labels, checkers, every sector kept.
table=$(sfdisk -d "$image")
expect() {  # partition-number sfdisk-fields
  grep -qE "^${image}$1 : start= *[0-9]+, size= *[0-9]+, $2\$" <<<"$table" || fail "partition $1 is not \"$2\": $table"
}
expect 1 'type=6'
expect 2 'type=1c'
expect 3 'type=7, bootable'
expect 5 'type=83'
expect 6 'type=82'
for pair in 1:ALPHA 2:BRAVO 3:CHARLIE "${changed_labels[@]}"; do
  read -r start size <<<"$(ops_part "$image" "${pair%%:*}")"
  label=$(blkid -p -O $((start * 512)) -S $((size * 512)) -o value -s LABEL "$image" || true)
  [ "$label" = "${pair#*:}" ] || fail "partition ${pair%%:*} is labelled \"$label\", not ${pair#*:}"
done
judge_file_systems "$image" || fail "a file system's checker found faults"
# A relabelled partition's sectors change by its label only (its checker and files judged above).
unchanged() { grep -vE "^($(printf '%s|' "${changed_labels[@]%%:*}")x) "; }
[ "$(partition_sums "$image" | unchanged)" = "$(unchanged <<<"$sums_before")" ] || fail "a partition's sectors changed"
echo "hide, set active, undo and redo from menus, keys, context menus and the tool bar, then a commit: as chosen; pictures in $shots"
