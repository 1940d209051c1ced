#!/usr/bin/env bash
# The Copy Partition wizard as a person plays it: Wizards > Copy Partition, the FAT32 volume SRCFAT of
# disk 1 clicked, the place left at the start of disk 2 (before the logical FAT16 volume DONOR16 that
# fills that disk's extended partition), DONOR16 ticked as the one that gives room, 23.53 MB typed
# (or the most the page offers, when less), the offered type and file system, the label TINYCOPY,
# Finish. Then a label change on SRCFAT (LATER), queued after the copy, and Commit. Judged on both
# images: sfdisk, fsck.fat, every file (path, size, sha256) of the copy equal to the source's and of
# DONOR16 as before, the copy's label TINYCOPY by blkid and mlabel, SRCFAT's label LATER.
# Pictures go to $TABULON_BINARY_DIR/screenshots/TEST.
set -euo pipefail
program=$1
here=$(dirname "$0")
# shellcheck source=program_test_env.sh
. "$here/program_test_env.sh"
export MTOOLS_SKIP_CHECK=1

# Cylinders C of 255 x 63 sectors. Disk 1 (64 MiB): FAT32 SRCFAT on cylinders 0-4. Disk 2 (8
# cylinders): cylinder 0 free, an extended partition on 1-7 filled by the logical FAT16 DONOR16.
C=16065
disk1=$work/one.img disk2=$work/two.img
truncate -s 64M "$disk1"
truncate -s $((8 * C * 512)) "$disk2"
sfdisk -q --no-reread --no-tell-kernel "$disk1" <<T
label: dos
start=63, size=$((5 * C - 63)), type=c
T
sfdisk -q --no-reread --no-tell-kernel "$disk2" <<T
label: dos
start=$C, size=$((7 * C)), type=5
start=$((C + 63)), size=$((7 * C - 63)), type=6
T
files=$work/files
mkdir -p "$files/sub"
printf 'hello from the test\n' >"$files/readme.txt"
head -c 300000 /dev/urandom >"$files/random.bin"
seq 1 20000 >"$files/sub/numbers.txt"
# "start size type" of each partition of the image but the extended one, in the table's order.
entries() {  # image
  sfdisk -d "$1" | awk '$1 ~ /^\// {
    line = $0; gsub(/[,=]/, " ", line); n = split(line, f, " "); s = z = t = ""
    for (i = 1; i <= n; i++) { if (f[i] == "start") s = f[i + 1]; if (f[i] == "size") z = f[i + 1]; if (f[i] == "type") t = f[i + 1] }
    if (t != "5" && t != "f") print s, z, t }'
}
cut_out() {  # image start size file
  rm -f "$4"
  dd if="$1" of="$4" bs=1M iflag=skip_bytes,count_bytes skip=$(($2 * 512)) count=$(($3 * 512)) conv=sparse status=none
}
put_in() {  # file image start
  dd if="$1" of="$2" bs=1M oflag=seek_bytes seek=$(($3 * 512)) conv=notrunc,sparse status=none
}
truncate -s $(((5 * C - 63) * 512)) "$work/p"
mkfs.vfat -F 32 -s 1 -h 63 -n SRCFAT "$work/p" >/dev/null
mcopy -s -i "$work/p" "$files"/* ::/
put_in "$work/p" "$disk1" 63
rm -f "$work/p"
truncate -s $(((7 * C - 63) * 512)) "$work/p"
mkfs.vfat -F 16 -h 63 -n DONOR16 "$work/p" >/dev/null
mcopy -s -i "$work/p" "$files"/* ::/
put_in "$work/p" "$disk2" $((C + 63))

# "path size sha256" of every file of the FAT volume in file, sorted.
manifest() {  # file
  local out=$work/tree
  rm -rf "$out"
  mkdir -p "$out"
  mcopy -s -n -i "$1" '::/*' "$out/"
  (cd "$out" && find . -type f -printf '%p %s ' -exec sh -c 'sha256sum <"$1" | cut -c1-64' _ {} \; | sort)
}
cut_out "$disk1" 63 $((5 * C - 63)) "$work/p"
source_files=$(manifest "$work/p")
cut_out "$disk2" $((C + 63)) $((7 * C - 63)) "$work/p"
donor_files=$(manifest "$work/p")
[ -n "$source_files" ] && [ "$source_files" = "$donor_files" ] || fail "no files read from the fixture's volumes"

preset_settings $'[MAIN]\nViewMode=1\n\n[PartitionList]\nViewStyle=DETAILS\n'
export TABULON_DISKS=$disk1:$disk2
start_main 1010 720
MX=$X MY=$Y MW=$WIDTH MH=$HEIGHT
# Wizards > Copy Partition, clicked.
xdotool windowfocus --sync "$main" key alt+z
settled
choose_word '^Copy' 180 20 200 80
wizard=$(wait_window '^Copy Partition Wizard$') || { shot wizard-copy-none.png; fail "no wizard"; }
xdotool windowfocus --sync "$wizard"
settled
eval "$(xdotool getwindowgeometry --shell "$wizard")"
# The page's title, as the reader sees it.
page_title() { screen_lines "$X" "$Y" "$WIDTH" 60 | head -3 | tr '\n' ' '; }

wait_page 'Partition To Copy' source
click_word 'SRCFAT' 1 "$X" "$Y" "$WIDTH" "$HEIGHT"
shot wizard-copy-source.png
xdotool key alt+n
wait_page 'Location' place
# The place list opens on the start of the last disk: disk 2, before its extended partition.
shot wizard-copy-place.png
xdotool key alt+n
wait_page 'Select Partitions' donors
click_word 'DONOR16' 1 "$X" "$Y" "$WIDTH" "$HEIGHT"
shot wizard-copy-donors.png
xdotool key alt+n
wait_page 'Partition Size' size
# The largest size the page offers is the row's last "Size: N MB"; 23.53 MB, or that when less.
largest=$(screen_lines "$X" "$((Y + 80))" "$WIDTH" 80 | grep -o 'Size: *[0-9.]* MB' | tail -1 |
  grep -o '[0-9.]* MB' | cut -d' ' -f1) || true
[ -n "$largest" ] || { shot wizard-copy-size.png; fail "no largest size on the size page"; }
typed=$(awk -v m="$largest" 'BEGIN { print (m < 23.53 ? m : 23.53) }')
xdotool type --delay 80 "$typed MB"
settled
shot wizard-copy-size.png
xdotool key alt+n
# The type, file-system and letter pages as offered, up to the label's.
for _ in $(seq 6); do
  settled
  title=$(page_title)
  [[ $title == *Label* ]] && break
  xdotool key alt+n
done
wait_page 'Label' label
xdotool type --delay 50 'TINYCOPY'
xdotool key alt+n
wait_page 'Structure' preview
shot wizard-copy-preview.png
xdotool key alt+f
gone 'Copy Partition Wizard' || { shot wizard-copy-stuck.png; fail "the wizard stayed open after Finish"; }
[ "$(entries "$disk2" | wc -l)" = 1 ] || fail "disk 2 changed before the commit"

# SRCFAT's label changed afterwards: its row chosen, Change Label from its context menu, LATER.
xdotool windowfocus --sync "$main"
click_any_case=1 click_word 'SRCFAT' 1 "$((MX + 229))" "$((MY + 90))" "$((MW - 239))" "$((MH - 270))"
point "$cx" "$cy" click 3
settled
click_any_case=1 choose_word 'abel' $((cx - 5)) $((cy - 5)) 220 300
dialog=$(wait_window '^Partition Label$') || { shot wizard-copy-no-label.png; fail "no Partition Label dialog"; }
xdotool windowfocus --sync "$dialog" key alt+l ctrl+a
xdotool type 'LATER'
settled
shot wizard-copy-label.png
xdotool key Return
gone 'Partition Label' || { shot wizard-copy-label-open.png; fail "the label dialog stayed open"; }

# Operations > Commit (its last command); the commit's windows run to their end.
before1=$(sfdisk -d "$disk1") before2=$(sfdisk -d "$disk2")
xdotool windowfocus --sync "$main" key alt+o
settled
xdotool key Up Return
table_changed() { [ "$(sfdisk -d "$disk2")" != "$before2" ]; }
wait_limit=300 poll table_changed || true
wait_limit=300 poll alone || true
settled
shot wizard-copy-committed.png

sfdisk -V "$disk1" >/dev/null 2>&1 && sfdisk -V "$disk2" >/dev/null 2>&1 || fail "sfdisk finds a table invalid"
[ "$(sfdisk -d "$disk1")" = "$before1" ] || fail "disk 1's table changed: $(sfdisk -d "$disk1")"
cut_out "$disk1" 63 $((5 * C - 63)) "$work/p"
[ "$(blkid -p -o value -s LABEL "$work/p")" = LATER ] ||
  fail "SRCFAT's label is \"$(blkid -p -o value -s LABEL "$work/p")\", not LATER: the later label was not written"
fsck.fat -n "$work/p" >"$work/check.txt" 2>&1 || { cat "$work/check.txt" >&2; fail "fsck.fat fails on disk 1"; }
[ "$(manifest "$work/p")" = "$source_files" ] || fail "the source's files changed"

copy="" donor=""
while read -r s z t; do
  cut_out "$disk2" "$s" "$z" "$work/q"
  label=$(blkid -p -o value -s LABEL "$work/q" || true)
  case $label in
    TINYCOPY) copy="$s $z $t"
              [ "$(mlabel -s -i "$work/q" :: | sed 's/^ *Volume label is *//; s/ *$//')" = TINYCOPY ] ||
                fail "mlabel reads the copy's label as \"$(mlabel -s -i "$work/q" ::)\""
              [ "$(manifest "$work/q")" = "$source_files" ] || fail "the copy's files differ from the source's" ;;
    DONOR16) donor="$s $z $t"
             [ "$(manifest "$work/q")" = "$donor_files" ] || fail "DONOR16's files changed" ;;
    *) fail "a partition of disk 2 ($s $z $t) has the label \"$label\"" ;;
  esac
  fsck.fat -n "$work/q" >"$work/check.txt" 2>&1 || { cat "$work/check.txt" >&2; fail "fsck.fat fails on $label"; }
done < <(entries "$disk2")
[ -n "$copy" ] || fail "no partition labelled TINYCOPY on disk 2: $(sfdisk -d "$disk2")"
[ -n "$donor" ] || fail "no DONOR16 on disk 2: $(sfdisk -d "$disk2")"
read -r cs cz _ <<<"$copy"
read -r ds dz _ <<<"$donor"
((cs < ds)) || fail "the copy ($cs) does not lie before DONOR16 ($ds)"
((dz < 7 * C - 63)) || fail "DONOR16 gave no room ($dz sectors)"
# The size typed, within a cylinder (an end rounded to one).
awk -v z="$cz" -v mb="$typed" -v c="$C" 'BEGIN { d = z * 512 / 1048576 - mb; if (d < 0) d = -d; exit !(d < c * 512 / 1048576) }' ||
  fail "the copy has $cz sectors, $typed MB was typed"
echo "SRCFAT copied before DONOR16 as TINYCOPY ($cz sectors), the later label LATER written; committed and judged"
