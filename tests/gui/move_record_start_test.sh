#!/usr/bin/env bash
# A move record the start cannot use, as a person meets it: once the main window is up, one warning
# names the record, the disk it may have left half-moved and what to do; after OK the window says
# why that disk is never written. A second record, of a disk not named in this start, is told in
# the same message.
set -euo pipefail
program=$1
# shellcheck source=program_test_env.sh
. "$(dirname "$0")/program_test_env.sh"
# The reader on one thread: its threads spin against a loaded machine's for minutes.
one_partition_disk 64M
preset_settings $'[MAIN]\r\nViewMode=0\r\n\r\n'
# The record is named after the image's device and inode, as the program names an image's disk.
read -r device inode < <(stat -c '%d %i' "$image")
moves=$HOME/.foxrc/Kestrin/Tabulon.moves
mkdir -p -m 700 "$HOME/.foxrc/Kestrin" "$moves"
record=$moves/$(printf 'file-%x-%x' "$device" "$inode").move
# Cut short inside its first copy, as a full or failing home disk can leave it.
head -c 300 /dev/zero | tr '\0' x >"$record"
head -c 300 /dev/zero | tr '\0' x >"$moves/file-0-1.move"
chmod 600 "$record" "$moves/file-0-1.move"
before=$(sha256sum <"$image")

"$program" & pid=$!
# A failure below ends the program too: left running, it would keep the test's output open.
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
box=$(wait_window '^Warning!$') || { shot move-record-no-warning.png; fail "no warning about the move records"; }
xdotool search --onlyvisible --name '^Kestrin Tabulon$' >/dev/null || fail "the warning came before the main window"
settled
eval "$(xdotool getwindowgeometry --shell "$box")"
shot move-record-start.png
said=$(screen_lines "$X" "$Y" "$WIDTH" "$HEIGHT" | tr '\n' ' ')
for words in "cannot be used" "cut short" "never written" "file-system checkers" "set-aside" "names no disk"; do
  grep -qi "$words" <<<"$said" || fail "the warning does not say \"$words\": $said"
done
xdotool windowfocus --sync "$box" key Return
gone 'Warning!' || fail "the warning stayed open"
main=$(wait_window '^Kestrin Tabulon$') || fail "no main window"
settled
eval "$(xdotool getwindowgeometry --shell "$main")"
shot move-record-held.png
# The list's heading, at the top of the window's right part: the reader passes over it in the whole.
screen_lines $((X + WIDTH * 2 / 5)) "$Y" $((WIDTH * 3 / 5)) $((HEIGHT / 4)) | tr "\n" " " |
  grep -qi "record not usable" ||
  fail "the window does not say why the disk is never written"
kill "$pid"
ended "$pid" || fail "the program did not end"
[ "$(sha256sum <"$image")" = "$before" ] || fail "the disk was written"
[ -f "$record" ] || fail "the record did not stay where it was"
