#!/usr/bin/env bash
# The tool dock as a person uses it: a click on the link button at the right end of the menu row
# opens the maker's home page with the desktop's opener (a stand-in first on PATH that writes down
# each address it is given); a click on the menu row's tab folds the row away and everything below
# it moves up by the same amount; a click on the folded tab brings the window back as it was.
set -euo pipefail
program=$1
here=$(dirname "$0")
# shellcheck source=program_test_env.sh
. "$here/program_test_env.sh"

record_opener
one_partition_disk 64M
preset_settings $'[MAIN]\nViewMode=1\n'

"$program" & pid=$!
main=$(wait_window '^Kestrin Tabulon$') || fail "no main window"
xdotool windowfocus --sync "$main"
settled
eval "$(xdotool getwindowgeometry --shell "$main")"
away() { point $((X + WIDTH + 40)) $((Y + HEIGHT + 40)); settled; }

# The link button is the last thing in the menu row: its middle lies 2 (frame) + 2 (padding) + 8
# (half the picture) from the window's right edge, in the row 10 pixels down.
point $((X + WIDTH - 12)) $((Y + 10)) click 1
wait_file "the link button to open an address" "$work/opened"
[ "$(cat "$work/opened")" = "http://www.kestrin.example/" ] ||
  fail "the link button opened \"$(cat "$work/opened")\", not the maker's home page"

# Three columns of the window, top to bottom, one colour per line.
columns() {  # PICTURE
  for cx in 100 250 400; do
    convert "$1" -crop "1x$((HEIGHT - 40))+$((X + cx))+$Y" +repage -depth 8 txt:- | sed -n 's/.* \(#[0-9A-F]\{6\}\).*/\1/p'
    echo "--"
  done
}
away
shot dock-open.png
columns "$shots/dock-open.png" >"$work/open"

point $((X + 4)) $((Y + 10)) click 1
away
shot dock-folded.png
columns "$shots/dock-folded.png" >"$work/folded"
# The shift that makes the folded window's rows 30 to 150 the open window's rows lower down.
shift_found=$(python3 - "$work/open" "$work/folded" <<'PY'
import sys
def cols(path):
    return [c.split() for c in open(path).read().split("--") if c.strip()]
before, after = cols(sys.argv[1]), cols(sys.argv[2])
for d in range(1, 60):
    if all(a[30:150] == b[30 + d:150 + d] for a, b in zip(after, before)):
        print(d)
        break
PY
)
[ -n "$shift_found" ] || fail "folding the menu row did not move the window's content up (pictures: $shots/dock-*.png)"
[ "$shift_found" -ge 10 ] || fail "folding the menu row moved the content up by only $shift_found pixels"

# The folded tab lies flat at the top left: a click there opens the row again.
point $((X + 8)) $((Y + 4)) click 1
away
shot dock-reopened.png
columns "$shots/dock-reopened.png" >"$work/reopened"
cmp -s "$work/open" "$work/reopened" || fail "opened again, the window is not as it was (pictures: $shots/dock-*.png)"
echo "the link button opened the home page; the menu row's tab folded it (content up $shift_found px) and opened it again"
