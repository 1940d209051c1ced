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
