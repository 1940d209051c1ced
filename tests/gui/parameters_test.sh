#!/usr/bin/env bash
# The file-system parameter dialogs driven as a person would, one case a row, all in one program
# run on one disk image: the partition chosen in the list, the command from the row's context
# menu (Advanced), the dialog edited with the keyboard, OK, then Commit. After each commit the
# image is judged: the parameter as the peer tool reads it (minfo for the root directory and the
# cluster size, dumpe2fs -h for the i-nodes, sfdisk for the type), the file system's checker, and
# a manifest (paths, sizes, sha256) of every file on each partition, equal before and after.
# Pictures of each dialog go to $TABULON_BINARY_DIR/screenshots/TEST.
set -euo pipefail
program=$1
here=$(dirname "$0")
# shellcheck source=program_test_env.sh
. "$here/program_test_env.sh"
# shellcheck source=operations_image.sh
. "$here/operations_image.sh"
# shellcheck source=operations_person.sh
. "$here/operations_person.sh"
export MTOOLS_SKIP_CHECK=1

operations_image "$work"
image=$work/ops.img
preset_settings $'[MAIN]\nViewMode=1\n\n[PartitionList]\nViewStyle=DETAILS\n'
export TABULON_DISKS=$image

# ---- the judges

# A copy of partition N in $work/p.
extract() {  # number
  local start size
  read -r start size <<<"$(ops_part "$image" "$1")"
  rm -f "$work/p"
  dd if="$image" of="$work/p" bs=1M iflag=skip_bytes,count_bytes skip=$((start * 512)) count=$((size * 512)) conv=sparse status=none
}
# The number the peer tool prints after the words.
field() {  # words text
  grep -m1 "$1" <<<"$2" | sed "s/.*$1[^0-9]*\([0-9]*\).*/\1/"
}
minfo_of() { extract "$1"; minfo -i "$work/p"; }
root_slots() { field 'max available root directory slots' "$(minfo_of "$1")"; }
cluster_sectors() { field 'cluster size:' "$(minfo_of "$1")"; }
inode_count() { extract "$1"; field 'Inode count:' "$(dumpe2fs -h "$work/p" 2>/dev/null)"; }
type_of() { sfdisk --part-type "$image" "$1" | tr -d " "; }
# Every file's path, size and sha256 on each data partition, after its checker found it clean.
manifests() {
  local n kind
  for n in 1 2 3 5; do
    echo "== $n"
    extract "$n"
    kind=$(blkid -p -o value -s TYPE "$work/p")
    rm -rf "$work/files" && mkdir "$work/files"
    case $kind in
      vfat) fsck.fat -n "$work/p" >/dev/null 2>&1 || fail "fsck.fat finds faults on partition $n"
            mcopy -s -n -i "$work/p" ::/ "$work/files/" ;;
      ext2) e2fsck -fn "$work/p" >/dev/null 2>&1 || fail "e2fsck finds faults on partition $n"
            debugfs -R "rdump / $work/files" "$work/p" >/dev/null 2>&1 ;;
      ntfs) ntfsls "$work/p" >/dev/null 2>&1 || fail "ntfsls fails on partition $n"
            continue ;;
      *) fail "partition $n holds \"$kind\"" ;;
    esac
    (cd "$work/files" && find . -type f -printf '%p %s ' -exec sh -c 'sha256sum < "$1" | cut -c1-64' _ {} \; | sort)
  done
}

# ---- what a person does

# Chooses a row of the partition list by its place: the rows keep their places, since no case
# adds or removes a partition (rows are 20 pixels apart, the first under the disk's heading).
choose_row() {  # index
  [ -n "${heading:-}" ] || find_list_heading
  xdotool windowfocus --sync "$main"
  cx=$((X + 290)) cy=$((heading + 27 + 20 * $1))
  point "$cx" "$cy" click 1
  settled
}
# The row's context menu, Advanced (found without its first letter, which the reader takes for
# another when it is underlined), then the command by a word of its own in the cascade.
open_advanced() {  # word
  point "$cx" "$cy" click 3
  settled
  click_word "dvanced" 0 $((cx - 5)) $((cy - 5)) 180 300
  choose_word "$1" $((cx + 50)) $((cy - 60)) 260 300
}
# Steps of the person in the open dialog: "keys K..." presses keys, "type TEXT" types, "click
# PATTERN" clicks the last word of the dialog that matches (the lowest: the new value's field
# below the present value).
act() {
  local spot
  case $1 in
    click) eval "$(xdotool getwindowgeometry --shell "$dialog" | sed 's/^/D/')"
           spot=$(screen_words "$DX" "$DY" "$DWIDTH" "$DHEIGHT" 3 | awk -v w="$2" '$1 ~ w { s = $2 " " $3 } END { print s }')
           [ -n "$spot" ] || { shot "missing-$2.png"; fail "no \"$2\" in the dialog"; }
           read -r cx cy <<<"$spot"
           point "$cx" "$cy" click 1 ;;
    keys) shift; xdotool key --delay 150 "$@" ;;
    # The size the cluster box shows, in sectors of 512 bytes, as the size the commit must make.
    read-cluster)
      eval "$(xdotool getwindowgeometry --shell "$dialog" | sed 's/^/D/')"
      # The box right of "New cluster size:", the rightmost "cluster" of the dialog.
      spot=$(screen_words "$DX" "$DY" "$DWIDTH" "$DHEIGHT" 3 |
        awk 'tolower($1) == "cluster" && $2 > x { x = $2; s = $2 " " $3 } END { print s }')
      read -r cx cy <<<"$spot"
      xwd -root -silent | convert xwd:- -crop "90x24+$((cx + 82))+$((cy - 12))" +repage -resize 300% "$work/box.png"
      clusters_wanted=$(tesseract "$work/box.png" - --psm 7 2>/dev/null |
        sed -n 's/^[^0-9]*\([0-9][0-9]*\) *\(KB\|bytes\).*/\1 \2/p' | head -1 |
        awk '{ print $2 == "KB" ? $1 * 2 : $1 / 512 }')
      [ -n "$clusters_wanted" ] || fail "the cluster box's size cannot be read" ;;
    type) shift; xdotool type "$*" ;;
  esac
  settled
}

