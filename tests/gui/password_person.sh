#!/usr/bin/env bash
# Sourced by the start-up password scripts after program_test_env.sh and screen_reader.sh: the
# password set through Disk > Set Password (the automatic interface's Disk menu) and typed at the
# start as a person does, and the program's end awaited. The program is $program.
# Waits for the program to end and checks its status.
ended_with() {  # status pid what
  local status=0
  timeout 30 tail --pid="$2" -f /dev/null || fail "the program did not end: $3"
  wait "$2" || status=$?
  [ "$status" -eq "$1" ] || fail "exit status $status, not $1: $3"
}
exit_through_menu() {  # main pid
  xdotool windowfocus --sync "$1" key alt+d
  settled
  xdotool key Up Return
  ended_with 0 "$2" "Disk > Exit"
}
# Types one field's text and moves on to the next field.
field() {
  [ -z "$1" ] || xdotool type --delay 30 "$1"
  xdotool key Tab
}
# Disk > Set Password, the three fields filled in and OK.
set_password() {  # main old new confirm
  xdotool windowfocus --sync "$1" key alt+d
  settled
  xdotool key Up Up Up Return
  local dialog
  dialog=$(wait_window '^Set Password$') || fail "Set Password did not open its dialog"
  xdotool windowfocus --sync "$dialog"
  settled
  field "$2"
  field "$3"
  [ -z "$4" ] || xdotool type --delay 30 "$4"
  xdotool key Return
  gone 'Set Password' || { shot set-password-open.png; fail "the Set Password dialog stayed open"; }
}
# The error box with the text wanted, read from the screen, answered with Return.
error_box() {  # text picture
  local box
  box=$(wait_window '^Error$') || fail "no error box for \"$1\""
  settled
  eval "$(xdotool getwindowgeometry --shell "$box")"
  shot "$2"
  screen_lines "$X" "$Y" "$WIDTH" "$HEIGHT" | tr '\n' ' ' | grep -qi "$1" || fail "the error box does not say \"$1\""
  xdotool windowfocus --sync "$box" key Return
  gone Error || fail "the error box stayed open"
}
# Starts the program and answers its password question; pid in $pid.
# shellcheck disable=SC2154,SC2034  # $program is the sourcing script's, which reads $pid
start_with() {  # entry
  "$program" & pid=$!
  local ask
  ask=$(wait_window '^Enter Password$') || fail "no password question at the start"
  xdotool windowfocus --sync "$ask"
  settled
  [ -z "$1" ] || xdotool type --delay 30 "$1"
  xdotool key Return
}
