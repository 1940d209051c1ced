#!/usr/bin/env bash
# The start-up password as a person meets it, on this test's own display: set through Disk > Set
# Password, asked at the next start, refused three times when it is wrong (each start ends with
# status 1 after "Password is incorect. Access denied."), changed (a wrong old one is refused and
# nothing changes), cleared, and then not asked. The machine settings file holds a yescrypt string
# or the no-password word, never the password.
set -euo pipefail
program=$1
# shellcheck source=program_test_env.sh
. "$(dirname "$0")/program_test_env.sh"
# shellcheck source=password_person.sh
. "$(dirname "$0")/password_person.sh"
truncate -s 64M "$work/disk.img"
printf 'label: dos\nstart=2048, size=40960, type=83\n' | sfdisk -q --no-reread --no-tell-kernel "$work/disk.img"
export TABULON_DISKS=$work/disk.img
machine=$TABULON_MACHINE_SETTINGS
# Not the first start: no interface-mode question (automatic mode: the Disk menu holds Set Password,
# Scan the machine's disks and Exit).
preset_settings $'[MAIN]\r\nViewMode=0\r\n\r\n'

stored() { sed -n 's/\r$//; s/^Password=//p' "$machine" 2>/dev/null; }
main_window() { wait_window '^Kestrin Tabulon$'; }

# No machine settings file: nothing is asked; a password is set (the old field left empty).
"$program" & pid=$!
main=$(main_window) || fail "no main window"
settled
xdotool search --onlyvisible --name '^Enter Password$' >/dev/null && fail "asked for a password none was set"
set_password "$main" "" "Secret One" "Secret One"
first=$(stored)
[[ $first == '$y$'* ]] || fail "stored '$first', not a yescrypt string"
grep -q Secret "$machine" && fail "the password itself is in the machine settings"
exit_through_menu "$main" "$pid"

# Three starts with a wrong password (another case, empty, one letter short): each ends with
# status 1 after the message, and the stored value stays as it was.
n=0
for entry in "secret one" "" "Secret On"; do
  n=$((n + 1))
  start_with "$entry"
  error_box "incorect" "password-wrong-$n.png"
  ended_with 1 "$pid" "wrong password '$entry'"
  [ "$(stored)" = "$first" ] || fail "a wrong password changed the stored value"
done
# Cancel at the question ends the program with status 1 too.
"$program" & pid=$!
ask=$(wait_window '^Enter Password$') || fail "no password question at the start"
shot password-question.png
xdotool windowfocus --sync "$ask" key Escape
ended_with 1 "$pid" "the password question cancelled"

# The right password opens the program; a wrong old password changes nothing; the right one does.
start_with "Secret One"
main=$(main_window) || fail "no main window after the right password"
set_password "$main" "Secret Two" "Other 2" "Other 2"
error_box "old password" password-old-invalid.png
[ "$(stored)" = "$first" ] || fail "a wrong old password changed the stored value"
set_password "$main" "Secret One" "Other 2" "Other 2"
second=$(stored)
[[ $second == '$y$'* && $second != "$first" ]] || fail "the changed password stored '$second'"
exit_through_menu "$main" "$pid"

# The new password opens it; clearing leaves the no-password word, and the next start asks nothing.
start_with "Other 2"
main=$(main_window) || fail "no main window after the changed password"
set_password "$main" "Other 2" "" ""
[ "$(stored)" = none ] || fail "a cleared password stored '$(stored)'"
exit_through_menu "$main" "$pid"
"$program" & pid=$!
main=$(main_window) || fail "no main window after the password was cleared"
settled
xdotool search --onlyvisible --name '^Enter Password$' >/dev/null && fail "asked for a cleared password"
exit_through_menu "$main" "$pid"
echo "password set, refused, changed and cleared as expected; pictures in $shots"
