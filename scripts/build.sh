#!/usr/bin/env bash
# build.sh <folder> [cmake options...]: configure (once) and build orvane in <folder>.
set -euo pipefail
cd "$(dirname "$0")/.."
folder=$1
shift
cmake -S . -B "$folder" -G Ninja "$@" >/dev/null
cmake --build "$folder" -j "$(nproc)"
