#!/usr/bin/env bash
# Properties and the column chooser as a person uses them. The program starts on demo disks with
# the partition list in its detail style; the ext2 partition labelled linux is clicked and Enter
# opens its properties: the dialog is named after that partition and its File system page reads
# the label and the file system from the disk. Then the list's context menu opens "Choose Details",
# the "Type" column is unticked, and after a restart the settings and the list still hide it.
# Texts on the screen are read with tesseract. Pictures go to $TABULON_BINARY_DIR/screenshots/TEST.
set -euo pipefail
program=$1 demo_disks=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/program_test_env.sh"
preset_settings $'[MAIN]\nViewMode=1\n\n[PartitionList]\nViewStyle=DETAILS\n'
TABULON_DISKS=$("$demo_disks" "$work/demo")
export TABULON_DISKS

# Words of a picture region with their centres (tesseract's TSV), the region read three times larger.
words() {  # png x y w h
  convert "$1" -crop "$4x$5+$2+$3" +repage -resize 300% "$work/ocr.png"
  tesseract "$work/ocr.png" - tsv 2>/dev/null | awk -F'\t' -v x="$2" -v y="$3" \
    'NR > 1 && $12 != "" { printf "%s %d %d %d\n", $12, x + ($7 + $9 / 2) / 3, y + ($8 + $10 / 2) / 3, x + $7 / 3 }'
}
stop_program() {
  xdotool windowfocus --sync "$main" key alt+d
  settled
  # Exit is the Disk menu's last entry.
  xdotool key Up Return
  ended "$pid"
  wait "$pid" || fail "the program ended with status $?"
  pid=
}

start_main 1000 700
shot props-list.png
# The row's icon can be read as part of its label ("Gilinux"): a click on either chooses the row.
spot=$(words "$shots/props-list.png" "$X" "$Y" "$WIDTH" $((HEIGHT / 2)) | awk '$1 ~ /linux$/ { print $2, $3; exit }')
[ -n "$spot" ] || fail "no row showing the label linux in the partition list"
read -r cx cy <<<"$spot"
point "$cx" "$cy" click 1
settled
xdotool key Return
dialog=$(wait_window 'Properties$') || fail "Enter on the linux row opened no properties dialog"
name=$(xdotool getwindowname "$dialog")
[[ $name == "linux"*" Properties" ]] || fail "the properties dialog is named \"$name\", not after the linux partition"
xdotool windowmove --sync "$dialog" 0 0 || true
settled
eval "$(xdotool getwindowgeometry --shell --prefix D_ "$dialog")"
shot props-general.png
# The tree's second top-level entry is "File system": Down past General, Location and Signature.
tree=$(words "$shots/props-general.png" "$D_X" "$D_Y" "$D_WIDTH" "$D_HEIGHT" | awk '$1 == "File" { print $2, $3; exit }')
[ -n "$tree" ] || fail "the properties tree shows no File system entry"
read -r tx ty <<<"$tree"
point "$tx" "$ty" click 1
settled
shot props-filesystem.png
page=$(words "$shots/props-filesystem.png" "$D_X" "$D_Y" "$D_WIDTH" "$D_HEIGHT" | awk '{ printf "%s ", $1 }')
echo "File system page: $page"
grep -qw "linux" <<<"$page" || fail "the File system page does not show the volume label linux: $page"
grep -q "Ext2" <<<"$page" || fail "the File system page does not name Ext2: $page"
grep -q "Serial" <<<"$page" || fail "the File system page has no serial number row: $page"
# OK sits in the bottom right corner of the dialog (the reader does not take its underlined K).
okx=$((D_X + D_WIDTH - 41)) oky=$((D_Y + D_HEIGHT - 22))
point "$okx" "$oky" click 1
poll no_window 'Properties$' || fail "OK did not close the properties dialog"

# The column chooser: a right click on empty space of the list, then "Choose Details".
shot cols-before.png
before=$(words "$shots/cols-before.png" "$X" "$Y" "$WIDTH" $((HEIGHT / 2)))
header=$(awk '$1 == "Type" { print $2, $3; exit }' <<<"$before")
[ -n "$header" ] || fail "the list shows no Type column to begin with"
grep -q "Ext2" <<<"$before" || fail "the Type column does not show Ext2 to begin with"
read -r hx hy <<<"$header"
# Below the last row of the list.
point $((X + WIDTH - 60)) $((Y + 420)) click 3
settled
shot cols-menu.png
entry=$(words "$shots/cols-menu.png" 0 0 1024 768 | awk '$1 == "Choose" { print $2, $3; exit }')
[ -n "$entry" ] || fail "the list's context menu offers no Choose Details"
read -r ex ey <<<"$entry"
point "$ex" "$ey" click 1
chooser=$(wait_window '^Choose Details$') || fail "Choose Details opened no dialog"
xdotool windowmove --sync "$chooser" 0 0 || true
settled
eval "$(xdotool getwindowgeometry --shell --prefix C_ "$chooser")"
shot cols-chooser.png
row=$(words "$shots/cols-chooser.png" "$C_X" "$C_Y" "$C_WIDTH" "$C_HEIGHT" | awk '$1 == "Type" { print $2, $3, $4; exit }')
[ -n "$row" ] || fail "the chooser lists no Type row"
read -r rx ry rleft <<<"$row"
# The check box sits left of the row's text.
point $((rleft - 14)) "$ry" click 1
settled
shot cols-unticked.png
eval "$(xdotool getwindowgeometry --shell --prefix C_ "$chooser")"
# OK is the left one of the two buttons in the bottom right corner (the reader misses its underline).
point $((C_X + C_WIDTH - 96)) $((C_Y + C_HEIGHT - 26)) click 1
gone 'Choose Details' || fail "OK did not close the chooser"
stop_program
grep -q '^ColVis=' "$settings" || fail "the settings keep no shown columns: $(cat "$settings")"
grep -Eq '^ColVis=(.*,)?TYPE,' "$settings" && fail "the settings still show the Type column: $(grep '^ColVis=' "$settings")"
start_main 1000 700
shot cols-after-restart.png
after=$(words "$shots/cols-after-restart.png" "$X" "$Y" "$WIDTH" $((HEIGHT / 2)) | awk '{ printf "%s ", $1 }')
grep -q "Ext2" <<<"$after" && fail "after a restart the list still shows the Type column (Ext2): $after"
grep -q "DATA" <<<"$after" || fail "after a restart the list does not show its rows: $after"
stop_program
echo "properties of the linux partition and the hidden Type column checked; pictures in $shots"
