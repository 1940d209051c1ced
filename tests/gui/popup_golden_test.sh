#!/usr/bin/env bash
# The main window with a partition chosen, judged by pixels against reviewed pictures: the explorer
# bar's Details panel with the pie of a half-full FAT32 partition, and the row's context menu open
# over the window, at 1280x1024 and then at 640x480. The program starts in manual mode on one disk
# of its own (a 63 MiB FAT32 partition, labelled HALF, half of it taken by one file); at each size
# the row is found on the screen by its label (tesseract), clicked, and the window pictured; then it
# is right-clicked and the screen under the window pictured with the menu. Pixels that differ by more than a tenth in colour may number at
# most a fifth of a percent of the picture. With TABULON_UPDATE_GOLDENS=1 a missing or differing
# golden is written instead (review it before committing). Pictures go to
# $TABULON_BINARY_DIR/screenshots/TEST.
# popup_golden_test.sh PROGRAM GOLDEN_DIR (on a screen of at least 1280x1024)
set -euo pipefail
program=$1 golden=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/program_test_env.sh"
depth=${TABULON_DISPLAY_DEPTH:-24}
read -r screen_w screen_h < <(xdpyinfo | awk '/dimensions:/ { split($2, d, "x"); print d[1], d[2]; exit }')

# The disk: one FAT32 partition, half of its clusters taken by one file.
disk=$work/half.img
truncate -s 64M "$disk"
printf 'label: dos\nstart=2048, size=129024, type=c\n' | sfdisk -q --no-reread --no-tell-kernel "$disk"
truncate -s $((129024 * 512)) "$work/part.img"
mkfs.vfat -F 32 -n HALF "$work/part.img" >/dev/null
free=$(minfo -i "$work/part.img" :: | awk '/free clusters=/ { sub(/.*free clusters=/, ""); print $1; exit }')
cluster=$(minfo -i "$work/part.img" :: | awk '/^cluster size:/ { print $3 * 512; exit }')
[ -n "$free" ] && [ -n "$cluster" ] || fail "minfo gave no free cluster count"
head -c $((free / 2 * cluster)) /dev/zero | tr '\0' 'h' >"$work/half.bin"
mcopy -i "$work/part.img" "$work/half.bin" ::/HALF.BIN
rm -f "$work/half.bin"
fsck.fat -n "$work/part.img" >/dev/null || fail "the made FAT32 volume does not check clean"
dd if="$work/part.img" of="$disk" bs=512 seek=2048 conv=notrunc status=none
rm -f "$work/part.img"
export TABULON_DISKS=$disk

# Words of a picture region with their centres (tesseract's TSV), the region read three times larger
# in black and white (the reader misses rows in a large region, and in the grey of 256 colours).
words() {  # png x y w h
  convert "$1" -crop "$4x$5+$2+$3" +repage -resize 300% -colorspace Gray -threshold 60% "$work/ocr.png"
  tesseract "$work/ocr.png" - tsv 2>/dev/null | awk -F'\t' -v x="$2" -v y="$3" \
    'NR > 1 && $12 != "" { printf "%s %d %d\n", $12, x + ($7 + $9 / 2) / 3, y + ($8 + $10 / 2) / 3 }'
}

failed=0
# The same row at each size, a run each: the pictures at 1280x1024 keep the names they had before
# the smaller size was added.
for size in 1280x1024 640x480; do
  w=${size%x*} h=${size#*x}
  rm -rf "$XDG_CONFIG_HOME"
  preset_settings $'[MAIN]\nViewMode=1\n\n[PartitionList]\nViewStyle=DETAILS\n'
  "$program" & pid=$!
  main=$(wait_window '^Kestrin Tabulon$') || fail "no main window"
  xdotool windowmove --sync "$main" 0 0 || true
  [ "$size" = 1280x1024 ] && name=$depth || name=$size-$depth
  xdotool windowsize --sync "$main" "$w" "$h" || true
  xdotool mousemove "$((screen_w - 1))" "$((screen_h - 1))"
  settled
  eval "$(xdotool getwindowgeometry --shell "$main")"
  [ "$WIDTH" = "$w" ] && [ "$HEIGHT" = "$h" ] || fail "the window is ${WIDTH}x$HEIGHT, not $size"

  # The partition's row: its label in the list's first rows, right of the explorer bar and under
  # the tool bars. The reader misses the row in one region or another (the dotted frame of the
  # focused row throws it), so a few regions, each with the list's column headings, are tried.
  shot "popup-start-$name.png"
  spot=""
  for region in "70 100" "60 140" "70 120" "75 90"; do
    read -r top tall <<<"$region"
    spot=$(words "$shots/popup-start-$name.png" "$((X + 229))" "$((Y + top))" "$((w - 229 < 600 ? w - 229 : 600))" "$tall" |
           awk '$1 ~ /HALF$/ { print $2, $3; exit }')
    [ -n "$spot" ] && break
  done
  [ -n "$spot" ] || fail "no row showing \"HALF\" in the partition list at $size"
  read -r cx cy <<<"$spot"
  point "$cx" "$cy" click 1
  # On the small screen the task pane scrolls: the wheel over it brings the pie into sight.
  [ "$size" = 1280x1024 ] || xdotool mousemove --sync "$((X + 100))" "$((Y + 300))" click --repeat 10 5
  xdotool mousemove "$((screen_w - 1))" "$((screen_h - 1))"
  settled
  picture=$shots/details-pie-$name.png
  xwd -id "$main" -silent | convert xwd:- "$picture"
  judge_golden "details-pie-$name" "$picture" "$golden/details-pie-$name.png"

  # The context menu of the same row, pictured with the window under it.
  point "$cx" "$cy" click 3
  settled
  # The pointer leaves the menu so no entry is lit.
  xdotool mousemove "$((X + 5))" "$((Y + HEIGHT - 5))"
  settled
  picture=$shots/context-menu-$name.png
  xwd -root -silent | convert xwd:- -crop "${WIDTH}x$HEIGHT+$X+$Y" +repage "$picture"
  judge_golden "context-menu-$name" "$picture" "$golden/context-menu-$name.png"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  pid=
done
exit "$failed"
