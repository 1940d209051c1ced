#!/usr/bin/env bash
# A start with hundreds of paths that are no disks, on a screen 1024 pixels high: the message that
# lists them stays on the screen with its OK button, the list scrolls inside it, and OK (clicked
# where the person sees it) lets the program go on to its main window.
set -euo pipefail
program=$1
here=$(dirname "$0")
# shellcheck source=program_test_env.sh
. "$here/program_test_env.sh"

one_partition_disk 64M
preset_settings $'[MAIN]\nViewMode=1\n'
disks=$image
for n in $(seq 300); do disks+=":$work/missing-$n.img"; done
export TABULON_DISKS=$disks

"$program" & pid=$!
box=$(wait_window '^Error$') || { shot start-message.png; fail "no message about the paths that are no disks"; }
# The message placed and drawn with its list before its size is read.
settled
eval "$(xdotool getwindowgeometry --shell "$box")"
screen_height=$(xdotool getdisplaygeometry | cut -d' ' -f2)
shot start-message.png
((Y >= 0 && Y + HEIGHT <= screen_height)) ||
  fail "the message reaches from y $Y to $((Y + HEIGHT)), past the screen's $screen_height pixels"
# OK clicked where the person sees it: the box's button that reads so.
click_button '^OK$' "$box"
main=$(wait_window '^Kestrin Tabulon$') || { shot start-message-after.png; fail "OK did not lead to the main window"; }
echo "the start message of 300 unusable paths fits the screen's $screen_height pixels and its OK button works"
