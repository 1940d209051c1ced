#!/usr/bin/env bash
# The tool bars' look, a task panel opened or closed and the list's sort are written when the person
# changes them, not only at Disk > Exit: each is changed as a person does (View > Toolbars > Small
# icons, a click on the Wizards panel's header (it closes), a click on the list's Type heading) and the
# settings file must hold it soon after; then the program is killed (SIGKILL: nothing of it runs
# after), the file still holds all three, and a new start ended by Disk > Exit keeps them (a start
# that had not read them would write the defaults back).
# Pictures go to $TABULON_BINARY_DIR/screenshots/TEST.
set -euo pipefail
program=$1
here=$(dirname "$0")
# shellcheck source=program_test_env.sh
. "$here/program_test_env.sh"
trap 'kill -KILL "${pid:-}" 2>/dev/null || true; rm -rf "$work"' EXIT

one_partition_disk 512M
preset_settings $'[MAIN]\nViewMode=1\n\n[PartitionList]\nViewStyle=DETAILS\n'

# The value of KEY in [SECTION] of the settings file (empty without one).
setting() {  # section key
  tr -d '\r' <"$settings" 2>/dev/null |
    awk -v s="[$1]" -v k="$2" '/^\[/ { in_s = ($0 == s) } in_s && index($0, k "=") == 1 { print substr($0, length(k) + 2); exit }'
}
# Each change: its name, the section and key it is kept under, and a test of the kept value.
toolbar_small() { [ -n "$1" ] && (($1 & 15)) && [ $(($1 & 15)) = 1 ]; }
panel_closed() { [ -n "$1" ] && (($1 & 8)); }
sorted_by_type() { [ "$1" = TYPE ]; }
cases=(
  "toolbar ToolbarPanel ViewMode toolbar_small"
  "panel WizardsPanel GroupState panel_closed"
  "sort PartitionList SortColumnN sorted_by_type"
)
# Waits for the setting of a case to pass its test; false when it never does.
kept() { poll passes "$@"; }
passes() { "$3" "$(setting "$1" "$2")"; }

start() {
  "$program" & pid=$!
  main=$(wait_window '^Kestrin Tabulon$') || fail "no main window"
  xdotool windowmove --sync "$main" 0 0 windowsize --sync "$main" 1000 700
  settled
  eval "$(xdotool getwindowgeometry --shell "$main")"
}
change() {  # name
  case $1 in
    toolbar) xdotool windowfocus --sync "$main" key alt+v
             settled
             click_word '^Toolbars' 0 "$X" "$((Y + 20))" 300 420
             choose_word '^Small' $(cascade) ;;
    # The explorer bar: the column left of the list, below the menu and tool bars.
    panel) click_word '^Wizards$' 1 "$((X + 14))" "$((Y + 60))" 210 "$((HEIGHT - 120))" ;;
    sort) click_word '^Type$' 1 "$((X + 229))" "$((Y + 60))" "$((WIDTH - 229))" "$((HEIGHT / 2))" ;;
  esac
}

start
for c in "${cases[@]}"; do
  read -r name section key test <<<"$c"
  "$test" "$(setting "$section" "$key")" && fail "$name: the settings hold the change before it was made"
  change "$name"
  shot "settings-written-$name.png"
  kept "$section" "$key" "$test" ||
    fail "$name: the settings file does not hold the change ([$section] $key=$(setting "$section" "$key"))"
done

kill -KILL "$pid"
wait "$pid" 2>/dev/null || true
pid=
for c in "${cases[@]}"; do
  read -r name section key test <<<"$c"
  "$test" "$(setting "$section" "$key")" || fail "$name: lost after the kill ([$section] $key=$(setting "$section" "$key"))"
done

start
xdotool windowfocus --sync "$main" key alt+d
settled
# Exit is the Disk menu's last entry (in manual mode the operation commands come first).
xdotool key Up Return
ended "$pid"
wait "$pid" || fail "the program ended with status $?"
pid=
for c in "${cases[@]}"; do
  read -r name section key test <<<"$c"
  "$test" "$(setting "$section" "$key")" ||
    fail "$name: the next start did not keep it ([$section] $key=$(setting "$section" "$key"))"
done
echo "the tool bars' look, the Wizards panel and the sort were written as they changed and kept after SIGKILL"
