#!/usr/bin/env bash
# memcheck.sh [FOLDER [SHIPPED]]: the program under valgrind's memcheck on both heaps.
#   FOLDER   (default build/memcheck) a build on libc's heap without sanitizers, RelWithDebInfo for
#            line numbers in the reports, made here; it also holds the stacks and the logs;
#   SHIPPED  (default build/release) the build as it ships: Release on the own heap, which tells
#            memcheck what it hands out and takes back. Configured here when it does not exist,
#            refused when it is configured otherwise.
# On each heap, first the deliberate faults of tools/orvane_heap_faults: memcheck must report the
# read of an unset byte, the read after release and the lost block each as what it is, and
# nothing in the clean mode (on libc's heap this checks the faults themselves). Then orvane on 7
# small noise stacks in modes 0, 1 and 2, under the 6- and the 26-neighbourhood, with the region
# array grown in blocks of auto_realloc 1 and 3 (the default) x rows x slices records: 84 runs a
# heap, each of which must end without an error or a leak. Prints the checker's report of what fails.
set -euo pipefail
cd "$(dirname "$0")/.."
folder=${1:-build/memcheck}
shipped=${2:-build/release}
command -v valgrind >/dev/null || bash scripts/install-deps.sh
targets=(orvane orvane_make_stacks orvane_heap_faults)

cmake -S . -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_HEAP=libc -DORVANE_SANITIZE=OFF \
  -DORVANE_BUILD_BENCH=OFF >/dev/null
cmake --build "$folder" -j "$(nproc)" --target "${targets[@]}"
if [ -f "$shipped/CMakeCache.txt" ]; then
  cached() { sed -n "s/^$1:[A-Z]*=//p" "$shipped/CMakeCache.txt"; }
  if [ "$(cached CMAKE_BUILD_TYPE)" != Release ] || [ "$(cached ORVANE_HEAP)" != own ] ||
    [ "$(cached ORVANE_SANITIZE)" != OFF ]; then
    echo "memcheck: $shipped is not configured as the program ships (Release, own heap, no sanitizers)"
    exit 1
  fi
else
  cmake -S . -B "$shipped" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$shipped" -j "$(nproc)" --target "${targets[@]}"

# Small enough that every row with a run is dense, from one-row slices to a few regions that
# merge across 40 x 40 slices.
stacks=(noise-3x8x12-40 noise-4x5x5-20 noise-5x3x20-60 noise-3x1x30-50 noise-2x16x16-90
        noise-6x40x40-30 noise-6x40x40-55)
logs=$folder/memcheck-logs
rm -rf "$logs"
mkdir -p "$logs"
"$folder/tools/orvane_make_stacks" "$folder/memcheck-stacks" "${stacks[@]}" >"$logs/stacks"

memcheck() {
  valgrind -q --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect,possible \
    --errors-for-leak-kinds=definite,indirect,possible --track-origins=yes "$@"
}

# fault HEAP BUILD MODE HEADLINE WHERE: memcheck must report MODE's fault, and only it: every
# report's first line matches HEADLINE, WHERE (the faulty function, what memcheck says of the
# block) is in the log. The clean mode (no HEADLINE) must report nothing.
fault() {
  local log=$logs/$1/faults-$3.log status=0 wrong=""
  memcheck "$2/tools/orvane_heap_faults" "$3" >/dev/null 2>"$log" || status=$?
  if [ -z "$4" ]; then
    if [ "$status" -eq 99 ] || [ -s "$log" ]; then
      wrong="memcheck reports what is no fault"
    elif [ "$status" -ne 0 ]; then
      wrong="it fails by itself"
    fi
  else
    # the first line of every report: the log's first, and each after a line that holds the pid alone
    local headlines
    headlines=$(awk '/^==[0-9]+== *$/ { first = 1; next } first || NR == 1 { sub(/^==[0-9]+== /, ""); print; first = 0 }' "$log")
    if [ "$status" -ne 99 ] || [ -z "$headlines" ]; then
      wrong="memcheck does not report it"
    elif grep -qvE "$4" <<<"$headlines"; then
      wrong="memcheck reports something else too"
    else
      local w
      for w in "${@:5}"; do grep -qE "$w" "$log" || wrong="memcheck does not say \"$w\""; done
    fi
  fi
  [ -z "$wrong" ] && return 0
  echo "memcheck: $1 heap, orvane_heap_faults $3: $wrong (exit $status):"
  cat "$log"
  return 1
}

faults() {
  local s=0
  fault "$1" "$2" clean "" || s=1
  fault "$1" "$2" unset '^Conditional jump or move depends on uninitialised value' read_unset \
    'Uninitialised value was created by a heap allocation' || s=1
  fault "$1" "$2" released '^Invalid read of size' read_released "inside a block of size [0-9]+ free'd" || s=1
  fault "$1" "$2" leak '^[0-9,]+ bytes in 1 blocks are definitely lost' drop_block || s=1
  return $s
}

# check HEAP NAME PREFIX SLICES NEIGHBOURHOOD: every mode and both growth blocks, one after another
# (mode 0 writes its list beside the slices, so one stack is not run twice at once)
check() {
  local mode growth log
  for mode in 0 1 2; do
    for growth in 1 3; do
      log=$logs/$1/$2-$5-$mode-$growth.log
      if ! memcheck "$program" "$3" "$4" "$mode" 128 255 "$5" 2 "$growth" >/dev/null 2>"$log"; then
        echo "memcheck: $1 heap, $2, mode $mode, $5-neighbourhood, auto_realloc $growth:"
        cat "$log"
        return 1
      fi
    done
  done
}
export -f check memcheck
export logs

status=0
for heap in libc own; do
  build=$folder
  [ "$heap" = own ] && build=$shipped
  mkdir -p "$logs/$heap"
  start=$SECONDS
  faults "$heap" "$build" || status=1
  export program=$build/driver/orvane
  while read -r name prefix slices; do
    for nbh in 6 26; do echo "$heap $name $prefix $slices $nbh"; done
  done <"$logs/stacks" | xargs -P "$(nproc)" -n 5 bash -c 'check "$@"' check || status=1
  runs=$(find "$logs/$heap" -name 'noise-*.log' | wc -l)
  echo "memcheck: $heap heap: the clean mode and 3 faults, $runs runs of ${#stacks[@]} stacks ($((SECONDS - start)) s)"
done
if [ "$status" -ne 0 ]; then
  echo "memcheck: FAILED"
  exit 1
fi
echo "memcheck: each fault reported as what it is, no error and no leak in any run on either heap"
