#!/usr/bin/env bash
# The disk graph as a person sees it, on this test's own display: the program starts on an image
# whose layout sfdisk made; in the picture of the screen every partition's colour band lies where
# the partition sizes put it (the line shared by size, each cell at least 24 pixels), in its kind's
# colour. A click on the logical partition selects it: the selection bar appears under that cell
# only. Pictures go to $TABULON_BINARY_DIR/screenshots/TEST.
set -euo pipefail
program=$1
# shellcheck source=program_test_env.sh
. "$(dirname "$0")/program_test_env.sh"
# Manual mode shows the graph; the answer is stored, so the first-run question is not asked.
preset_settings $'[MAIN]\nViewMode=1\n'

# Two primaries, a free area, and an extended partition holding one logical, on cylinder
# boundaries of the 255-head, 63-sector geometry the disk is given (the partial cylinder at the
# disk's end is no area of its own).
truncate -s 64M "$work/disk.img"
sfdisk -q --no-reread --no-tell-kernel "$work/disk.img" <<'EOF'
label: dos
start=63, size=32067, type=83
start=32130, size=16065, type=7
start=64260, size=64260, type=5
start=64323, size=64197, type=c
EOF
export TABULON_DISKS=$work/disk.img
layout=$(sfdisk -d "$work/disk.img" | sed -n 's/.*start= *\([0-9]*\), size= *\([0-9]*\), type=\([0-9a-f]*\).*/\1 \2 \3/p')

"$program" & pid=$!
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
main=$(wait_window '^Kestrin Tabulon$') || fail "no main window"
eval "$(xdotool getwindowgeometry --shell "$main")"

# The checker reads the picture as raw RGB and prints where the bands are: "x y" of the logical's
# band centre on success.
check() {
  convert "$shots/$1" -depth 8 "rgb:$work/screen.rgb"
  read -r sw sh < <(identify -format '%w %h' "$shots/$1")
  python3 - "$work/screen.rgb" "$sw" "$sh" "$X" "$Y" "$WIDTH" "$HEIGHT" "$2" "$layout" <<'EOF'
import sys
path, sw, sh, wx, wy, ww, wh, phase, layout = sys.argv[1:]
sw, sh, wx, wy, ww, wh = map(int, (sw, sh, wx, wy, ww, wh))
pix = open(path, 'rb').read()
def at(x, y):
    i = (y * sw + x) * 3
    return tuple(pix[i:i + 3])
# The kind colours (toolkit words, red in the low byte) as RGB.
def rgb(word):
    return (word & 0xff, (word >> 8) & 0xff, (word >> 16) & 0xff)
PRIMARY, LOGICAL, FREE = rgb(16724737), rgb(3381658), rgb(13382554)
KINDS = {PRIMARY: 'primary', LOGICAL: 'logical', FREE: 'free'}

# sfdisk's layout: the partitions, and the free area from the primaries' end to the extended
# partition, where the table of the logical begins.
expected, cursor = [], None
for line in layout.strip().splitlines():
    start, size, typ = line.split()
    start, size = int(start), int(size)
    if cursor is not None and start > cursor:
        expected.append((cursor, start - cursor, 'free'))
    if typ in ('5', 'f', '85'):
        cursor = None  # the extended's table track is no cell
        continue
    expected.append((start, size, 'primary' if len(expected) < 2 else 'logical'))
    cursor = start + size

# The band row: the first row of the window whose longest run of one kind colour is the widest.
def runs(y):
    out, x = [], wx
    while x < wx + ww:
        c = at(x, y)
        if c in KINDS:
            x0 = x
            while x < wx + ww and at(x, y) == c:
                x += 1
            out.append((x0, x - x0, KINDS[c]))
        else:
            x += 1
    return out
band_y, bands = None, None
for y in range(wy, wy + wh):
    r = runs(y)
    if len(r) == len(expected):
        band_y, bands = y, r
        break
if bands is None:
    sys.exit(f"no row with {len(expected)} colour bands in the window")
kinds = [b[2] for b in bands]
if kinds != [e[2] for e in expected]:
    sys.exit(f"bands {kinds}, sfdisk's layout {[e[2] for e in expected]}")

# A band spans its cell from 2 pixels in to 4 before the cell's end; the cells follow each other.
cells = [(x - 2, n + 6) for x, n, _ in bands]
for (x0, w0), (x1, _) in zip(cells, cells[1:]):
    if x0 + w0 != x1:
        sys.exit(f"cells not side by side: {cells}")
line_x, line_w = cells[0][0], cells[-1][0] + cells[-1][1] - cells[0][0]
total = sum(e[1] for e in expected)
shared = line_w - len(expected) * 24
f = shared / total
x = line_x
for i, (start, size, kind) in enumerate(expected):
    w = int(size * f + 24) if i + 1 < len(expected) else line_x + line_w - x
    got = cells[i]
    if abs(got[0] - x) > 1 or abs(got[1] - w) > 1:
        sys.exit(f"{kind} of {size} sectors: cell at {got}, its size puts it at {(x, w)}")
    centre = (x + 2 + x + w - 4) // 2
    if KINDS.get(at(centre, band_y)) != kind:
        sys.exit(f"{kind} at x {centre}: colour {at(centre, band_y)}")
    x += w

SELECTION = (10, 36, 106)  # the toolkit's selection background
def selected(cell):
    cx = cell[0] + cell[1] // 2
    return any(at(cx, y) == SELECTION for y in range(band_y, min(sh, band_y + 120)))
logical = cells[kinds.index('logical')]
if phase == 'clicked':
    others = [c for c, k in zip(cells, kinds) if k != 'logical']
    if not selected(logical) or any(selected(c) for c in others):
        sys.exit("the selection bar is not under the clicked logical partition alone")
print(logical[0] + logical[1] // 2, band_y + 20)
EOF
}

# Takes pictures until the check passes (a loaded machine may paint late), at most five times.
settled() {
  local name=$1 phase=$2 tries=0
  until shot "$name" && out=$(check "$name" "$phase" 2>"$work/why"); do
    tries=$((tries + 1))
    [ "$tries" -lt 5 ] || return 1
    settled
  done
}
settled disk-graph.png placed || fail "the graph does not show the layout: $(cat "$work/why")"
read -r lx ly <<<"$out"
point "$lx" "$ly" click 1
settled disk-graph-clicked.png clicked || fail "after the click: $(cat "$work/why")"
kill "$pid"
wait "$pid" 2>/dev/null || true
echo "disk graph at the places the partition sizes give; pictures in $shots"
