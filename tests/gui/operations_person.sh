#!/usr/bin/env bash
# Sourced by the operation-dialog test after program_test_env.sh: what a person does with the screen,
# found with tesseract. Each helper needs $work.

click_any_case=1
# shellcheck source=screen_reader.sh
. "$(dirname "${BASH_SOURCE[0]}")/screen_reader.sh"
# Answers a confirmation box with OK (its default button) and checks that it closed.
confirm() {  # title
  local box
  box=$(wait_window "^$1\$") || fail "no \"$1\" confirmation"
  shot "confirm-${1// /-}.png"
  xdotool windowfocus --sync "$box" key Return
  gone "$1" || fail "the \"$1\" box stayed open"
}
# Operations > Commit from the main window ($main); the commit window comes and goes, and the views
# show nothing pending then.
commit() {
  xdotool windowfocus --sync "$main" key alt+o
  sleep 0.5
  xdotool key Up Return
  sleep 1
  for _ in $(seq 600); do
    xdotool search --onlyvisible --name "^Kestrin Tabulon$" | wc -l | grep -qx 1 && break
    sleep 0.1
  done
  sleep 1
}
