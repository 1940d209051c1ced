#!/usr/bin/env bash
# Sourced by the operation-dialog test after program_test_env.sh: what a person does with the screen,
# found with tesseract. Each helper needs $work.

click_any_case=1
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
  settled
  xdotool key Up Return
  settled
  wait_limit=300 wait_until "the commit window to close" main_alone
  settled
}
