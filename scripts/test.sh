#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test; then builds everything for Windows and runs every suite
# again under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=${BUILD_DIR:-build-test}
cmake -S . -B "$build" -DORV_SANITIZE=ON -DORV_WERROR=ON -DCMAKE_BUILD_TYPE=Debug
cmake --build "$build" -j "$(nproc)"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The scene reader and the frame-file reader meet bytes from outside: fuzz
# them for a bounded time.
bash tests/fuzz/run.sh
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
POSIX_BUILD_DIR="$build" bash scripts/test-windows.sh
