#!/usr/bin/env bash
# What the window draws after a person's changes, judged by the pixels of pictures of the screen:
# started in automatic mode, switched to manual mode through the View menu, the disk map's disk cell
# is drawn in its own back colour (it came out black, with only its text drawn, when its picture was
# drawn under the clip of the window's paint). Then the partition list goes through its styles from
# the View menu: after each change the window shows what it draws when it is drawn whole again
# (unmapped and mapped), so no text of the style before is left on the screen.
# Pictures go to $TABULON_BINARY_DIR/screenshots/TEST.
set -euo pipefail
program=$1
# shellcheck source=program_test_env.sh
. "$(dirname "$0")/program_test_env.sh"
preset_settings $'[MAIN]\nViewMode=0\n'
truncate -s 64M "$work/disk.img"
printf 'label: dos\nstart=2048, size=40960, type=83\n' | sfdisk -q --no-reread --no-tell-kernel "$work/disk.img"
export TABULON_DISKS=$work/disk.img

# How many pixels of the window in a picture have the colour: count PICTURE R G B.
count() {
  convert "$shots/$1" -crop "${WIDTH}x${HEIGHT}+$X+$Y" +repage -depth 8 "rgb:$work/window.rgb"
  python3 - "$work/window.rgb" "$2" "$3" "$4" <<'PY'
import sys
pix = open(sys.argv[1], 'rb').read()
print(sum(1 for i in range(0, len(pix), 3) if pix[i:i + 3] == bytes(map(int, sys.argv[2:5]))))
PY
}

"$program" & pid=$!
main=$(wait_window '^Kestrin Tabulon$') || fail "no main window"
settled
eval "$(xdotool getwindowgeometry --shell "$main")"
# View > Manual Mode (the second entry).
xdotool windowfocus --sync "$main" key alt+v
settled
xdotool key Down Down Return
settled
shot drawing-manual.png
# The disk cell (80 by 58 pixels here) is most of it its back colour, #e2e8f0.
disk_back=$(count drawing-manual.png 226 232 240)
[ "$disk_back" -gt 2000 ] || fail "the disk map's disk cell is not drawn ($disk_back pixels of its colour)"

# The View menu's entries after the common tasks bar, the tool bars and the three view parts: Tiles, Icons,
# List, Details (8 to 11).
for entry in 9:icons 10:list 11:details 8:tiles 9:icons; do
  xdotool windowfocus --sync "$main" key alt+v
  settled
  for _ in $(seq "${entry%%:*}"); do xdotool key Down; done
  xdotool key Return
  settled
  shot "style-${entry#*:}.png"
  xdotool windowunmap --sync "$main"
  xdotool windowmap --sync "$main"
  xdotool windowfocus --sync "$main"
  settled
  shot "style-${entry#*:}-redrawn.png"
  difference=$(compare -metric AE "$shots/style-${entry#*:}.png" "$shots/style-${entry#*:}-redrawn.png" null: 2>&1 || true)
  [ "$difference" = 0 ] ||
    fail "after the change to the ${entry#*:} style $difference pixels differ from the window drawn whole again"
done
echo "drawn as expected; pictures in $shots"
