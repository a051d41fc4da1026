#!/usr/bin/env bash
# memcheck.sh [folder]: the program under valgrind's memcheck on small noise stacks, in every mode,
# under both neighbourhoods, with the automatic region array and with one that must grow. Built on
# libc's heap without sanitizers (the own heap hides its blocks from the checker, the sanitizers
# replace its allocator). Fails on any error or leak and prints the checker's report.
set -euo pipefail
cd "$(dirname "$0")/.."
folder=${1:-build/memcheck}
command -v valgrind >/dev/null || bash scripts/install-deps.sh
cmake -S . -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_HEAP=libc -DORVANE_SANITIZE=OFF \
  -DORVANE_BUILD_BENCH=OFF >/dev/null
cmake --build "$folder" -j "$(nproc)" --target orvane orvane_make_stacks

# Small enough that every row with a run is dense, from one-row slices to a few regions that
# merge across 40 x 40 slices.
stacks=(noise-3x8x12-40 noise-4x5x5-20 noise-5x3x20-60 noise-3x1x30-50 noise-2x16x16-90
        noise-6x40x40-30 noise-6x40x40-55)
logs=$folder/memcheck-logs
rm -rf "$logs"
mkdir -p "$logs"
"$folder/tools/orvane_make_stacks" "$folder/memcheck-stacks" "${stacks[@]}" >"$logs/stacks"

# check NAME PREFIX SLICES NEIGHBOURHOOD: every mode and both region arrays, one after another (mode
# 0 writes its list beside the slices)
check() {
  local mode alloc log
  for mode in 0 1 2; do
    for alloc in 0 1; do
      log=$logs/$1-$4-$mode-$alloc.log
      if ! valgrind -q --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect,possible \
        --errors-for-leak-kinds=definite,indirect,possible --track-origins=yes \
        "$program" "$2" "$3" "$mode" 128 255 "$4" 2 "$alloc" >/dev/null 2>"$log"; then
        echo "memcheck: $1, mode $mode, $4-neighbourhood, auto_realloc $alloc:"
        cat "$log"
        return 1
      fi
    done
  done
}
export -f check
export program=$folder/driver/orvane logs
start=$SECONDS
status=0
while read -r name prefix slices; do
  for nbh in 6 26; do echo "$name $prefix $slices $nbh"; done
done <"$logs/stacks" | xargs -P "$(nproc)" -n 4 bash -c 'check "$@"' check || status=1
runs=$(find "$logs" -name '*.log' | wc -l)
if [ "$status" -ne 0 ]; then
  echo "memcheck: FAILED ($runs runs)"
  exit 1
fi
echo "memcheck: $runs runs of ${#stacks[@]} stacks, no error and no leak ($((SECONDS - start)) s)"
