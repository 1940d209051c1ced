#!/usr/bin/env bash
# A partition chosen with the mouse, as a person would: the program starts on demo disks with the
# partition list in its detail style, the row of a partition is found on the screen by its text
# and clicked (the first place the word shows, which is the list above the graph), and the status
# line then describes that partition. Texts on the screen are read
# with tesseract. Pictures go to $TABULON_BINARY_DIR/screenshots.
set -euo pipefail
program=$1 demo_disks=$2
shots=$TABULON_BINARY_DIR/screenshots
mkdir -p "$shots"
work=$(mktemp -d)
trap 'kill "${pid:-}" 2>/dev/null || true; rm -rf "$work"' EXIT
export HOME=$work/home ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0} TABULON_SETTINGS=$work/tabulon.ini
# One thread for the reader: its parallel loops crawl when the other tests hold the cores.
export OMP_THREAD_LIMIT=1
printf '[MAIN]\nViewMode=1\n\n[PartitionList]\nViewStyle=DETAILS\n' >"$TABULON_SETTINGS"
TABULON_DISKS=$("$demo_disks" "$work/demo")
export TABULON_DISKS

fail() { echo "FAIL: $*" >&2; exit 1; }
shot() { xwd -root -silent | convert xwd:- "$shots/$1"; }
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

"$program" & pid=$!
# Asked again until it shows: a search that meets a window closing as it looks (the splash) fails
# with BadWindow, which is no answer about the main window.
main=""
for _ in $(seq 150); do
  main=$(xdotool search --onlyvisible --name '^Kestrin Tabulon$' 2>/dev/null | head -1) || true
  [ -n "$main" ] && break
  sleep 0.2
done
[ -n "$main" ] || fail "no main window"
# The window made large, as a person would, so the list shows every row of the first disk above
# the tool bars and the graph.
xdotool windowmove --sync "$main" 0 0 || true
xdotool windowsize --sync "$main" 1000 700 || true
sleep 1
eval "$(xdotool getwindowgeometry --shell "$main")"
shot partition-list.png

# Each demo partition's row, found by the word the list shows for it, names its file system in the
# status line once clicked.
for pair in "Linux:Swap" "Unallocated:Unallocated"; do
  word=${pair%%:*} expected=${pair#*:}
  spot=$(words "$shots/partition-list.png" "$X" "$Y" "$WIDTH" "$HEIGHT" | awk -v w="$word" '$1 == w { print $2, $3; exit }')
  [ -n "$spot" ] || fail "no row showing \"$word\" in the partition list"
  read -r cx cy <<<"$spot"
  xdotool mousemove --sync "$cx" "$cy" click 1
  sleep 1
  shot "clicked-$word.png"
  text=$(status_text "$shots/clicked-$word.png")
  grep -qi -- "$expected" <<<"$text" || fail "after a click on \"$word\" the status line reads \"$text\", without \"$expected\""
  grep -qi -- "Total size" <<<"$text" || fail "the status line \"$text\" gives no size"
  echo "clicked $word: $text"
done
echo "each clicked partition is named in the status line; pictures in $shots"
