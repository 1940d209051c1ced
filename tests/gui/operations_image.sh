#!/usr/bin/env bash
# Sourced by the operation tests: `operations_image DIR` makes DIR/ops.img (sparse, 256 MiB) with a
# FAT16 primary ALPHA (active), a FAT32 primary BRAVO, an NTFS primary CHARLIE, and in the extended
# area an ext2 logical delta and a swap logical, free space after them; each file system holds a
# few files. `partition_sums IMAGE` prints each partition's number and the sha256 of its sectors;
# `judge_file_systems IMAGE` runs each file system's own checker over its partition.
ops_part() {  # image number: "start size" of the partition in sectors
  sfdisk -d "$1" | awk -v p="$1$2" '$1 == p { gsub(/[,=]/, " "); for (i = 1; i <= NF; i++) { if ($i == "start") s = $(i + 1); if ($i == "size") z = $(i + 1) } print s, z }'
}

operations_image() {
  local dir=$1 image=$1/ops.img start size
  truncate -s 256M "$image"
  sfdisk -q --no-reread --no-tell-kernel "$image" <<'T'
label: dos
start=2048, size=65536, type=6, bootable
start=67584, size=139264, type=c
start=206848, size=81920, type=7
start=288768, size=131072, type=5
start=290816, size=65536, type=83
start=358400, size=16384, type=82
T
  mkdir -p "$dir/files"
  printf 'hello from the test\n' >"$dir/files/readme.txt"
  head -c 300000 /dev/urandom >"$dir/files/random.bin"
  seq 1 20000 >"$dir/files/numbers.txt"
  local n
  for n in 1 2 3 5 6; do
    read -r start size <<<"$(ops_part "$image" "$n")"
    rm -f "$dir/part.tmp"
    truncate -s $((size * 512)) "$dir/part.tmp"
    case $n in
      1) mkfs.vfat -F 16 -n ALPHA "$dir/part.tmp" >/dev/null
         MTOOLS_SKIP_CHECK=1 mcopy -i "$dir/part.tmp" "$dir"/files/* ::/ ;;
      2) mkfs.vfat -F 32 -n BRAVO "$dir/part.tmp" >/dev/null
         MTOOLS_SKIP_CHECK=1 mcopy -i "$dir/part.tmp" "$dir"/files/* ::/ ;;
      3) mkntfs -q -F -f -L CHARLIE -p "$start" -H 255 -S 63 "$dir/part.tmp" >/dev/null 2>&1 ;;
      5) mkfs.ext2 -q -F -L delta -I 128 -O ^resize_inode,^dir_index -d "$dir/files" "$dir/part.tmp" >/dev/null ;;
      6) mkswap -L swap "$dir/part.tmp" >/dev/null 2>&1 ;;
    esac
    dd if="$dir/part.tmp" of="$image" bs=1M oflag=seek_bytes seek=$((start * 512)) conv=notrunc,sparse status=none
  done
  rm -f "$dir/part.tmp"
}

partition_sums() {
  local n start size
  for n in 1 2 3 5 6; do
    read -r start size <<<"$(ops_part "$1" "$n")"
    printf '%s %s\n' "$n" "$(dd if="$1" bs=1M iflag=skip_bytes,count_bytes skip=$((start * 512)) count=$((size * 512)) status=none | sha256sum | cut -c1-64)"
  done
}

# Each file system's checker, read-only, on a copy of its partition; the FAT volumes also list
# their files with mtools. Prints what fails; answers non-zero then.
judge_file_systems() {
  local image=$1 tmp n start size bad=0
  tmp=$(mktemp -d)
  for n in 1 2 3 5; do
    read -r start size <<<"$(ops_part "$image" "$n")"
    dd if="$image" of="$tmp/p" bs=1M iflag=skip_bytes,count_bytes skip=$((start * 512)) count=$((size * 512)) conv=sparse status=none
    case $n in
      1 | 2) fsck.fat -n "$tmp/p" >/dev/null 2>&1 || { echo "fsck.fat fails on partition $n"; bad=1; }
             MTOOLS_SKIP_CHECK=1 mtype -i "$tmp/p" ::/readme.txt | grep -q 'hello from the test' ||
               { echo "readme.txt unreadable on partition $n"; bad=1; } ;;
      3) ntfsls "$tmp/p" >/dev/null 2>&1 || { echo "ntfsls fails on partition $n"; bad=1; } ;;
      5) e2fsck -fn "$tmp/p" >/dev/null 2>&1 || { echo "e2fsck fails on partition $n"; bad=1; }
         debugfs -R 'cat /readme.txt' "$tmp/p" 2>/dev/null | grep -q 'hello from the test' ||
           { echo "readme.txt unreadable on partition $n"; bad=1; } ;;
    esac
  done
  rm -rf "$tmp"
  return "$bad"
}
