#!/usr/bin/env bash
# Installs what is missing, builds orvane (Release) and runs every test. The build's and ctest's
# output go whole into build/release/build.log and build/release/ctest.log; on success it prints
# ctest's closing lines, on a failure the build log, or ctest's output less the tests that passed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
mkdir -p build/release
build_log=$PWD/build/release/build.log
ctest_log=$PWD/build/release/ctest.log
status=0
bash scripts/build.sh build/release -DCMAKE_BUILD_TYPE=Release "$@" >"$build_log" 2>&1 || status=$?
if [ $status -ne 0 ]; then
    cat "$build_log"
    echo "build failed, whole output in $build_log"
    exit $status
fi
grep '^Own heap: ' "$build_log" || true
warnings=$(grep -c 'warning: ' "$build_log" || true)
[ "$warnings" = 0 ] || echo "the build warned $warnings times: see $build_log"
ctest --test-dir build/release -j "$(nproc)" --output-on-failure >"$ctest_log" 2>&1 || status=$?
if [ $status -ne 0 ]; then
    grep -Ev '^ *Start +[0-9]+: |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed +[0-9.]+ sec$' "$ctest_log"
    echo "tests failed, whole output in $ctest_log"
    exit $status
fi
sed -n '/tests passed, /,$p' "$ctest_log"
echo "whole output in $build_log and $ctest_log"
