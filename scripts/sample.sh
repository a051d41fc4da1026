#!/usr/bin/env bash
# Installs what is missing, builds orvane and runs it on the bundled sample stack (32 slices of
# 96 x 96 greyscale spheres, a torus and a tube, written deterministically into build/sample/).
# Of the Release build it builds only those two programs; scripts/test.sh builds the rest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build/release -DCMAKE_BUILD_TYPE=Release --target orvane --target orvane_make_sample
mkdir -p build/sample
build/release/tools/orvane_make_sample build/sample/slice 32 96
cd build/sample
../release/driver/orvane slice 32 0 128 255 26
echo "region list: $(pwd)/slice-128-255-26.xml"
