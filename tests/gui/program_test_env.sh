# Sourced by the scripts that run the program as a person would: a folder of the test's own
# ($work, removed when the script ends) holding the program's home, the folder for pictures of the
# screen ($shots), and the two helpers every such script uses.
shots=$TABULON_BINARY_DIR/screenshots
mkdir -p "$shots"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
mkdir -p "$HOME"

fail() { echo "FAIL: $*" >&2; exit 1; }
shot() { xwd -root -silent | convert xwd:- "$shots/$1"; }
