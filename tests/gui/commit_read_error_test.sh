#!/usr/bin/env bash
# A disk that stops reading between the queueing and the commit, as a failing disk or a pulled USB
# stick does: a partition's Delete queued, the image then cut to 2 MiB, Operations > Commit. The
# commit's first time estimate measures the disk, whose reads now fail; the program must not wait
# on itself there. It asks about the read error or says the commit failed, the person answers, and
# the window still answers: Disk > Exit (the steps left pending not committed) ends the program with
# status 0.
set -euo pipefail
program=$1
here=$(dirname "$0")
# shellcheck source=program_test_env.sh
. "$here/program_test_env.sh"

one_partition_disk 64M
# A label the list shows, to find the partition's row by.
mke2fs -q -t ext2 -L DOOMED -E offset=$((2048 * 512)) "$image" 32M
preset_settings $'[MAIN]\nViewMode=1\n\n[PartitionList]\nViewStyle=DETAILS\n'

start_main 1010 720
LX=$((X + 229)) LY=$((Y + 90)) LW=$((WIDTH - 239)) LH=$((HEIGHT - 270))

# The partition chosen in the list and deleted with the Delete key; the dialog's proposal taken.
click_word 'DOOMED' 1 "$LX" "$LY" "$LW" "$LH"
xdotool key Delete
dialog=$(wait_window '^Delete Partition$') || { shot read-error-no-delete.png; fail "Delete opened no Delete Partition"; }
xdotool windowfocus --sync "$dialog" key Return
gone 'Delete Partition' || { shot read-error-delete-open.png; fail "the Delete Partition dialog stayed open"; }
# A box that asks again is answered with OK.
settled
for other in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do
  [ "$other" = "$main" ] && continue
  xdotool windowfocus --sync "$other" key Return 2>/dev/null || true
  settled
done
shot read-error-queued.png

# The disk goes short under the program, then the tool bar's Commit.
truncate -s 2M "$image"
xdotool windowfocus --sync "$main"
click_picture icon_commit 1 "$X" "$((Y + 22))" "$WIDTH" 50

# Every box the commit raises is read and answered (Escape: Cancel on the read error question, OK
# on a message) until only the main window is left. A program that waits on itself never shows one.
boxes=0 quiet=0 texts=""
end=$((SECONDS + 120))
while ((SECONDS < end)); do
  shown=$(xdotool search --onlyvisible --name '.' 2>/dev/null | grep -vx "$main" || true)
  # Done once the main window has stood alone for two seconds after a box.
  if [ -z "$shown" ]; then quiet=$((quiet + 1)); else quiet=0; fi
  if ((boxes > 0 && quiet >= 4)); then break; fi
  for box in $shown; do
    title=$(xdotool getwindowname "$box" 2>/dev/null) || continue
    # The commit's own progress window stays until the commit ends.
    case $title in Error | Warning! | Information | Confirmation) ;; *) continue ;; esac
    settled
    boxes=$((boxes + 1))
    shot "read-error-box-$boxes.png"
    eval "$(xdotool getwindowgeometry --shell "$box" | sed 's/^/B/')"
    texts+="$title: $(screen_lines "$BX" "$BY" "$BWIDTH" "$BHEIGHT" | tr '\n' ' ') | "
    xdotool windowfocus --sync "$box" key Escape 2>/dev/null || true
    settled
  done
  settled
done
if ((boxes == 0)); then
  shot read-error-hang.png
  gdb -batch -p "$pid" -ex "thread apply all bt" >"$shots/read-error-hang-stacks.txt" 2>&1 || true
  fail "the commit over a disk that cannot be read showed no question and no failure within 120 s (the program" \
       "hangs; screen and stacks: $shots/read-error-hang.*)"
fi
echo "the commit said: $texts"
grep -qiE 'read|sector|error|fail|changed|disk' <<<"$texts" || fail "the boxes said neither a read error nor a failure: $texts"

# The window still answers: Disk > Exit asks about the steps still pending, and No ends the program.
xdotool windowfocus --sync "$main" key alt+d
settled
choose_word '^Exit' "$X" "$((Y + 20))" 300 420
ask=$(wait_window '^Confirmation$') || { shot read-error-no-exit-question.png; fail "Disk > Exit asked nothing of the steps still pending"; }
shot read-error-exit-question.png
xdotool windowfocus --sync "$ask" key alt+n
ended "$pid"
wait "$pid" || fail "exit status $?"
echo "the commit over a disk cut short asked or failed, and the program went on; pictures in $shots"
