#!/bin/sh
# Remakes the committed corpora of the fuzz targets: seeds from real-shaped slices (smooth noise,
# blob stacks and windows of the sample stack, written by orvane_fuzz_seeds), each target fuzzed
# from them and from its present corpus, and what that reached merged into a fresh
# fuzz/corpus/<input>/: a small set of inputs that reach every edge reached.
#   scripts/fuzz-corpus.sh [seconds per target]      (default 600; ORVANE_FUZZ_BUILD as for fuzz.sh)
set -eu

seconds=${1:-600}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ORVANE_FUZZ_BUILD:-$root/build/fuzz}

cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DORVANE_FUZZ=ON -DORVANE_BUILD_TESTS=OFF -DORVANE_BUILD_BENCH=OFF -DORVANE_HEAP=libc >/dev/null
cmake --build "$build" --target fuzz_ls3d fuzz_streams orvane_fuzz_seeds orvane_make_sample

rm -rf "$build/sample" "$build/seeds"
mkdir -p "$build/sample"
"$build/tools/orvane_make_sample" "$build/sample/slice" 32 96
"$build/fuzz/orvane_fuzz_seeds" "$build/seeds" "$build/sample/slice" 32

for pair in fuzz_ls3d:ls3d fuzz_streams:streams; do
  target=${pair%%:*}
  inputs=${pair#*:}
  grow="$build/grow-$inputs"
  rm -rf "$grow" "$grow.merged"
  mkdir -p "$grow/corpus" "$grow.merged"
  cp "$build/seeds/$inputs/"* "$grow/corpus/"
  if [ -d "$root/fuzz/corpus/$inputs" ]; then cp "$root/fuzz/corpus/$inputs/"* "$grow/corpus/"; fi
  cd "$grow"
  "$build/fuzz/$target" -max_total_time="$seconds" -max_len=4096 -timeout=10 corpus >fuzz.log 2>&1 ||
    { tail -n 60 fuzz.log; echo "$target: failed; reproducer in $grow"; exit 1; }
  # edges only, greedily covered: a few dozen inputs rather than one for every hit count
  "$build/fuzz/$target" -set_cover_merge=1 -use_counters=0 -max_len=4096 "$grow.merged" corpus >merge.log 2>&1
  rm -rf "$root/fuzz/corpus/$inputs"
  mkdir -p "$root/fuzz/corpus/$inputs"
  for f in "$grow.merged/"*; do cp "$f" "$root/fuzz/corpus/$inputs/$(basename "$f")"; done
  echo "$target: $(grep -E '^#[0-9]+' fuzz.log | tail -n 1)"
  echo "$target: $(ls "$root/fuzz/corpus/$inputs" | wc -l) inputs, $(du -sk "$root/fuzz/corpus/$inputs" | cut -f1) KiB"
done