start_main 1010 720

# What each case expects afterwards, as a command that fails when it does not hold.
want_root_1024() { [ "$(root_slots 1)" = 1024 ] || fail "ALPHA's root holds $(root_slots 1) entries, not 1024"; }
want_root_2048() { [ "$(root_slots 1)" = 2048 ] || fail "ALPHA's root holds $(root_slots 1) entries, not 2048"; }
want_more_inodes() {
  [ "$(inode_count 5)" -gt "$inodes_before" ] || fail "delta has $(inode_count 5) i-nodes, not more than $inodes_before"
}
want_type() {  # partition type
  [ "$(type_of "$1")" = "$2" ] || fail "partition $1 has type $(type_of "$1"), not $2"
}
want_cluster_change() {
  local now
  now=$(cluster_sectors 1)
  [ "$now" != "$clusters_before" ] || fail "ALPHA's clusters are still $now sectors"
  [ "$now" = "$clusters_wanted" ] || fail "ALPHA's clusters are $now sectors, not $clusters_wanted"
}
inodes_before=$(inode_count 5)
clusters_before=$(cluster_sectors 1)
[ "$(root_slots 1)" = 512 ] || fail "the fixture's ALPHA has $(root_slots 1) root entries"

# One case a row: name | the row (0 ALPHA, 1 BRAVO, 4 delta) | a word of the Advanced command | the dialog's title | a box answered
# before the dialog, or - | the person's steps, ";" between them | the judge.
cases=(
  "resize-root|0|^Root|Resize Root|-|keys alt+n ctrl+a;type 1024;keys Tab|want_root_1024"
  # Nothing clicked, no letter pressed: the dialog opens with the keys on its spinner.
  "resize-root-typed-at-once|0|^Root|Resize Root|-|type 2048;keys Tab|want_root_2048"
  "change-inode|4|node|Change Space per i-node|Warning!|click ^4,?096$;keys Down|want_more_inodes"
  # The list has the keys from the start: Up from BRAVO's 0Ch is 0Bh.
  "change-type-matching|1|^type|Partition Type|-|keys Up|want_type 2 b"
  "change-type-warned|0|^type|Partition Type|-|click ^NTFS|want_type 1 7"
  "cluster-size|0|^Cluster|Cluster Size|-|keys alt+n Down Down Down;read-cluster|want_cluster_change"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name item command title asked steps judge <<<"$row"
  echo "-- $name"
  # The files as the last case left them: nothing touches the image between one case's judges and
  # the next case's start.
  [ -n "${after:-}" ] || after=$(manifests)
  before=$after
  choose_row "$item"
  open_advanced "$command"
  if [ "$asked" != - ]; then
    box=$(wait_window "^$asked\$") || { shot "$name-no-box.png"; fail "$name: no \"$asked\" box"; }
    xdotool windowfocus --sync "$box" key Return
    gone "$asked" || fail "$name: the \"$asked\" box stayed open"
  fi
  dialog=$(wait_window "^$title\$") || { shot "$name-no-dialog.png"; fail "$name: no \"$title\""; }
  xdotool windowfocus --sync "$dialog"
  settled
  IFS=';' read -ra parts <<<"$steps"
  for step in "${parts[@]}"; do
    # shellcheck disable=SC2086
    act $step
  done
  settled
  shot "parameters-$name.png"
  # OK by the mouse: the button left of Cancel in the dialog's bottom right corner.
  eval "$(xdotool getwindowgeometry --shell "$dialog" | sed 's/^/D/')"
  point $((DX + DWIDTH - 145)) $((DY + DHEIGHT - 21)) click 1
  settled
  # A type that does not match the file system is asked about; the person answers OK.
  if [ "$name" = change-type-warned ]; then
    box=$(wait_window '^Warning!$') || { shot "$name-no-warning.png"; fail "$name: no warning about the type"; }
    shot "parameters-$name-warning.png"
    xdotool windowfocus --sync "$box" key Return
  fi
  gone "$title" || { shot "$name-open.png"; fail "$name: the \"$title\" dialog stayed open"; }
  commit
  judged() { ($judge) >/dev/null 2>&1; }
  wait_limit=60 poll judged || true
  $judge
  after=$(manifests)
  [ "$after" = "$before" ] || fail "$name: files changed"
done
shot parameters-end.png
echo "root, i-node, type and cluster-size dialogs, each committed and judged: as chosen; pictures in $shots"
