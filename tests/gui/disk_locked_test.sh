#!/usr/bin/env bash
# One image and two programs, each a process of its own: while the program has the image open,
# another tool cannot take its lock (flock -n); while another tool (flock -x) holds the lock, the
# program shows the image's partition in use by another program, as the screen reader reads it, and
# the image is not written. Pictures go to $TABULON_BINARY_DIR/screenshots/TEST.
set -euo pipefail
program=$1
# shellcheck source=program_test_env.sh
. "$(dirname "$0")/program_test_env.sh"
# A held partition's reason follows its image's temporary path, which fills the list's default Type
# column: the list shows that column alone, wide enough for both.
preset_settings $'[MAIN]\nViewMode=1\n\n[PartitionList]\nViewStyle=DETAILS\nColVis=TYPE,\nColWid=TYPE:740,\n'
one_partition_disk 64M
cp --sparse=always "$image" "$work/before.img"

stop() {
  kill "$pid"
  wait "$pid" || true
  pid=""
}

# The program holds the image: another tool's lock is refused until the program has ended.
start_main 1000 700
# Read once the partition list (right of the explorer column, under the tool bars) shows the
# partition: its type column names the partition's type.
wait_text '(0|O)x83|Linux nat' "$((X + 229))" "$((Y + 75))" "$((WIDTH - 239))" 200
shot disk-locked-ours.png
if flock -n -x "$image" true; then fail "another tool took the lock of the image the program has open"; fi
text=$(screen_lines "$X" "$Y" "$WIDTH" "$HEIGHT" | tr '\n' ' ')
case $text in *"another program"*) fail "the program's own disk is shown held: $text" ;; esac
stop
flock -n -x "$image" true || fail "the lock stayed after the program ended"

# Another tool holds the lock: the program shows the partition held, and why.
coproc HOLDER { flock -x "$image" sh -c 'echo held; exec cat >/dev/null'; }
read -r said <&"${HOLDER[0]}"
[ "$said" = held ] || fail "flock did not take the lock"
start_main 1000 700
# The reader may break the reason's words; "another program" stands in no other text of the window.
poll text_matches 'another program' "$X" "$Y" "$WIDTH" "$HEIGHT" || true
shot disk-locked-elsewhere.png
case $text in
  *"another program"*) ;;
  *) fail "the partition does not show that another program holds it: $text" ;;
esac
stop
exec {HOLDER[1]}>&-
wait "$HOLDER_PID" || true
cmp "$image" "$work/before.img" || fail "the image was written"
echo "the lock keeps a second program from writing the image"
