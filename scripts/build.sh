#!/usr/bin/env bash
# build.sh <folder> [cmake options...] [--target NAME...]: configure and build orvane in <folder>,
# every target or only the named ones. Of the configure output only the line on the own heap and
# valgrind's memcheck is shown.
set -euo pipefail
cd "$(dirname "$0")/.."
folder=$1
shift
options=()
targets=()
while [ $# -gt 0 ]; do
    case $1 in
    --target) targets+=(--target "$2"); shift 2 ;;
    *) options+=("$1"); shift ;;
    esac
done
cmake -S . -B "$folder" -G Ninja "${options[@]}" | sed -n 's/^-- \(Own heap: \)/\1/p'
cmake --build "$folder" -j "$(nproc)" "${targets[@]}"
