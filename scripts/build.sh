#!/usr/bin/env bash
# build.sh <folder> [cmake options...]: configure and build orvane in <folder>. Of the configure
# output only the line on the own heap and valgrind's memcheck is shown.
set -euo pipefail
cd "$(dirname "$0")/.."
folder=$1
shift
cmake -S . -B "$folder" -G Ninja "$@" | sed -n 's/^-- \(Own heap: \)/\1/p'
cmake --build "$folder" -j "$(nproc)"
