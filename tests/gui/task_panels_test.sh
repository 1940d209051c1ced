#!/usr/bin/env bash
# The explorer bar's task panels as a person uses them. The program starts in manual mode on demo
# disks; a partition row is clicked, the closed "Operations" panel is opened by a click on its
# header, and a click on its "Resize" link opens the resize dialog for that partition. A second
# click on the header closes the panel again (its links leave the screen). Texts on the screen are
# read with tesseract. Pictures go to $TABULON_BINARY_DIR/screenshots/TEST.
set -euo pipefail
program=$1 demo_disks=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/program_test_env.sh"
preset_settings $'[MAIN]\nViewMode=1\n\n[PartitionList]\nViewStyle=DETAILS\n'
TABULON_DISKS=$("$demo_disks" "$work/demo")
export TABULON_DISKS

# Words of a picture region with their centres (tesseract's TSV), the region read three times larger
# and in grey levels stretched over the whole range (blue links on light blue read as dark on white).
words() {  # png x y w h
  convert "$1" -crop "$4x$5+$2+$3" +repage -resize 300% -colorspace Gray -normalize "$work/ocr.png"
  tesseract "$work/ocr.png" - tsv 2>/dev/null | awk -F'\t' -v x="$2" -v y="$3" \
    'NR > 1 && $12 != "" { printf "%s %d %d\n", $12, x + ($7 + $9 / 2) / 3, y + ($8 + $10 / 2) / 3 }'
}
# The centre of the first word matching the pattern in a region of a new picture of the screen.
find_word() {  # picture pattern x y w h
  shot "$1"
  words "$shots/$1" "$3" "$4" "$5" "$6" | awk -v p="$2" '$1 ~ p { print $2, $3; exit }'
}

start_main 1000 700
# The explorer bar's panels: the column left of the list, below the menu and tool bars, inside the
# bar's blue margin.
EX=$((X + 14)) EY=$((Y + 88)) EW=210 EH=$((HEIGHT - 120))

spot=$(find_word tasks-start.png '^Linux$' "$((X + 229))" "$((Y + 80))" "$((WIDTH - 229))" "$((HEIGHT / 2))")
[ -n "$spot" ] || fail "no row showing \"Linux\" in the partition list"
read -r cx cy <<<"$spot"
point "$cx" "$cy" click 1
settled

header=$(find_word tasks-closed.png '^Operations$' "$EX" "$EY" "$EW" "$EH")
[ -n "$header" ] || fail "no Operations panel in the explorer bar"
read -r hx hy <<<"$header"
link=$(words "$shots/tasks-closed.png" "$EX" "$EY" "$EW" "$EH" | awk '$1 ~ /^Resize$/ { print; exit }')
[ -z "$link" ] || fail "the closed Operations panel shows its Resize link"
point "$hx" "$hy" click 1
settled
link=$(find_word tasks-open.png '^Resize$' "$EX" "$EY" "$EW" "$EH")
[ -n "$link" ] || fail "the opened Operations panel shows no Resize link"
read -r lx ly <<<"$link"
point "$lx" "$ly" click 1
dialog=$(wait_window '^Resize Partition$') || { shot tasks-no-dialog.png; fail "the Resize link opened no resize dialog"; }
settled
shot tasks-dialog.png
xdotool windowfocus --sync "$dialog" key Escape
gone 'Resize Partition' || fail "Escape left the resize dialog open"

# The header again: the panel closes and its links leave the screen.
point "$hx" "$hy" click 1
settled
shot tasks-closed-again.png
link=$(words "$shots/tasks-closed-again.png" "$EX" "$EY" "$EW" "$EH" | awk '$1 ~ /^Resize$/ { print; exit }')
[ -z "$link" ] || fail "the Operations panel closed by its header still shows its Resize link"
echo "a click on the Resize task opened its dialog; pictures in $shots"
