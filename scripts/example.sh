#!/usr/bin/env bash
# Builds the project (Release) and writes the sample scene with it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DORV_TESTS=OFF -DORV_BENCH=OFF
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target sample_scene
out="$build/examples/out/sample.brv"
mkdir -p "$(dirname "$out")"
"$build/examples/sample_scene" "$out"
echo "sample scene written to $(cd "$(dirname "$out")" && pwd)/$(basename "$out")"
