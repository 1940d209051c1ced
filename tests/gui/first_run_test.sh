#!/usr/bin/env bash
# The program as a person meets it, on this test's own display: the first start asks the interface
# mode (answered with the keyboard), the main window shows its title, menus and status bar, the Disk
# menu's Exit ends the program with status 0; the answer is in the settings file and the second
# start does not ask again. Pictures of the screen go to $TABULON_BINARY_DIR/screenshots/TEST.
set -euo pipefail
program=$1
# shellcheck source=program_test_env.sh
. "$(dirname "$0")/program_test_env.sh"
truncate -s 64M "$work/disk.img"
printf 'label: dos\nstart=2048, size=40960, type=83\n' | sfdisk -q --no-reread --no-tell-kernel "$work/disk.img"
export TABULON_DISKS=$work/disk.img

main_window() { wait_window '^Kestrin Tabulon$'; }
# Ends the program through its Disk menu and checks its exit status.
exit_through_menu() {
  xdotool windowfocus --sync "$1" key alt+d
  settled
  # Exit is the Disk menu's last entry (in manual mode the operation commands come first).
  xdotool key Up Return
  local status=0
  ended "$2"
  wait "$2" || status=$?
  [ "$status" -eq 0 ] || fail "exit status $status after Disk > Exit"
}

# First start: the mode question, answered "manual" with its hot key and Return.
"$program" & pid=$!
mode=$(wait_window '^Select User Interface Mode$') ||
  fail "no first-run mode question"
main=$(main_window) || fail "no main window"
shot first-run-mode.png
xdotool windowfocus --sync "$mode" key alt+m
settled
xdotool key Return
# One entry of the settings file: `setting SECTION KEY` (its CR LF line end checked and taken off).
setting() {
  awk -v section="[$1]" -v key="$2" '
    /^\[/ { inside = ($0 == section "\r") }
    inside && index($0, key "=") == 1 && /\r$/ { sub(/\r$/, ""); print substr($0, length(key) + 2); exit }
  ' "$settings" 2>/dev/null
}
# The question closes and then the answer is written: on a loaded machine either can take seconds,
# so each is awaited before it is judged.
gone 'Select User Interface Mode' || fail "the mode question stayed open"
manual_kept() { [ "$(setting MAIN ViewMode)" = 1 ]; }
poll manual_kept || fail "the answer is not in the settings file (with CR LF)"
shot main-window.png

# The main window has a menu bar (Alt+D opens a pane below it) and a status bar with its text: the
# bottom rows of the window are not one flat colour.
eval "$(xdotool getwindowgeometry --shell "$main")"
status_png=$work/status.png
convert "$shots/main-window.png" -crop "$((WIDTH / 2))x16+$X+$((Y + HEIGHT - 20))" +repage "$status_png"
[ "$(convert "$status_png" -format '%k' info:)" -gt 1 ] || fail "the status bar shows no text"
before=$(xdotool search --onlyvisible --name '' | wc -l)
xdotool windowfocus --sync "$main" key alt+d
more_windows() { after=$(xdotool search --onlyvisible --name '' | wc -l); [ "$after" -gt "$before" ]; }
poll more_windows || true
settled
shot disk-menu.png
xdotool key Escape
[ "$after" -gt "$before" ] || fail "Alt+D opened no menu"
exit_through_menu "$main" "$pid"
# The main window's place is kept in the settings as it closes.
saved_x=$(setting MAIN Xnormal)
[ -n "$saved_x" ] || fail "the main window's place is not kept"
[ "$(setting MAIN TopState)" = 0 ] || fail "the main window's state is not kept"

# Second start: straight to the main window. A help file is set now, and the desktop's opener is
# a stand-in that notes what it was asked to open.
printf '[SETTINGS]\r\nHelpFile=/opt/tabulon/help.html\r\n\r\n' >>"$settings"
mkdir -p "$work/bin"
printf '#!/bin/sh\nprintf "%%s\\n" "$@" >>"%s"\n' "$work/opened" >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
PATH=$work/bin:$PATH "$program" & pid=$!
main=$(main_window) || fail "no main window on the second start"
settled
eval "$(xdotool getwindowgeometry --shell "$main")"
[ "$X" -eq "$saved_x" ] || fail "the second start is not where the first window closed (x $X, kept $saved_x)"
xdotool search --onlyvisible --name '^Select User Interface Mode$' >/dev/null && fail "asked the mode again"
# F1 with the partition list focused (the window's first focus) opens the list's help topic.
xdotool windowfocus --sync "$main" key F1
wait_file "F1 to open an address" "$work/opened"
[ "$(cat "$work/opened" 2>/dev/null)" = "file:///opt/tabulon/help.html#10004" ] ||
  fail "F1 opened '$(cat "$work/opened" 2>/dev/null)', not the partition list's topic"
exit_through_menu "$main" "$pid"
# The program's settings are its own file only: none went to the toolkit's registry (which may keep
# the toolkit's own, such as the scroll-bar width the theme sets).
! grep -qsE '^\[(MAIN|MainWindow|PartitionList|StatusBar|DontShow)\]' "$HOME/.foxrc/Kestrin/Tabulon" ||
  fail "the program's settings written to the toolkit's registry"
echo "first run, settings and second start as expected; pictures in $shots"
