#!/usr/bin/env bash
# readme_commands_test.sh window|guest BUILD: runs the commands README.md gives in its `sh` blocks,
# as a reader types them from the top of a clone, with the reader's /tmp folders and build/ put
# where this run keeps its own. `window` runs the desktop program's command on $DISPLAY until the
# first-run question is on the screen; `guest` runs the tabulon-fb guest command and judges its
# picture. `./dev` commands are only checked to be ones ./dev knows: running them here would build
# and test this tree inside its own test (CI runs ./dev test itself). A command this script cannot
# tell how to run fails it, so a new README command is never left untried.
set -euo pipefail
mode=$1 build=$(cd "$2" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill -- "-$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "readme_commands_test: $*" >&2; exit 1; }

mapfile -t commands < <(awk '/^```sh$/ { on = 1; next } /^```$/ { on = 0 } on && NF && !/^#/' "$root/README.md")
[ "${#commands[@]}" -ge 4 ] || fail "README.md gives ${#commands[@]} commands; it should give the set-up, the window and the guest"

ran=0
cd "$root"
for typed in "${commands[@]}"; do
  command=${typed//\/tmp\/tabulon-demo/$tmp/demo}
  command=${command//\/tmp\/tabulon-guest/$tmp/guest}
  command=${command// build\// $build/}
  case "$command" in
    ./dev\ *)
      ./dev help | grep -q -- "${command%% *} ${command#./dev }" || fail "./dev does not know: $typed"
      ;;
    TABULON_DISKS=*/program/tabulon*)
      [ "$mode" = window ] || continue
      export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/.config ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
      unset TABULON_SETTINGS
      mkdir -p "$HOME"
      setsid bash -c "$command" &
      pid=$!
      timeout 60 xdotool search --sync --onlyvisible --name '^Select User Interface Mode$' >/dev/null ||
        fail "no window after: $typed"
      # The demo disks the command made are the three the program shows.
      [ "$(ls "$tmp"/demo/*.img | wc -l)" = 3 ] || fail "the demo disks were not made by: $typed"
      kill -- "-$pid"
      wait "$pid" 2>/dev/null || true
      pid=""
      ran=$((ran + 1))
      ;;
    tools/qemu-fb/run\ *)
      [ "$mode" = guest ] || continue
      # The guest boots on the demo disks the window's command made before it.
      tools/make-demo-disks "$tmp/demo" >/dev/null
      bash -c "$command" >"$tmp/guest.log" 2>&1 || { cat "$tmp/guest.log"; fail "the guest command failed: $typed"; }
      grep -q '"ok": true' "$tmp/guest/result.json" || { cat "$tmp/guest.log"; fail "the guest run did not end well"; }
      # A picture of the main window showing the first demo disk: its swap partition's name, read
      # from the partition view (the 640x480 screen's right part, read twice as large).
      convert "$tmp/guest/main.png" -crop 410x400+228+80 +repage -resize 200% "$tmp/view.png"
      text=$(OMP_THREAD_LIMIT=1 tesseract "$tmp/view.png" - 2>/dev/null)
      grep -q 'Linux Swap' <<<"$text" || fail "the guest's picture shows no demo disk: $text"
      ran=$((ran + 1))
      ;;
    *)
      fail "README.md gives a command this test cannot run: $typed"
      ;;
  esac
done
[ "$ran" -ge 1 ] || fail "no $mode command in README.md"
echo "readme_commands_test: $mode: $ran command(s) ran as README.md gives them"
