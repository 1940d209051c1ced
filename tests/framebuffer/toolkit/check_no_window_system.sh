#!/bin/sh
# check_no_window_system.sh BINARY...: each framebuffer binary imports no symbol of X11, Xft,
# fontconfig or GL, and names no X library among the ones it needs.
status=0
for bin in "$@"; do
  if [ ! -f "$bin" ]; then
    echo "$bin: missing" >&2
    status=1
    continue
  fi
  found=$(nm -u "$bin" | awk '{print $NF}' | grep -E '^(X[A-Z_a-z]|_X[A-Za-z]|Xft|Fc[A-Z]|glX|gl[A-Z]|GLX|_?XShm|XRender)' || true)
  if [ -n "$found" ]; then
    echo "$bin imports window-system symbols:" >&2
    echo "$found" | head -20 >&2
    status=1
  fi
  needed=$(readelf -d "$bin" 2>/dev/null | grep NEEDED | grep -E 'libX|libGL|libfontconfig|libxcb' || true)
  if [ -n "$needed" ]; then
    echo "$bin needs window-system libraries:" >&2
    echo "$needed" >&2
    status=1
  fi
done
exit $status
