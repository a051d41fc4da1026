#!/bin/sh
# Builds the libFuzzer target with clang in its own build folder and runs it for a bounded time.
#   scripts/fuzz.sh [seconds]      (default 60; ORVANE_FUZZ_BUILD overrides the folder)
# Exits non-zero when the target crashes, leaks or trips a sanitizer; the reproducer is left in
# the build folder as crash-* / leak-*.
set -eu

seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ORVANE_FUZZ_BUILD:-$root/build/fuzz}

cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DORVANE_FUZZ=ON -DORVANE_BUILD_TESTS=OFF -DORVANE_BUILD_BENCH=OFF -DORVANE_HEAP=libc >/dev/null
cmake --build "$build" --target fuzz_ls3d

# Seeds: raw slice files (one and two slices) for the reader; the encoded form needs none.
corpus="$build/corpus"
mkdir -p "$corpus"
echo 'KID/iVBORw0KGgoAAAANSUhEUgAAAAUAAAADCAAAAAB+XZokAAAAGklEQVR42mM4wXCC4T/D//8MDA0MDE09DP8BQxsHG1msXdYAAAAASUVORK5CYII=' |
  base64 -d >"$corpus/seed-one-slice"
echo 'EQEBiVBORw0KGgoAAAANSUhEUgAAAAkAAAACAQAAAACiLct+AAAADklEQVR42mPY0sDwqAEAB84Cl9YajLgAAAAASUVORK5CYIKJUE5HDQoaCgAAAA1JSERSAAAACQAAAAIBAAAAAKIty34AAAAOSURBVHjaY9BjYGhtAAACdgE02DQ90AAAAABJRU5ErkJggg==' |
  base64 -d >"$corpus/seed-two-slices"

cd "$build"
exec "$build/fuzz/fuzz_ls3d" -max_total_time="$seconds" -max_len=4096 -timeout=10 "$corpus"
