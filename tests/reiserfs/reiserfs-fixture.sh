#!/bin/sh
# Fixtures for the ReiserFS tests, filled and read by the ReiserFS driver of a qemu guest (the
# host kernel has none). Bare volume images; the guest sees the n-th one given as /dev/vd<a+n>.
#   reiserfs-fixture.sh fill DIR        makes DIR/v35.img and DIR/v36.img (3.5 and 3.6), fills
#                                       both and writes DIR/v35.manifest and DIR/v36.manifest
#                                       (FIXTURE_MIB, FIXTURE_FILLER_MIB and FIXTURE_BULK_MIB
#                                       change the volume size, the filler and the bulk data)
#   reiserfs-fixture.sh manifest IMG... prints "N type size sha256 path" for every entry of each
set -eu
here=$(cd "$(dirname "$0")" && pwd)
qemu=$here/../../tools/qemu-fb/run
mode=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
letters=abcdefghijklmnop

# The manifest of the volume mounted at /mnt, each line prefixed with $1. The files' sizes and
# hashes come from one stat and one sha256sum for all of them, read in step with the sorted list:
# three processes a file took most of a guest run's time under emulation.
list='list() { (cd /mnt && find . ! -name . | sort >/tmp/list.all &&
  while read -r p; do [ -L "$p" ] || [ -d "$p" ] || printf "%s\0" "$p"; done </tmp/list.all >/tmp/list.files &&
  xargs -0 -r stat -c %s </tmp/list.files >/tmp/list.sizes &&
  xargs -0 -r sha256sum </tmp/list.files | cut -d" " -f1 >/tmp/list.sums &&
  exec 3</tmp/list.sizes 4</tmp/list.sums && while read -r p; do
  if [ -L "$p" ]; then echo "M $1 l 0 $(readlink "$p") $p";
  elif [ -d "$p" ]; then echo "M $1 d 0 - $p";
  else read -r s <&3 && read -r h <&4 && echo "M $1 f $s $h $p"; fi; done </tmp/list.all); }'

guest() {  # guest COMMANDS EXPECT VOLUMES [DATA...]
  cmd=$1 expect=$2 vols=$3
  shift 3
  drives="" i=0
  for v in $vols; do drives="$drives -drive file=$v,format=raw,if=virtio"; i=$((i + 1)); done
  last=/dev/vd$(echo $letters | cut -c$i)
  wait_disk="i=0; while [ ! -e $last ] && [ \$i -lt 100 ]; do sleep 0.1; i=\$((i+1)); done; mkdir -p /mnt"
  # The guest kernel's ReiserFS now and then blocks a mount for good under host load ("task mount
  # blocked"), whatever the volume; such a run is tried once more from the same images.
  for attempt in 1 2; do
    if "$qemu" --modules virtio_pci,virtio_blk,reiserfs --timeout 280 --out "$work/out" --qemu-args "$drives" \
      --marker "guest: starting" --end-marker "guest: exit=" --expect "$expect" \
      --cmd "$wait_disk; $list; $cmd" /bin/busybox "$@" >"$work/run.log" 2>&1; then
      break
    fi
    cat "$work/run.log" "$work/out/serial.log" >&2
    [ $attempt = 2 ] && exit 1
    echo "reiserfs-fixture: the guest run failed; trying it once more" >&2
  done
  tr -d '\r' <"$work/out/serial.log" >"$work/serial"
}

case $mode in
fill)
  dir=$1
  mkdir -p "$dir"
  for f in 35 36; do
    rm -f "$dir/v$f.img"
    truncate -s "${FIXTURE_MIB:-64}M" "$dir/v$f.img"
    mkreiserfs -f -q --format 3.${f#3} "$dir/v$f.img" >/dev/null 2>&1
  done
  # The guest kernel refuses a 3.5 directory item shorter than 24 bytes per entry: the root made
  # by mkreiserfs gets padded names, and every name is long; directories made by that kernel
  # start as "." and ".." alone and are refused, so the 3.5 tree is flat.
  python3 "$here/pad-root-35.py" "$dir/v35.img"
  t=$work/t35
  mkdir -p "$t"
  i=0
  while [ $i -lt 400 ]; do
    head -c $(( (i * 997) % 3900 )) /dev/urandom >"$t/a file with a long enough name $i.txt"
    i=$((i + 1))
  done
  head -c 5000000 /dev/urandom >"$t/a big file with a long enough name.bin"
  head -c 70000 /dev/urandom >"$t/a file of several blocks with a long name.bin"
  : >"$t/an empty file with a long enough name"
  # A filler written first and removed last leaves the tree's blocks high, so that a shrink has
  # to move them.
  # Several hundred small files (their tails fill many leaves, so the tree gets more than two
  # levels), nested directories, empty files, files of a few blocks and one of several megabytes.
  t=$work/t36
  for d in 0 1 2 3 4 5; do
    for e in 0 1 2; do
      mkdir -p "$t/d$d/e$e/f"
      for f in 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31 32 33 34; do
        head -c $(( (d * 997 + e * 389 + f * 131) % 3900 )) /dev/urandom >"$t/d$d/e$e/file $f.txt"
      done
      head -c $(( 5000 + d * 9000 + e * 3000 )) /dev/urandom >"$t/d$d/e$e/f/blocks.bin"
      : >"$t/d$d/e$e/f/empty"
    done
  done
  head -c 5000000 /dev/urandom >"$t/big.bin"
  # Bulk for the benchmark: FIXTURE_BULK_MIB more MiB in files of 8 MiB.
  i=0
  while [ $i -lt $(( ${FIXTURE_BULK_MIB:-0} / 8 )) ]; do
    mkdir -p "$t/bulk"
    head -c 8M /dev/urandom >"$t/bulk/$i"
    i=$((i + 1))
  done
  : >"$t/empty at root"
  guest 'for n in 0 1; do d=/dev/vd$(echo ab | cut -c$((n + 1))); src=/app/t3$((5 + n));
           mount -t reiserfs $d /mnt &&
           dd if=/dev/zero of=/mnt/filler bs=1M count=${FIXTURE_FILLER_MIB:-12} 2>/dev/null && sync && cp -a $src/. /mnt/ && rm /mnt/filler &&
           umount /mnt && mount -t reiserfs -o ro $d /mnt &&
           list $n && umount /mnt || exit 1; done; echo FIL""LED' FILLED "$dir/v35.img $dir/v36.img" \
    "$work/t35:t35" "$work/t36:t36"
  grep '^M 0 ' "$work/serial" | cut -d' ' -f3- >"$dir/v35.manifest"
  grep '^M 1 ' "$work/serial" | cut -d' ' -f3- >"$dir/v36.manifest"
  ;;
manifest)
  n=0 cmd=""
  for v in "$@"; do
    cmd="$cmd mount -t reiserfs -o ro /dev/vd$(echo $letters | cut -c$((n + 1))) /mnt && echo \"M $n mounted\" && list $n && umount /mnt;"
    n=$((n + 1))
  done
  guest "$cmd echo MANIF""ESTED" MANIFESTED "$*"
  grep '^M ' "$work/serial" | cut -d' ' -f2-
  ;;
*) echo "usage: $0 fill DIR | manifest IMAGE..." >&2; exit 2 ;;
esac
