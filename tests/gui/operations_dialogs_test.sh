#!/usr/bin/env bash
# The resize, convert, format, delete, wipe and create dialogs driven as a person would, one
# case a row, all in one program run on one disk image: the partition chosen in the list, the
# command from the row's context menu, the dialog filled in with the keyboard, OK, then Commit;
# after each commit the image is judged: sfdisk for the table, the file system's own checker, and
# a manifest (paths, sizes, sha256) of every file on each partition that must keep its data. A
# picture of each dialog is kept in $TABULON_BINARY_DIR/screenshots/TEST.
# `operations_dialogs_test.sh PROGRAM [PART]`: PART (1 to 6) runs only that part's cases, on an image
# made as the earlier parts leave it, so the parts can run side by side; without it every case runs.
set -euo pipefail
program=$1 part=${2:-}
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
# The cases of each part, in order. Each part starts from the image as the parts before it leave
# it, made here with the file systems' own tools: BRAVO converted to FAT16, then formatted as ext2
# BRAVOX (holding the files BRAVO held), then CHARLIE deleted and the disk's end wiped, then golf
# made as a primary FAT16 volume in CHARLIE's place.
parts=(""
  "resize-shrink-keeps-start convert-fat32-to-fat16"
  "convert-fat16-to-fat32 format-fat32-to-ext2"
  "delete-ntfs-primary wipe-free-space"
  "create-logical-ext2"
  "create-primary-fat16"
  "delete-new-primary convert-logical-to-primary")
[[ $part =~ ^[1-6]?$ ]] || fail "no part $part: the parts are 1 to $((${#parts[@]} - 1))"
tail_start=$((288768 + 131072))
# Until the wipe, the disk's last free area holds old data, so a wipe can be seen.
if [ "${part:-1}" -le 3 ]; then
  head -c $(((524288 - tail_start) * 512)) /dev/urandom | dd of="$image" bs=1M oflag=seek_bytes seek=$((tail_start * 512)) conv=notrunc status=none
