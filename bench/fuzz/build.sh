# Sourced by the run-*-fuzz scripts: the clang and libFuzzer build in build-fuzz/ beside the sources.
#   fuzz_build NAME [TARGETS...]
# builds the fuzz target NAME_fuzz (bench/fuzz/NAME_fuzz.cpp, linked by bench/fuzz/CMakeLists.txt
# against every library of the tree, as every other build links it) with the fuzzing flags into
# build-fuzz/NAME_fuzz, and any further CMake targets the seeds are made from; makes
# build-fuzz/NAME-corpus and build-fuzz/NAME-crashes. Sets here, root and out.
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out="$root/build-fuzz"
fuzz_flags="-g -O1 -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"

fuzz_build() {
  name=$1
  shift
  command -v clang++ >/dev/null || { echo "clang++ is needed (apt-get install clang)" >&2; exit 1; }
  cmake -S "$root" -B "$out" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DTABULON_FUZZ=ON -DCMAKE_CXX_FLAGS="$fuzz_flags" -DCMAKE_C_FLAGS="$fuzz_flags" >/dev/null
  cmake --build "$out" --target "${name}_fuzz" "$@" >/dev/null
  mkdir -p "$out/$name-corpus" "$out/$name-crashes"
}

# Runs build-fuzz/NAME_fuzz on its corpus for SECONDS: fuzz_run NAME SECONDS [LIBFUZZER OPTIONS...]
# One process owns the corpus, so it is not read back from the folder every few seconds (with
# inputs of megabytes that took a fifth of the time).
fuzz_run() {
  name=$1 seconds=$2
  shift 2
  cd "$out"
  "./${name}_fuzz" -max_total_time="$seconds" -reload=0 -artifact_prefix="$out/$name-crashes/" "$@" "$out/$name-corpus"
}

# Copies SOURCE to DEST without the zeros after its last used sector: an input carries no more
# bytes than it needs, and libFuzzer's cost for each input grows with its length.
fuzz_seed() {
  python3 - "$1" "$2" <<'PY'
import sys
d = open(sys.argv[1], "rb").read()
used = [i for i in range(0, len(d), 512) if any(d[i:i + 512])]
open(sys.argv[2], "wb").write(d[:used[-1] + 512 if used else 0])
PY
}
