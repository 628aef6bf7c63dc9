#!/usr/bin/env bash
# The main job: builds the plug-in and the host stand-in (Release), lets the
# host program export the bundled assembly (examples/assembly.json) to a
# scene file, and prints that scene as a tree.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/setup.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DORV_TESTS=OFF -DORV_BENCH=OFF
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target creo_host brelvin_plugin scene_dump
case "$build" in /*) ;; *) build="$root/$build" ;; esac
out="$build/examples/out"
mkdir -p "$out"
# The host's working folder: the session's user saves cart.brv here, and
# the plug-in keeps its settings file here.
rm -f "$out/cart.brv"
(cd "$out" && "$build/toolkit/host/creo_host" "$build/plugin/libbrelvin_plugin.so" \
  "$root/examples/assembly.json")
"$build/renderer/scene_dump" "$out/cart.brv"
echo "scene written to $out/cart.brv"