fi
# Partition N made anew by a command given the partition's file, and given the type.
remake() {  # number sfdisk-type command...
  local n=$1 type=$2 start size
  shift 2
  read -r start size <<<"$(ops_part "$image" "$n")"
  rm -f "$work/part.tmp"
  truncate -s $((size * 512)) "$work/part.tmp"
  "$@" "$work/part.tmp"
  dd if="$work/part.tmp" of="$image" bs=1M oflag=seek_bytes seek=$((start * 512)) conv=notrunc status=none
  rm -f "$work/part.tmp"
  sfdisk -q --part-type "$image" "$n" "$type"
}
fat16_bravo() { mkfs.vfat -F 16 -n BRAVO "$1" >/dev/null && mcopy -i "$1" "$work"/files/* ::/; }
ext2_bravox() { mkfs.ext2 -q -F -L BRAVOX -I 128 -O ^resize_inode,^dir_index -d "$work/files" "$1" >/dev/null; }
fat16_golf() { mkfs.vfat -F 16 -n golf "$1" >/dev/null 2>&1; }
case ${part:-1} in
  2) remake 2 6 fat16_bravo ;;
  3 | 4 | 5 | 6)
    remake 2 83 ext2_bravox
    [ "$part" = 3 ] || sfdisk -q --no-reread --no-tell-kernel --delete "$image" 3 >/dev/null ;;
esac
if [ "$part" = 6 ]; then
  printf '206848,40960,6\n' | sfdisk -q --no-reread --no-tell-kernel -N 3 "$image" >/dev/null
  remake 3 6 fat16_golf
fi
preset_settings $'[MAIN]\nViewMode=1\n\n[PartitionList]\nViewStyle=DETAILS\n'
export TABULON_DISKS=$image

# ---- the judges

# "number start size type" of the partition whose file system is labelled so, or nothing.
by_label() {  # label
  local n start size type
  while read -r n start size type; do
    if [ "$(blkid -p -O $((start * 512)) -S $((size * 512)) -o value -s LABEL "$image" 2>/dev/null)" = "$1" ]; then
      echo "$n $start $size $type"
      return
    fi
  done < <(sfdisk -d "$image" | awk -v dev="$image" 'index($1, dev) == 1 {
    line = $0; gsub(/[,=]/, " ", line); k = split(line, f, " ")
    for (i = 1; i <= k; i++) { if (f[i] == "start") s = f[i + 1]; if (f[i] == "size") z = f[i + 1]; if (f[i] == "type") t = f[i + 1] }
    if (t != "5" && t != "f") print substr($1, length(dev) + 1), s, z, t }')
}
# A copy of the labelled partition in $work/p.
extract() {  # label
  local n start size type
  read -r n start size type <<<"$(by_label "$1")"
  [ -n "${size:-}" ] || fail "no partition labelled $1: $(sfdisk -d "$image")"
  rm -f "$work/p"
  dd if="$image" of="$work/p" bs=1M iflag=skip_bytes,count_bytes skip=$((start * 512)) count=$((size * 512)) conv=sparse status=none
}
# Every file's path, size and sha256 on the labelled partition (FAT through mtools, ext2 through
# debugfs), after its checker found it clean.
manifest() {  # label
  local kind
  extract "$1"
  kind=$(blkid -p -o value -s TYPE "$work/p")
  rm -rf "$work/files" && mkdir "$work/files"
  case $kind in
    vfat) fsck.fat -n "$work/p" >/dev/null 2>&1 || fail "fsck.fat finds faults on $1"
          mcopy -s -n -i "$work/p" ::/ "$work/files/" ;;
    ext2) e2fsck -fn "$work/p" >/dev/null 2>&1 || fail "e2fsck finds faults on $1"
          debugfs -R "rdump / $work/files" "$work/p" >/dev/null 2>&1 ;;
    ntfs) ntfsls "$work/p" >/dev/null 2>&1 || fail "ntfsls fails on $1"; return ;;
    *) fail "$1 holds \"$kind\"" ;;
  esac
  (cd "$work/files" && find . -type f -printf '%p %s ' -exec sh -c 'sha256sum < "$1" | cut -c1-64' _ {} \; | sort)
}
# The manifests of the labels named, one after another, in $listed. Each label's is kept in known[]
# for the next case (nothing touches the image between one case's judges and the next case's
# start); "fresh" reads every one from the image again.
declare -A known
list_files() {  # fresh|kept label...
  local l
  [ "$1" = kept ] || known=()
  shift
  listed=
  for l in "$@"; do
    if [ -z "${known[$l]+set}" ]; then
      known[$l]=$(manifest "$l")
    fi
    listed+="== $l"$'\n'"${known[$l]}"$'\n'
  done
}
# The checker of the kind named passes on the labelled partition, whose table entry has one of the
# types ("6/e").
clean_as() {  # label blkid-version-or-type sfdisk-type
  local n start size type got
  read -r n start size type <<<"$(by_label "$1")"
  [[ ${type:-} =~ ^(${3//\//|})$ ]] || fail "$1 has type ${type:-none}, not $3: $(sfdisk -d "$image")"
  extract "$1"
  # FAT's kind is blkid's VERSION (FAT16, FAT32); others' is the TYPE.
  got=$(blkid -p -o value -s TYPE "$work/p" 2>/dev/null || true)
  [ "$got" != vfat ] || got=$(blkid -p -o value -s VERSION "$work/p")
  [ "$got" = "$2" ] || fail "$1 holds $got, not $2"
  case $2 in
    FAT*) fsck.fat -n "$work/p" >/dev/null 2>&1 || fail "fsck.fat finds faults on $1" ;;
    ext2) e2fsck -fn "$work/p" >/dev/null 2>&1 || fail "e2fsck finds faults on $1" ;;
  esac
}
# The partition whose number is given is logical (5 and on) or primary (1 to 4).
is_logical() { read -r n _ <<<"$(by_label "$1")"; [ "${n:-0}" -ge 5 ] || fail "$1 is partition ${n:-none}, not a logical one"; }
is_primary() { read -r n _ <<<"$(by_label "$1")"; [ "${n:-9}" -le 4 ] || fail "$1 is partition ${n:-none}, not a primary one"; }
# The labelled partition's table entry begins and ends where the numbers say.
placed_at() {  # label start size
  local n start size type
  read -r n start size type <<<"$(by_label "$1")"
  [ "${start:-} ${size:-}" = "$2 $3" ] || fail "$1 is at ${start:-none} size ${size:-none}, not $2 size $3"
}
gone_label() { [ -z "$(by_label "$1")" ] || fail "$1 is still there: $(sfdisk -d "$image")"; }
# No byte of the disk's end, after the last partition up to the end of its last whole cylinder
# (255 heads of 63 sectors: the free area the views offer), is left as it was.
tail_end=$((524288 / 16065 * 16065))
tail_zero() {
  cmp -s <(dd if="$image" bs=1M iflag=skip_bytes,count_bytes skip=$((tail_start * 512)) count=$(((tail_end - tail_start) * 512)) status=none) \
    <(head -c $(((tail_end - tail_start) * 512)) /dev/zero) || fail "the wiped space still holds data"
}

# ---- what a person does

# Chooses a row of the list: the row whose first word matches, or with "+N" the Nth row below it.
choose_row() {  # word[+N]
  xdotool windowfocus --sync "$main"
  # Only the names' column is read: the reader reads a chosen (shaded) row better alone.
  click_word "${1%%+*}" 1 "$LX" "$LY" 110 "$LH"
  if [[ $1 == *+* ]]; then
    for _ in $(seq "${1##*+}"); do xdotool key Down; done
    settled
    # The keyboard moved the choice; the menu opens at the chosen row (the rows are 20 pixels apart).
    cy=$((cy + 20 * ${1##*+}))
  fi
}
# The row's context menu, then the command (a cascade first: "Advanced>Convert"). The words are
# found without their first letter, which the reader takes for another when it is underlined; only
# the menu's own region is read.
open_command() {  # [cascade>]command
  point "$cx" "$cy" click 3
  settled
  local item=$1
  if [[ $item == *'>'* ]]; then
    local first=${item%%>*}
    click_word "${first:1}" 0 $((cx - 5)) $((cy - 5)) 180 240
    item=${item##*>}
    choose_word "${item:1}" $((cx + 50)) $((cy - 30)) 220 200
  else
    choose_word "${item:1}" $((cx - 5)) $((cy - 5)) 180 240
  fi
}
# One edit in the open dialog ($dialog): "combo LETTER PATTERN" opens the control of the caption
# with that underlined letter and steps through its list until the pattern shows on its line;
# "type LETTER TEXT" replaces the value of the control of that caption with the text.
edit() {  # action letter argument
  local line try
  case $1 in
    combo)
      xdotool key "alt+$2"
      # Down through the list, then up from its end: the list starts where the current kind stands.
      for try in $(seq 18); do
        eval "$(xdotool getwindowgeometry --shell "$dialog" | sed 's/^/D/')"
        line=$(screen_words "$DX" "$DY" "$DWIDTH" "$DHEIGHT" 3 | awk '{ printf "%s ", $1 }')
        grep -qE "$3" <<<"$line" && return 0
        xdotool key "$( ((try <= 6)) && echo Down || echo Up)"
        settled
      done
      shot "combo-$3.png"
      fail "no \"$3\" in the list of alt+$2 (read: $line)" ;;
    type)
      xdotool key "alt+$2" ctrl+a
      xdotool type "$3"
      xdotool key Tab ;;
  esac
}

# A window other than the main one is shown (a warning before a dialog), its id kept in $warning.
other_window() { warning=$(xdotool search --onlyvisible --name '.' 2>/dev/null | grep -vx "$main" | head -1) || true; [ -n "$warning" ]; }
"$program" & pid=$!
main=$(wait_window '^Kestrin Tabulon$') || fail "no main window"
xdotool windowmove --sync "$main" 0 0 windowsize --sync "$main" 1010 720
settled
eval "$(xdotool getwindowgeometry --shell "$main")"
LX=$((X + 229)) LY=$((Y + 90)) LW=$((WIDTH - 239)) LH=$((HEIGHT - 270))

# One case a row: name | the row chosen | the command | the dialog's title ("!" before it: a warning
# comes first) | its edits, ";" between them | the judges afterwards, ";" between them | the labels
# whose files must stay.
cases=(
  "resize-shrink-keeps-start|Disk+1|Resize|Resize Partition|type s 24|placed_at ALPHA 2048 49152;clean_as ALPHA FAT16 6|ALPHA delta"
  "convert-fat32-to-fat16|BRAVO|Advanced>Convert|Convert Partition|combo f FAT16|clean_as BRAVO FAT16 6/e|ALPHA delta"
  "convert-fat16-to-fat32|BRAVO|Advanced>Convert|Convert Partition|combo f FAT32|clean_as BRAVO FAT32 b/c;clean_as ALPHA FAT16 6|ALPHA delta"
  "format-fat32-to-ext2|BRAVO|Format|Format Partition|combo f Ext2;type l BRAVOX|clean_as BRAVOX ext2 83;gone_label BRAVO|ALPHA delta"
  "delete-ntfs-primary|CHARLIE|Delete|Delete Partition||gone_label CHARLIE|ALPHA delta BRAVOX"
  "wipe-free-space|Linux+1|Wipe|Wipe Unallocated Space||tail_zero|ALPHA delta BRAVOX"
  "create-logical-ext2|Linux+1|Create|Create Partition|combo r Logical.Partition;combo f Ext2;type l foxtrot;type s 30|is_logical foxtrot;clean_as foxtrot ext2 83|ALPHA delta BRAVOX"
  # CHARLIE's entry is free: its place, before the extended partition, takes a primary one.
  "create-primary-fat16|BRAVOX+1|Create|Create Partition|combo r Primary.Partition;combo f FAT16;type l golf;type s 20|is_primary golf;clean_as golf FAT16 6/e|ALPHA delta BRAVOX"
  "delete-new-primary|golf|Delete|Delete Partition||gone_label golf|ALPHA delta BRAVOX"
  # The first logical partition, at the extended partition's start, becomes primary where it
  # stands (after the warning every Linux volume's conversion gives).
  "convert-logical-to-primary|delta|Advanced>Convert|!Convert Partition|combo p Primary.Partition|is_primary delta;clean_as delta ext2 83|ALPHA delta BRAVOX"
)
# Every case is in a part, so the parts together run them all.
for row in "${cases[@]}"; do
  [[ " ${parts[*]} " == *" ${row%%|*} "* ]] || fail "the case ${row%%|*} is in no part"
done
for row in "${cases[@]}"; do
  IFS='|' read -r name item command title edits judges keep <<<"$row"
  [ -z "$part" ] || [[ " ${parts[$part]} " == *" $name "* ]] || continue
  echo "-- $name"
  # shellcheck disable=SC2086
  list_files kept $keep
  before=$listed
  choose_row "$item"
  open_command "$command"
  if [[ $title == '!'* ]]; then
    # A warning comes before the dialog: answered with OK.
    title=${title#!}
    warning=
    poll other_window || true
    [ -n "$warning" ] || { shot "$name-no-warning.png"; fail "$name: no warning before \"$title\""; }
    settled
    shot "$name-warning.png"
    xdotool windowfocus --sync "$warning" key Return
  fi
  dialog=$(wait_window "^$title\$") || { shot "$name-no-dialog.png"; fail "$name: no \"$title\""; }
  xdotool windowfocus --sync "$dialog"
  IFS=';' read -ra steps <<<"$edits"
  for step in "${steps[@]}"; do
    # shellcheck disable=SC2086
    edit $step
  done
  settled
  shot "$name.png"
  # OK by the mouse: the button left of Cancel in the dialog's bottom right corner (the reader
  # does not always read "OK" on it).
  eval "$(xdotool getwindowgeometry --shell "$dialog" | sed 's/^/D/')"
  point $((DX + DWIDTH - 145)) $((DY + DHEIGHT - 21)) click 1
  gone "$title" || { shot "$name-open.png"; fail "$name: the \"$title\" dialog stayed open"; }
  # A box that asks again (a delete's or a format's warning) is answered with OK.
  settled
  for other in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do
    [ "$other" = "$main" ] && continue
    shot "$name-asked.png"
    xdotool windowfocus --sync "$other" key Return 2>/dev/null || true
    settled
  done
  commit
  IFS=';' read -ra checks <<<"$judges"
  judge() { for check in "${checks[@]}"; do $check; done; }
  # The commit runs in the program's worker: the judges are asked until they pass or a minute
  # has gone, and their last answer stands.
  judged() { (judge) >/dev/null 2>&1; }
  wait_limit=60 poll judged || true
  judge
  # shellcheck disable=SC2086
  list_files fresh $keep
  [ "$listed" = "$before" ] || fail "$name: files changed on one of $keep"
done

xdotool windowfocus --sync "$main" key alt+d
settled
choose_word '^Exit' "$X" "$((Y + 20))" 300 420
ended "$pid"
wait "$pid" || fail "exit status $?"
echo "resize, convert, format, delete, wipe, create and primary/logical from the dialogs, each committed: as chosen; pictures in $shots"
