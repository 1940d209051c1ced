#!/bin/sh
# check_runtime_linked.sh BINARY...: each benchmark program carries the C++ runtime in itself, so
# that the start of our side of a whole-process round pays no loader work for libstdc++ or
# libgcc_s (the peers it is timed against load only the C library), nor through a library it loads,
# and loads no maths library: the file-system code is integer arithmetic, and a library mapped only
# for one call costs every start its mappings and some eight page faults.
status=0
for bin in "$@"; do
  if ! dynamic=$(readelf -d "$bin" 2>&1); then
    echo "$bin: $dynamic" >&2
    status=1
    continue
  fi
  needed=$(echo "$dynamic" | grep NEEDED)
  # A program that names no C library is not one this check can judge.
  if ! echo "$needed" | grep -q 'libc\.so'; then
    echo "$bin: names no C library among the ones it needs" >&2
    status=1
  fi
  if echo "$needed" | grep -q 'libm\.so'; then
    echo "$bin loads the maths library at its start" >&2
    status=1
  fi
  shared=$(echo "$needed" | grep -E 'libstdc\+\+|libgcc_s' || true)
  if [ -n "$shared" ]; then
    echo "$bin loads the C++ runtime at its start:" >&2
    echo "$shared" >&2
    status=1
  elif ldd "$bin" 2>/dev/null | grep -q 'libstdc++'; then
    # A shared library it loads brings the runtime back: nothing spared, and two runtimes.
    echo "$bin carries the C++ runtime but loads the shared one through a library it needs" >&2
    status=1
  fi
done
exit $status
