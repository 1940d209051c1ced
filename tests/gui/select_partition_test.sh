#!/usr/bin/env bash
# A partition chosen with the mouse, as a person would: the program starts on demo disks with the
# partition list in its detail style, the row of a partition is found on the screen by its text
# and clicked (the first place the word shows, which is the list above the graph), and the status
# line then describes that partition. Texts on the screen are read
# with tesseract. Pictures go to $TABULON_BINARY_DIR/screenshots/TEST.
set -euo pipefail
program=$1 demo_disks=$2
# shellcheck source=program_test_env.sh
. "$(dirname "$0")/program_test_env.sh"
export TABULON_SETTINGS=$work/tabulon.ini
printf '[MAIN]\nViewMode=1\n\n[PartitionList]\nViewStyle=DETAILS\n' >"$TABULON_SETTINGS"
TABULON_DISKS=$("$demo_disks" "$work/demo")
export TABULON_DISKS

# Words of a picture region with their boxes (tesseract's TSV), the region read three times larger.
words() {  # png x y w h
  convert "$1" -crop "$4x$5+$2+$3" +repage -resize 300% "$work/ocr.png"
  tesseract "$work/ocr.png" - tsv 2>/dev/null | awk -F'\t' -v x="$2" -v y="$3" \
    'NR > 1 && $12 != "" { printf "%s %d %d\n", $12, x + ($7 + $9 / 2) / 3, y + ($8 + $10 / 2) / 3 }'
}
status_text() {  # png
  convert "$1" -crop "$((WIDTH * 3 / 4))x22+$X+$((Y + HEIGHT - 24))" +repage -resize 300% "$work/status.png"
  tesseract "$work/status.png" - 2>/dev/null | tr '\n' ' '
}

# The window made large, as a person would, so the list shows every row of the first disk above
# the tool bars and the graph.
start_main 1000 700
shot partition-list.png

# Each demo partition's row, found by the word the list shows for it, names its file system in the
# status line once clicked.
for pair in "Linux:Swap" "Unallocated:Unallocated"; do
  word=${pair%%:*} expected=${pair#*:}
  spot=$(words "$shots/partition-list.png" "$X" "$Y" "$WIDTH" "$HEIGHT" | awk -v w="$word" '$1 == w { print $2, $3; exit }')
  [ -n "$spot" ] || fail "no row showing \"$word\" in the partition list"
  read -r cx cy <<<"$spot"
  xdotool mousemove --sync "$cx" "$cy" click 1
  settled
  shot "clicked-$word.png"
  text=$(status_text "$shots/clicked-$word.png")
  grep -qi -- "$expected" <<<"$text" || fail "after a click on \"$word\" the status line reads \"$text\", without \"$expected\""
  grep -qi -- "Total size" <<<"$text" || fail "the status line \"$text\" gives no size"
  echo "clicked $word: $text"
done
echo "each clicked partition is named in the status line; pictures in $shots"
