#!/usr/bin/env bash
# Copies and moves chosen as a person would through the running program: a FAT32, an ext2, an NTFS
# and a FAT12 partition copied to free space on the same disk and to a second disk, one partition
# moved right and one left over its own old place. Every case is committed on its own and judged:
# sfdisk for the new table, each file system's checker, its kind and version as before (a FAT12
# volume stays FAT12), and a manifest of every file (path, size, sha256) equal to the original's,
# for a copy on both the source and the copy. Pictures go to $TABULON_BINARY_DIR/screenshots/TEST.
set -euo pipefail
program=$1
here=$(dirname "$0")
# shellcheck source=program_test_env.sh
. "$here/program_test_env.sh"
export MTOOLS_SKIP_CHECK=1

# Disk 1 (256 MiB, in cylinders C of 255 x 63 sectors): FAT32 BRAVO up to 5C, a free cylinder,
# ext2 echo on 6C-8C, NTFS charlie on 8C-10C, a free cylinder, an extended partition from 11C with
# FAT12 FOXTROT in its first cylinder and free space after it. Disk 2 (256 MiB): an empty table.
C=16065
disk1=$work/one.img disk2=$work/two.img
truncate -s 256M "$disk1" "$disk2"
sfdisk -q --no-reread --no-tell-kernel "$disk1" <<T
label: dos
start=2048, size=$((5 * C - 2048)), type=c
start=$((6 * C)), size=$((2 * C)), type=83
start=$((8 * C)), size=$((2 * C)), type=7
start=$((11 * C)), size=$((524288 - 11 * C)), type=5
start=$((11 * C + 63)), size=$((C - 63)), type=1
T
printf 'label: dos\n' | sfdisk -q --no-reread --no-tell-kernel "$disk2"
files=$work/files
mkdir -p "$files/sub"
printf 'hello from the test\n' >"$files/readme.txt"
head -c 300000 /dev/urandom >"$files/random.bin"
seq 1 20000 >"$files/sub/numbers.txt"
entry() {  # image start: "start size type" of the entry starting there, or of partition N with #N
  sfdisk -d "$1" | awk -v want="$2" -v dev="$1" '$1 ~ /^\// {
    line = $0; gsub(/[,=]/, " ", line); n = split(line, f, " "); s = z = t = ""
    for (i = 1; i <= n; i++) { if (f[i] == "start") s = f[i + 1]; if (f[i] == "size") z = f[i + 1]; if (f[i] == "type") t = f[i + 1] }
    if (s == want || "#" substr($1, length(dev) + 1) == want) { print s, z, t; exit } }'
}
# The table's entries without the active flag (the table writer marks one partition active when
# none is).
entries() { sfdisk -d "$1" | grep '^/' | sed 's/, bootable//' || true; }
cut_out() {  # image start size file
  dd if="$1" of="$4" bs=1M iflag=skip_bytes,count_bytes skip=$(($2 * 512)) count=$(($3 * 512)) conv=sparse status=none
}
for n in 1 2 3 5; do
  read -r start size _ <<<"$(entry "$disk1" "#$n")"
  rm -f "$work/p"
  truncate -s $((size * 512)) "$work/p"
  case $n in
    1) mkfs.vfat -F 32 -s 1 -n BRAVO "$work/p" >/dev/null
       mcopy -s -i "$work/p" "$files"/* ::/ ;;
    2) mkfs.ext2 -q -F -L echo -I 128 -O ^resize_inode,^dir_index -d "$files" "$work/p" >/dev/null ;;
    3) mkntfs -q -F -f -L charlie -p "$start" -H 255 -S 63 "$work/p" >/dev/null 2>&1
       for f in readme.txt random.bin; do ntfscp "$work/p" "$files/$f" "$f" >/dev/null 2>&1; done ;;
    5) mkfs.vfat -F 12 -n FOXTROT "$work/p" >/dev/null
       mcopy -s -i "$work/p" "$files"/* ::/ ;;
  esac
  dd if="$work/p" of="$disk1" bs=1M oflag=seek_bytes seek=$((start * 512)) conv=notrunc,sparse status=none
done

# "path size sha256" of every file of the volume in file (kind fat, ext2 or ntfs), sorted.
manifest() {  # kind file
  local out=$work/tree
  rm -rf "$out"
  mkdir -p "$out"
  case $1 in
    fat) mcopy -s -n -i "$2" '::/*' "$out/" ;;
    ext2) debugfs -R "rdump / $out" "$2" >/dev/null 2>&1
          rm -rf "$out/lost+found" ;;
    ntfs) ntfsls "$2" | while read -r name; do ntfscat "$2" "$name" >"$out/$name"; done ;;
  esac
  (cd "$out" && find . -type f -printf '%p %s ' -exec sh -c 'sha256sum <"$1" | cut -c1-64' _ {} \; | sort)
}
# The checker of the kind, its words on failure; the volume's kind and version by blkid.
check() {  # kind file
  case $1 in
    fat) fsck.fat -n "$2" >"$work/check.txt" 2>&1 ;;
    ext2) e2fsck -fn "$2" >"$work/check.txt" 2>&1 ;;
    ntfs) ntfsresize -i -f "$2" >"$work/check.txt" 2>&1 && ntfsls "$2" >/dev/null 2>>"$work/check.txt" ;;
  esac || { cat "$work/check.txt" >&2; return 1; }
}
kind_of() { echo "$(blkid -p -o value -s TYPE "$1") $(blkid -p -o value -s VERSION "$1" || true)"; }

# The originals, read from disk 1 before anything runs.
declare -A original version
for pair in 1:fat 2:ext2 3:ntfs 5:fat; do
  n=${pair%%:*}
  read -r start size _ <<<"$(entry "$disk1" "#$n")"
  cut_out "$disk1" "$start" "$size" "$work/p"
  original[$n]=$(manifest "${pair#*:}" "$work/p")
  version[$n]=$(kind_of "$work/p")
  [ -n "${original[$n]}" ] || fail "no files read from partition $n"
done
[ "${version[5]}" = "vfat FAT12" ] || fail "the fixture's FOXTROT reads as ${version[5]}"

preset_settings $'[MAIN]\nViewMode=1\n\n[PartitionList]\nViewStyle=DETAILS\n'
export TABULON_DISKS=$disk1:$disk2
start_main 1010 720

# A row of the partition list clicked by its place: disk 1's rows keep their places, since every
# copy lands after them (rows are 20 pixels apart, the first under the disk's heading).
find_list_heading
click_row() {  # index
  point $((X + 290)) $((heading + 27 + 20 * $1)) click 1
  settled
}
# Either disk's partition table differs from the one read before the commit.
tables_changed() { [ "$(entries "$disk1")" != "$table1" ] || [ "$(entries "$disk2")" != "$table2" ]; }
# Waits until only the main window is shown (the dialogs and the commit window have gone).
wait_alone() {
  wait_limit=600 wait_until "the dialogs and the commit window to close" alone
}

# One case a row: copy or move | the source's name | its row in the list | its partition on disk 1 |
# its kind | where:
# "first" leaves the area the dialog offers first (for a move, the free cylinder beside it),
# "disk2" clicks disk 2's line in the graph. BRAVO is larger than the smallest FAT32 volume fits in
# the free cylinder beside it, so a move there keeps its size and lands over its own old place:
# first right (the cylinder after it), then left (the space freed before it, a row of its own).
cases=(
  "copy|BRAVO|0|1|fat|first"
  "copy|BRAVO|0|1|fat|disk2"
  "copy|echo|2|2|ext2|first"
  "copy|echo|2|2|ext2|disk2"
  "copy|charlie|3|3|ntfs|first"
  "copy|charlie|3|3|ntfs|disk2"
  "copy|FOXTROT|5|5|fat|disk2"
  "move|BRAVO|0|1|fat|first"
  "move|BRAVO|1|1|fat|first"
)
pictured=""
for case in "${cases[@]}"; do
  IFS='|' read -r action row index n kind where <<<"$case"
  echo "== $action $row to $where"
  read -r old_start old_size old_type <<<"$(entry "$disk1" "#$n")"
  table1=$(entries "$disk1") table2=$(entries "$disk2")
  click_row "$index"
  xdotool windowfocus --sync "$main"
  # The tool bar's Copy or Move button, found by its picture in the strip under the menu bar.
  if [ "$action" = copy ]; then title='Copy Partition'; else title='Move Partition'; fi
  click_picture "icon_operation_$action" 1 "$X" "$((Y + 22))" "$WIDTH" 50
  if [ "$kind" = ext2 ] && [ "$action" = move ]; then
    warn=$(wait_window '^Warning!$') || fail "no warning before moving a Linux partition"
    xdotool windowfocus --sync "$warn" key Return
  fi
  dialog=$(wait_window "^$title\$") || { shot copy-move-no-dialog.png; fail "no \"$title\" for $row"; }
  settled
  eval "$(xdotool getwindowgeometry --shell "$dialog" | sed 's/^/D/')"
  if [ "$where" = disk2 ]; then
    # Disk 2's line is the graph's second; its free area is the line's right end.
    point $((DX + DWIDTH - 60)) $((DY + 176)) click 1
    settled
  fi
  # Pictures of both pages, once for a copy and once for a move.
  first=""
  [[ " $pictured " == *" $action "* ]] || first=1
  [ -z "$first" ] || shot "copy-move-page1-$action.png"
  xdotool windowfocus --sync "$dialog" key alt+n
  settled
  [ -z "$first" ] || shot "copy-move-page2-$action.png"
  pictured="$pictured $action"
  xdotool windowfocus --sync "$dialog" key Return
  gone "$title" || { shot copy-move-stuck.png; fail "\"$title\" stayed open for $row"; }
  xdotool windowfocus --sync "$main" key alt+o
  settled
  xdotool key Up Return
  wait_limit=300 poll tables_changed || true
  settled
  wait_alone
  # The result: for a copy the one new entry (disk 2 or disk 1), for a move the source's entry.
  if [ "$action" = copy ]; then
    image=$disk1
    [ "$where" = disk2 ] && image=$disk2
    before=$([ "$where" = disk2 ] && echo "$table2" || echo "$table1")
    new=$(entries "$image" | grep -vxF -f <(printf '%s\n' "$before") | grep -v 'type=5' || true)
    [ "$(grep -c . <<<"$new")" = 1 ] || fail "$row copied to $where: new entries \"$new\""
    read -r start size type <<<"$(sed 's/.*start= *\([0-9]*\), size= *\([0-9]*\), type=\([0-9a-f]*\).*/\1 \2 \3/' <<<"$new")"
    [ "$type" = "$old_type" ] || fail "the copy of $row has type $type, not $old_type"
    results=("$disk1 $old_start $old_size" "$image $start $size")
    [ "$(entry "$disk1" "#$n")" = "$old_start $old_size $old_type" ] || fail "copying $row changed its entry"
  else
    read -r start size type <<<"$(entry "$disk1" "#$n")"
    [ "$type" = "$old_type" ] || fail "moved $row has type $type"
    [ "$start" != "$old_start" ] || fail "$row did not move"
    # Over its own old place: the new place overlaps the old.
    ((start < old_start + old_size && old_start < start + size)) || fail "$row moved off its old place ($old_start -> $start)"
    results=("$disk1 $start $size")
  fi
  for r in "${results[@]}"; do
    read -r img s z <<<"$r"
    cut_out "$img" "$s" "$z" "$work/p"
    check "$kind" "$work/p" || fail "$action $row: the checker fails on $img at $s"
    [ "$(kind_of "$work/p")" = "${version[$n]}" ] || fail "$action $row: $img at $s is $(kind_of "$work/p"), not ${version[$n]}"
    [ "$(manifest "$kind" "$work/p")" = "${original[$n]}" ] || fail "$action $row: the files on $img at $s differ"
  done
  sfdisk -V "$disk1" >/dev/null 2>&1 || fail "sfdisk finds disk 1's table invalid after $action $row"
  sfdisk -V "$disk2" >/dev/null 2>&1 || fail "sfdisk finds disk 2's table invalid after $action $row"
done
shot copy-move-end.png
echo "copies and moves through the dialog, each committed and judged: as chosen; pictures in $shots"
