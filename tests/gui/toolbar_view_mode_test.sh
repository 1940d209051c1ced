#!/usr/bin/env bash
# The tool bars' look as a person changes it: at the first start every button shows its medium
# picture and no label; the tool bars' right-click menu chooses large pictures, then text labels;
# View > Toolbars chooses small pictures; after Disk > Exit and a new start the buttons keep small
# pictures with labels. Buttons are found by their pictures and labels read with tesseract;
# pictures go to $TABULON_BINARY_DIR/screenshots/TEST.
set -euo pipefail
program=$1
here=$(dirname "$0")
# shellcheck source=program_test_env.sh
. "$here/program_test_env.sh"
preset_settings $'[MAIN]\nViewMode=1\n'
truncate -s 64M "$work/disk.img"
printf 'label: dos\nstart=2048, size=40960, type=6\n' | sfdisk -q --no-reread --no-tell-kernel "$work/disk.img"
export TABULON_DISKS=$work/disk.img

start() {
  start_main 1010 720
  # Under load the top bars have been seen keeping the width the window opened with after this first
  # resize (the views followed it): a second size change lays them out again.
  xdotool windowsize --sync "$main" 1000 720 windowsize --sync "$main" 1010 720
  settled
  eval "$(xdotool getwindowgeometry --shell "$main")"
}
# The labels the reader finds on the tool bars' strip (under the menu bar, as tall as its buttons).
labels() {
  screen_words "$X" "$((Y + 22))" "$WIDTH" 80 3 | awk '{ printf "%s ", $1 }'
}
# The buttons at one size: Properties (the one the empty selection leaves enabled) found by its
# picture of that size; with labels the strip reads its name, without them no button's name.
buttons_are() {  # size labelled|bare when
  local read_labels
  shot "toolbar-$3.png"
  click_picture icon_operation_show_properties 0 "$X" "$((Y + 22))" "$WIDTH" 80 "$1"
  point "$((X + WIDTH / 2))" "$((Y + HEIGHT / 2))"
  settled
  if [ "$2" = labelled ]; then
    # Read under the picture found: the whole strip's greyed labels can throw the reader off.
    read_labels=$(screen_words "$((bx - 50))" "$by" 100 40 3 | awk '{ printf "%s ", $1 }')
    grep -q 'Properties' <<<"$read_labels" ||
      fail "$3: the tool bars read \"$read_labels\", not their labels"
  elif read_labels=$(labels) && grep -qE 'Undo|Redo|Commit|Format|Delete|Properties' <<<"$read_labels"; then
    fail "$3: the tool bars read \"$read_labels\" without labels"
  fi
}
# The tool bars' right-click menu, opened on the Properties button, and one of its entries.
from_context_menu() {  # pattern
  click_picture icon_operation_show_properties 3 "$X" "$((Y + 22))" "$WIDTH" 80 "$2"
  shot "toolbar-menu-${1#^}.png"
  cx=$bx cy=$by
  choose_word "$1" $(near)
}

start
buttons_are 24 bare first
from_context_menu '^Large' 24
buttons_are 32 bare large
from_context_menu '^Text' 32
buttons_are 32 labelled large-labelled
# View > Toolbars, the cascade's Small icons.
xdotool windowfocus --sync "$main" key alt+v
settled
click_word '^Toolbars' 0 "$X" "$((Y + 20))" 300 420
choose_word '^Small' $(cascade)
buttons_are 16 labelled small-labelled

xdotool windowfocus --sync "$main" key alt+d
settled
# Exit is the Disk menu's last entry (in manual mode the operation commands come first).
xdotool key Up Return
ended "$pid"
wait "$pid" || fail "the program ended with status $?"
pid=
# Small (1) with labels (0x10), under the tool-bar panel's name.
kept=$(tr -d '\r' <"$settings" | awk '/^\[/ { in_panel = ($0 == "[ToolbarPanel]") } in_panel && /^ViewMode=/')
[ "$kept" = ViewMode=17 ] ||
  fail "the settings keep no small labelled tool bars: $(od -c "$settings" | head -40)"
start
buttons_are 16 labelled again
echo "medium pictures without labels at first; large, labelled and small chosen from the menus; kept after a restart"
