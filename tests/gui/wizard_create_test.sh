#!/usr/bin/env bash
# The Create Partition wizard as a person plays it on a disk without free space: Wizards > Create
# Partition, both partitions (FAT32 BRAVO and ext2 echo) clicked in the list of those that may give
# room, 150 MB typed over the size offered, Primary, the offered file system, the label NEWONE,
# Finish; then Commit from the Operations menu. Judged on the image: sfdisk, every file of both old
# volumes (path, size, sha256) as before and their checkers clean, the new partition's size (the
# typed one), label and checker.
# Pictures go to $TABULON_BINARY_DIR/screenshots/TEST.
set -euo pipefail
program=$1
here=$(dirname "$0")
# shellcheck source=program_test_env.sh
. "$here/program_test_env.sh"
export MTOOLS_SKIP_CHECK=1

# 512 MiB in cylinders C of 255 x 63 sectors: BRAVO up to 31C, echo from 31C to the last whole
# cylinder. The engine finds no room for a partition anywhere.
C=16065
disk=$work/disk.img
truncate -s 512M "$disk"
sfdisk -q --no-reread --no-tell-kernel "$disk" <<T
label: dos
start=63, size=$((31 * C - 63)), type=c
start=$((31 * C)), size=$((34 * C)), type=83
T
files=$work/files
mkdir -p "$files/sub"
printf 'hello from the test\n' >"$files/readme.txt"
head -c 300000 /dev/urandom >"$files/random.bin"
seq 1 20000 >"$files/sub/numbers.txt"
entry() {  # image N: "start size type" of partition N
  sfdisk -d "$1" | awk -v want="$2" -v dev="$1" '$1 ~ /^\// && substr($1, length(dev) + 1) == want {
    line = $0; gsub(/[,=]/, " ", line); n = split(line, f, " "); s = z = t = ""
    for (i = 1; i <= n; i++) { if (f[i] == "start") s = f[i + 1]; if (f[i] == "size") z = f[i + 1]; if (f[i] == "type") t = f[i + 1] }
    print s, z, t }'
}
cut_out() {  # image start size file
  dd if="$1" of="$4" bs=1M iflag=skip_bytes,count_bytes skip=$(($2 * 512)) count=$(($3 * 512)) conv=sparse status=none
}
put_in() {  # file image start
  dd if="$1" of="$2" bs=1M oflag=seek_bytes seek=$(($3 * 512)) conv=notrunc,sparse status=none
}
read -r s1 z1 _ <<<"$(entry "$disk" 1)"
read -r s2 z2 _ <<<"$(entry "$disk" 2)"
truncate -s $((z1 * 512)) "$work/p1"
mkfs.vfat -F 32 -s 1 -h "$s1" -n BRAVO "$work/p1" >/dev/null
mcopy -s -i "$work/p1" "$files"/* ::/
put_in "$work/p1" "$disk" "$s1"
truncate -s $((z2 * 512)) "$work/p2"
mkfs.ext2 -q -F -L echo -b 1024 -I 128 -O ^resize_inode,^dir_index -d "$files" "$work/p2" >/dev/null
put_in "$work/p2" "$disk" "$s2"

# "path size sha256" of every file of the volume in file (kind fat or ext2), sorted.
manifest() {  # kind file
  local out=$work/tree
  rm -rf "$out"
  mkdir -p "$out"
  case $1 in
    fat) mcopy -s -n -i "$2" '::/*' "$out/" ;;
    ext2) debugfs -R "rdump / $out" "$2" >/dev/null 2>&1
          rm -rf "$out/lost+found" ;;
  esac
  (cd "$out" && find . -type f -printf '%p %s ' -exec sh -c 'sha256sum <"$1" | cut -c1-64' _ {} \; | sort)
}
# The checker of the volume's kind (by blkid), its words on failure.
check() {  # file
  case $(blkid -p -o value -s TYPE "$1") in
    vfat) fsck.fat -n "$1" ;;
    ext2) e2fsck -fn "$1" ;;
    ntfs) ntfsresize -i -f "$1" && ntfsls "$1" ;;
    *) echo "no checker for \"$(blkid -p -o value -s TYPE "$1")\""; false ;;
  esac >"$work/check.txt" 2>&1 || { cat "$work/check.txt" >&2; return 1; }
}
fat_files=$(manifest fat "$work/p1")
ext_files=$(manifest ext2 "$work/p2")
[ -n "$fat_files" ] && [ -n "$ext_files" ] || fail "no files read from the fixture's volumes"

preset_settings $'[MAIN]\nViewMode=1\n'
export TABULON_DISKS=$disk
"$program" & pid=$!
main=$(wait_window '^Kestrin Tabulon$') || fail "no main window"
xdotool windowmove --sync "$main" 0 0 windowsize --sync "$main" 1010 720
settled
xdotool windowfocus --sync "$main" key alt+z
settled
xdotool key alt+n
wizard=$(wait_window '^Create Partition Wizard$') || { shot wizard-create-none.png; fail "no wizard"; }
xdotool windowfocus --sync "$wizard"
settled
eval "$(xdotool getwindowgeometry --shell "$wizard")"
# The disk is full: the wizard opens on the partitions that may give room. Both are clicked.
click_word 'BRAVO' 1 "$X" "$Y" "$WIDTH" "$HEIGHT"
click_word 'echo' 1 "$X" "$Y" "$WIDTH" "$HEIGHT"
shot wizard-create-partitions.png
xdotool key alt+n
wait_page 'Partition Size' size
# The page offers its largest size first ("Maximum Partition Size: N MB"; the two texts stand side
# by side, the largest on the right: its size is the row's last). The field has the focus with its
# value selected: 150 MB is typed over it, a key at a time as a person types.
largest=$(screen_lines "$X" "$((Y + 80))" "$WIDTH" 80 | grep -o 'Size: *[0-9.]* MB' | tail -1 |
  grep -o '[0-9.]* MB' | cut -d' ' -f1) || true
[ -n "$largest" ] || { shot wizard-create-size.png; fail "no largest size on the size page"; }
awk -v mb="$largest" 'BEGIN { exit !(mb > 200) }' || fail "the page offers at most $largest MB"
typed=150
xdotool type --delay 80 "$typed MB"
settled
shot wizard-create-size.png
xdotool key alt+n
settled
if ! screen_lines "$X" "$Y" "$WIDTH" 60 | grep -q 'Partition Type'; then xdotool key alt+n; fi
wait_page 'Partition Type' type
shot wizard-create-type.png
xdotool key alt+p alt+n
wait_page 'File System' file-system
shot wizard-create-file-system.png
xdotool key alt+n
# A page for the letter shows only where the engine offers one: the label page focuses its field.
settled
if screen_lines "$X" "$Y" "$WIDTH" 60 | grep -q 'Letter'; then xdotool key alt+n; fi
wait_page 'Label' label
xdotool type --delay 50 'NEWONE'
xdotool key alt+n
wait_page 'Structure' preview
shot wizard-create-preview.png
xdotool key alt+f
gone 'Create Partition Wizard' || { shot wizard-create-stuck.png; fail "the wizard stayed open after Finish"; }
[ "$(entry "$disk" 1)" = "$s1 $z1 c" ] || fail "the table changed before the commit"

# Operations > Commit (its last command), then the commit's windows run to their end.
before=$(sfdisk -d "$disk")
xdotool windowfocus --sync "$main" key alt+o
settled
xdotool key Up Return
table_changed() { [ "$(sfdisk -d "$disk")" != "$before" ]; }
wait_limit=300 poll table_changed || true
wait_limit=300 poll alone || true
settled
shot wizard-create-committed.png

sfdisk -V "$disk" >/dev/null 2>&1 || fail "sfdisk finds the table invalid"
entries=$(sfdisk -d "$disk" | grep -c '^/') || true
[ "$entries" = 3 ] || fail "$entries entries after the commit, not 3: $(sfdisk -d "$disk")"
new="" old=()
for n in 1 2 3; do
  read -r s z t <<<"$(entry "$disk" "$n")"
  cut_out "$disk" "$s" "$z" "$work/q"
  label=$(blkid -p -o value -s LABEL "$work/q" || true)
  case $label in
    NEWONE) new="$s $z $t" ;;
    BRAVO) [ "$(manifest fat "$work/q")" = "$fat_files" ] || fail "BRAVO's files differ after the commit"
           ((z < z1)) || fail "BRAVO did not shrink ($z sectors)"
           old+=(BRAVO) ;;
    echo) [ "$(manifest ext2 "$work/q")" = "$ext_files" ] || fail "echo's files differ after the commit"
          ((z < z2)) || fail "echo did not shrink ($z sectors)"
          old+=(echo) ;;
    *) fail "partition $n has the label \"$label\"" ;;
  esac
  check "$work/q" || fail "the checker fails on partition $n ($label)"
done
[ "${#old[@]}" = 2 ] || fail "the old volumes found: ${old[*]}"
[ -n "$new" ] || fail "no partition labelled NEWONE"
read -r s z t <<<"$new"
# The size typed, within a cylinder (an end rounded to one).
awk -v z="$z" -v mb="$typed" -v c="$C" 'BEGIN { d = z * 512 / 1048576 - mb; if (d < 0) d = -d; exit !(d < c * 512 / 1048576) }' ||
  fail "the new partition has $z sectors, $typed MB was typed (the page offered $largest MB)"
echo "the wizard gathered room from BRAVO and echo for NEWONE ($z sectors, type $t); committed and judged"
