#!/usr/bin/env bash
# Help as a person asks for it: F1 in the running program with the partition list focused, then
# Help > Contents from its key; then in the Create Partition wizard F1 on its first page before
# anything there has the focus (the page's topic), on the radio button the person moves to with its
# key, and in the size field the next page focuses (their own topics). The desktop's opener is a
# stand-in first on PATH that writes down each address it is given; each address must name the
# help pages shipped beside the program, and those pages must hold the topic's anchor.
set -euo pipefail
program=$1
here=$(dirname "$0")
# shellcheck source=program_test_env.sh
. "$here/program_test_env.sh"

pages=$(dirname "$program")/tabulon-help.html
[ -s "$pages" ] || fail "no help pages beside the program at $pages"
record_opener
one_partition_disk 512M
preset_settings $'[MAIN]\nViewMode=1\n'

# Waits for the stand-in's record to hold N lines; false when it never does.
opened_lines() { poll holds_lines "$1"; }
holds_lines() { [ "$(wc -l <"$work/opened" 2>/dev/null || echo 0)" -ge "$1" ]; }

"$program" & pid=$!
main=$(wait_window '^Kestrin Tabulon$') || fail "no main window"
xdotool windowfocus --sync "$main"
settled
xdotool key F1
opened_lines 1 || { shot help-f1.png; fail "F1 opened nothing"; }
url="file://$(cd "$(dirname "$program")" && pwd)/tabulon-help.html"
[ "$(sed -n 1p "$work/opened")" = "$url#10004" ] || fail "F1 opened \"$(sed -n 1p "$work/opened")\", not $url#10004"
grep -q 'id="10004"' "$pages" || fail "the help pages have no topic 10004"

# The Help menu from the keyboard, then its Contents command by its underlined letter.
xdotool key alt+h
settled
xdotool key alt+c
opened_lines 2 || { shot help-contents.png; fail "Help > Contents opened nothing"; }
[ "$(sed -n 2p "$work/opened")" = "$url" ] || fail "Contents opened \"$(sed -n 2p "$work/opened")\", not $url"
grep -q 'id="contents"' "$pages" || fail "the help pages start with no contents"

# The wizard from its menu. The disk has unallocated space beside its partition, so the wizard
# opens on the method page, where nothing has the focus yet: F1 asks for the page's topic (this
# page's id names no topic of its own, so the wizard's serves).
xdotool key alt+z
settled
xdotool key alt+n
wizard=$(wait_window '^Create Partition Wizard$') || { shot help-wizard.png; fail "no wizard"; }
xdotool windowfocus --sync "$wizard"
settled
# Opens F1 and judges the N-th address the stand-in wrote down: the help pages at TOPIC.
f1_opens() {  # N TOPIC WHAT
  xdotool key F1
  opened_lines "$1" || { shot "help-wizard-$2.png"; fail "F1 $3 opened nothing"; }
  [ "$(sed -n "$1p" "$work/opened")" = "$url#$2" ] || {
    shot "help-wizard-$2.png"
    fail "F1 $3 opened \"$(sed -n "$1p" "$work/opened")\", not $url#$2"
  }
  grep -q "id=\"$2\"" "$pages" || fail "the help pages have no topic $2"
}
f1_opens 3 10201 "on the wizard's first page"
# "&Unallocated space": its key moves the focus to the radio button.
xdotool key alt+u
settled
f1_opens 4 10204 "on the method's radio button"
# Enter presses the default button, Next, to the size page, which puts the focus in its size field.
xdotool key Return
settled
f1_opens 5 1009 "in the size field"
kill "$pid"
wait "$pid" 2>/dev/null || true

# A machine without the desktop's opener: Help > Contents says where the help pages are and how to
# open them, instead of nothing.
mkdir -p "$work/no-opener"
PATH=$work/no-opener "$program" & pid=$!
main=$(wait_window '^Kestrin Tabulon$') || fail "no main window without an opener"
xdotool windowfocus --sync "$main"
settled
xdotool key alt+h
settled
xdotool key alt+c
box=$(wait_window '^Warning!$') || { shot help-no-opener.png; fail "Help > Contents without an opener said nothing"; }
settled
eval "$(xdotool getwindowgeometry --shell "$box")"
shot help-no-opener.png
said=$(screen_lines "$X" "$Y" "$WIDTH" "$HEIGHT" | tr '\n' ' ')
grep -q 'tabulon-help.html' <<<"$said" || fail "the message does not name the help file: $said"
grep -qi 'web browser' <<<"$said" || fail "the message does not say how to open the help file: $said"
xdotool windowfocus --sync "$box" key Return
echo "F1 and Help > Contents opened the shipped help pages; F1 in the wizard its focused control's topic;" \
  "without an opener Help > Contents names the help file"
