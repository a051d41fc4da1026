#!/bin/sh
# Builds the libFuzzer targets with clang (AddressSanitizer and UBSan) in their own build folder,
# replays every crash fixture (fuzz/regressions/<input>/), then runs each target for a bounded
# time from its committed corpus (fuzz/corpus/<input>/, copied: what a run adds stays in the build
# folder).
#   scripts/fuzz.sh [seconds per target]      (default 60; ORVANE_FUZZ_BUILD overrides the folder)
# Exits non-zero when a target crashes, leaks, trips a sanitizer or finds a wrong result; the
# reproducer is left in the build folder as run-<input>/crash-* (leak-*, timeout-*).
set -eu

seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ORVANE_FUZZ_BUILD:-$root/build/fuzz}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
# The checks map and free large arrays for every input: clearing their shadow with memset instead
# of fresh mappings saves page faults (a third more inputs a minute); what is caught is unchanged.
export ASAN_OPTIONS=${ASAN_OPTIONS:-clear_shadow_mmap_threshold=1073741824}

cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DORVANE_FUZZ=ON -DORVANE_BUILD_TESTS=OFF -DORVANE_BUILD_BENCH=OFF -DORVANE_HEAP=libc >/dev/null
cmake --build "$build" --target fuzz_ls3d fuzz_streams

# target and the folder name of its inputs
status=0
for pair in fuzz_ls3d:ls3d fuzz_streams:streams; do
  target=${pair%%:*}
  inputs=${pair#*:}
  run="$build/run-$inputs"
  rm -rf "$run"
  mkdir -p "$run/corpus"
  cp "$root/fuzz/corpus/$inputs/"* "$run/corpus/"
  cd "$run"
  if [ -d "$root/fuzz/regressions/$inputs" ]; then
    "$build/fuzz/$target" -runs=0 "$root/fuzz/regressions/$inputs" >replay.log 2>&1 ||
      { cat replay.log; echo "$target: a crash fixture fails again"; status=1; continue; }
  fi
  if "$build/fuzz/$target" -max_total_time="$seconds" -max_len=4096 -timeout=10 -print_final_stats=1 corpus \
    >fuzz.log 2>&1; then
    echo "$target: $(grep -E '^#[0-9]+' fuzz.log | tail -n 1)"
  else
    tail -n 60 fuzz.log
    echo "$target: failed; reproducer in $run"
    status=1
  fi
done
exit $status
