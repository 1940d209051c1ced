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
shot() { xwd -root -silent | convert xwd:- "$shots/$1"; }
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
