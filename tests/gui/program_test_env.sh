# Sourced by the scripts that run the program as a person would: a folder of the test's own
# ($work, removed when the script ends, as is the program the script started as $pid) holding the
# program's home and configuration folder (its settings file is $settings), the folder for this
# run's pictures of the screen ($shots), the helpers every such script uses, the waits a person
# makes (each a poll with a deadline: nothing here waits a fixed time for the program) and the
# screen reader (screen_reader.sh).
# The pictures of one test go to a folder of its own under the build's screenshots, named as ctest
# names the test (TABULON_TEST_NAME) or else as the script, emptied at the start of each run: tests
# run side by side never overwrite each other's pictures.
shots=$TABULON_BINARY_DIR/screenshots/${TABULON_TEST_NAME:-$(basename "$0" .sh)}
rm -rf "$shots"
mkdir -p "$shots"
work=$(mktemp -d)
trap 'kill "${pid:-}" 2>/dev/null || true; rm -rf "$work"' EXIT
export HOME=$work/home ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
# One thread for the screen reader: its parallel loops crawl when the other tests hold the cores
# (one reading took minutes on a machine loaded past its cores).
export OMP_THREAD_LIMIT=1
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
# How long a wait lasts before the test fails, in seconds: long enough for a machine loaded well
# past its cores, where a window can take many seconds to come and one reading of the screen a
# minute (ctest's time limit of the whole test stays the outer bound).
wait_limit=${TABULON_WAIT_LIMIT:-120}
# `poll COMMAND...`: runs COMMAND again and again until it succeeds, at most $wait_limit seconds;
# false when it never does (the caller names the failure). The pause between two tries is a poll's
# interval, not a wait.
poll() {
  local end=$((SECONDS + wait_limit))
  until "$@"; do
    ((SECONDS < end)) || return 1
    sleep 0.1
  done
}
# `wait_until WHAT COMMAND...`: polls COMMAND; when it never succeeds, a picture of the screen is
# kept and the test fails naming WHAT it waited for and, where the command keeps it in $seen, what
# it saw last.
wait_until() {
  local what=$1
  shift
  seen=""
  poll "$@" && return 0
  shot "waited-$(tr -c 'A-Za-z0-9\n' - <<<"$what" | cut -c1-60).png" 2>/dev/null || true
  fail "waited ${wait_limit}s for $what${seen:+ (saw last: \"$seen\")}"
}
# The id of the first visible window whose name (or with --class, class) matches the pattern; false
# when none does.
find_window() {  # [--class] pattern
  local by=--name id
  [ "$1" != --class ] || { by=--class; shift; }
  id=$(xdotool search --onlyvisible "$by" "$1" 2>/dev/null | head -1) || true
  [ -n "$id" ] && echo "$id"
}
# `wait_window [--class] PATTERN`: the id of the first visible window named (or of the class) as
# the pattern says, once there is one; false after $wait_limit seconds without one (the caller names
# the failure). A failed search is simply tried again: xdotool gives up on an X error, and a window
# the program makes and drops at its start (a tooltip, a menu) can vanish while the search walks the
# window tree.
wait_window() { poll find_window "$@"; }
# `gone [--class] TITLE`: no visible window has the title (the whole name) any more; false when one
# still has it after $wait_limit seconds.
gone() {
  local by=()
  [ "$1" != --class ] || { by=(--class); shift; }
  poll no_window "${by[@]}" "^$1\$"
}
no_window() { ! find_window "$@" >/dev/null; }
# `start_main W H`: the program ($program) started (its id in $pid), its main window ($main) moved to
# the screen's top left corner and made W by H pixels once it shows, and its place and size (X, Y,
# WIDTH, HEIGHT) read once it has laid itself out again.
start_main() {
  "$program" & pid=$!
  main=$(wait_window '^Kestrin Tabulon$') || fail "no main window"
  xdotool windowmove --sync "$main" 0 0 || true
  xdotool windowsize --sync "$main" "$1" "$2" || true
  settled
  eval "$(xdotool getwindowgeometry --shell "$main")"
}
# Only the main window is shown (a commit window, a dialog has gone).
main_alone() { xdotool search --onlyvisible --name "^Kestrin Tabulon$" | wc -l | grep -qx 1; }
# Only one window is shown (the dialogs and the commit window have gone).
alone() {
  local n
  n=$(xdotool search --onlyvisible --name '.' 2>/dev/null | wc -l) || n=0
  [ "$n" -le 1 ]
}
# `wait_file WHAT FILE [BEFORE]`: FILE exists and is not empty, and when a digest BEFORE (from
# `digest FILE`) is given, its content differs from it.
wait_file() {
  wait_until "$1" file_changed "$2" "${3:-}"
}
file_changed() { [ -s "$1" ] && { [ -z "$2" ] || [ "$(digest "$1")" != "$2" ]; }; }
digest() { md5sum <"$1" | cut -d' ' -f1; }
# `wait_picture WHAT X Y W H BEFORE`: the region of the screen looks other than the digest BEFORE
# (from `region_digest X Y W H`): a window drawn again, a menu opened or closed there.
wait_picture() {
  wait_until "$1" picture_changed "${@:2}"
}
picture_changed() { [ "$(region_digest "$1" "$2" "$3" "$4")" != "$5" ]; }
region_digest() { xwd -root -silent | convert xwd:- -crop "$3x$4+$1+$2" +repage rgb:- | md5sum | cut -d' ' -f1; }
# `settled`: the program ($pid) has done what it was asked and drawn it, as a person waits for the
# screen to stop changing: its main thread asleep with no processor time spent, and the screen the
# same, over two looks in a row a tenth of a second apart. The program's state is read after each
# picture of the screen: a reply from the X server comes only after the server has handed on the
# events before it, so an event the program was sent has woken it by then. A screen that still
# changes after $wait_limit seconds (a commit's progress) is no failure in itself: the script goes on
# to what it really waits for, which names the failure if there is one.
settled() {
  poll screen_steady || echo "note: the screen still changed after ${wait_limit}s" >&2
}
screen_steady() {
  local look last="" _
  for _ in 1 2 3 4 5 6; do
    look=$(xwd -root -silent | md5sum)$(program_state) || return 1
    case $look in *" R "*|*" D "*) return 1 ;; esac
    if [ "$look" = "$last" ]; then
      return 0
    fi
    last=$look
    # Looks a little apart: a redraw the program has put off to a short timer comes between them.
    sleep 0.1
  done
  return 1
}
# The state and processor time of the program's main thread (nothing without a program).
program_state() {
  [ -n "${pid:-}" ] && [ -r "/proc/$pid/stat" ] || return 0
  # The name in brackets may hold spaces: the fields after it are counted from its end.
  sed 's/^.*) //' "/proc/$pid/stat" | awk '{ print " " $1 " " $12 " " $13 }'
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
# shellcheck source=screen_reader.sh
. "$(dirname "${BASH_SOURCE[0]}")/screen_reader.sh"
