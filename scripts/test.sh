#!/usr/bin/env bash
# Installs what is missing, builds orvane (Release) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build/release -DCMAKE_BUILD_TYPE=Release "$@"
ctest --test-dir build/release -j "$(nproc)" --output-on-failure
