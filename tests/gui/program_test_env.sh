# Sourced by the scripts that run the program as a person would: a folder of the test's own
# ($work, removed when the script ends) holding the program's home and configuration folder (its
# settings file is $settings), the folder for pictures of the screen ($shots), and the two helpers
# every such script uses.
shots=$TABULON_BINARY_DIR/screenshots
mkdir -p "$shots"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
mkdir -p "$HOME"
export XDG_CONFIG_HOME=$work/config
unset TABULON_SETTINGS
# The machine-wide settings (the start-up password) are the test's own too.
export TABULON_MACHINE_SETTINGS=$work/machine.ini
settings=$XDG_CONFIG_HOME/tabulon/tabulon.ini
# Settings written before the program starts: `preset_settings TEXT`.
preset_settings() {
  mkdir -p "$(dirname "$settings")"
  printf '%s' "$1" >"$settings"
}

fail() { echo "FAIL: $*" >&2; exit 1; }
# `one_partition_disk SIZE`: the program's only disk, an image of SIZE ($work/disk.img) with a DOS
# table and one 32 MiB Linux partition at 1 MiB.
one_partition_disk() {
  image=$work/disk.img
  truncate -s "$1" "$image"
  printf 'label: dos\nstart=2048, size=65536, type=83\n' | sfdisk -q "$image"
  export TABULON_DISKS=$image
}
# `record_opener`: a stand-in for the desktop's opener (xdg-open) first on PATH, which writes each
# address it is given as a line of $work/opened.
record_opener() {
  mkdir -p "$work/bin"
  printf '#!/bin/sh\nprintf "%%s\\n" "$*" >>"%s"\n' "$work/opened" >"$work/bin/xdg-open"
  chmod +x "$work/bin/xdg-open"
  export PATH=$work/bin:$PATH
}
# `point X Y [COMMAND...]`: the pointer moved to X, Y, on from there only once it is there, then the
# rest of an xdotool command line (click 1, mousedown 1, key End). xdotool's own --sync waits for a
# motion, and when the pointer already stands there none comes: it gives up after some 15 s.
point() {
  local x=$1 y=$2 at
  shift 2
  at=$(xdotool getmouselocation 2>/dev/null | sed -n 's/^x:\([0-9]*\) y:\([0-9]*\) .*/\1 \2/p') || true
  if [ "$at" = "$x $y" ]; then
    [ $# = 0 ] || xdotool "$@"
  else
    xdotool mousemove --sync "$x" "$y" "$@"
  fi
}
shot() { xwd -root -silent | convert xwd:- "$shots/$1"; }
# `ended PID`: the program asked to exit ended within 30 s. When it did not, the screen and every
# thread's stack are kept beside the other pictures, so a failure seen once under load can be read.
ended() {
  timeout 30 tail --pid="$1" -f /dev/null && return 0
  local name
  name=$(basename "$0" .sh)-not-ended
  shot "$name.png" 2>/dev/null || true
  gdb -batch -p "$1" -ex "thread apply all bt" >"$shots/$name-stacks.txt" 2>&1 || true
  grep -E '^(Thread|#[0-9])' "$shots/$name-stacks.txt" | head -n 60 >&2 || true
  fail "the program did not end after Disk > Exit (screen and stacks: $shots/$name.*)"
}
# The id of the first visible window named as the pattern says, waiting up to 30 s for it. A search
# is tried again when it fails: xdotool gives up on an X error, and a window the program makes and
# drops at its start (a tooltip, a menu) can vanish while the search walks the window tree.
wait_window() {
  local end=$((SECONDS + 30)) id
  while ((SECONDS < end)); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1) || true
    if [ -n "$id" ]; then
      echo "$id"
      return 0
    fi
    sleep 0.2
  done
  return 1
}
# `judge_golden NAME PICTURE REFERENCE`: a picture against a reviewed one. Pixels that differ by more
# than a tenth in colour may number at most a fifth of a percent of the picture; a difference picture
# goes to $shots. With TABULON_UPDATE_GOLDENS=1 a missing or differing golden is written instead
# (review it before committing). A mismatch sets failed=1 and the script goes on.
judge_golden() {
  local name=$1 picture=$2 reference=$3 size allowed differing
  if [ ! -f "$reference" ]; then
    if [ "${TABULON_UPDATE_GOLDENS:-0}" = 1 ]; then
      cp "$picture" "$reference"
      echo "wrote $reference"
      return
    fi
    echo "FAIL: no golden $reference (picture in $picture; TABULON_UPDATE_GOLDENS=1 writes it)" >&2
    failed=1
    return
  fi
  size=$(identify -format '%w %h' "$picture")
  allowed=$(( ${size% *} * ${size#* } / 500 ))
  differing=$(compare -metric AE -fuzz 10% "$reference" "$picture" "$shots/$name-diff.png" 2>&1 >/dev/null || true)
  echo "$name: $differing pixels differ (at most $allowed)"
  if ! [[ $differing =~ ^[0-9]+$ ]] || [ "$differing" -gt "$allowed" ]; then
    if [ "${TABULON_UPDATE_GOLDENS:-0}" = 1 ]; then
      cp "$picture" "$reference"
      echo "wrote $reference"
      return
    fi
    echo "FAIL: $name differs from $reference ($differing pixels; see $shots;" \
         "TABULON_UPDATE_GOLDENS=1 rewrites it)" >&2
    failed=1
  fi
}
