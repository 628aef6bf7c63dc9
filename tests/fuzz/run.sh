#!/usr/bin/env bash
# Fuzzes the readers of outside input for a bounded time each (FUZZ_SECONDS,
# 60 by default), each from a copy of its seed corpus. Builds and runs in a
# temporary folder, so the source tree stays untouched; exits non-zero on a
# crash and keeps the crashing input in a folder it names.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
seconds=${FUZZ_SECONDS:-60}
work=$(mktemp -d "${TMPDIR:-/tmp}/fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT

# fuzz NAME CORPUS_DIR CLANG_ARGUMENTS...: builds fuzz target NAME from the
# sources and flags given and runs it on a copy of CORPUS_DIR.
fuzz() {
  local name=$1 corpus=$2
  shift 2
  local dir="$work/$name"
  mkdir -p "$dir/corpus" "$dir/artifacts"
  clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    "$@" -o "$dir/$name"
  cp "$corpus"/* "$dir/corpus/"
  local status=0
  (cd "$dir" && "./$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=8192 -artifact_prefix="$dir/artifacts/" corpus >"$dir/fuzz.log" 2>&1) || status=$?
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$dir/fuzz.log" >&2
    local kept
    kept=$(mktemp -d "${TMPDIR:-/tmp}/${name}_crash.XXXXXX")
    cp -r "$dir/artifacts/." "$kept/"
    echo "$name failed; crashing inputs kept in $kept" >&2
    exit "$status"
  fi
  echo "$name: $(grep -E '^Done [0-9]+ runs' "$dir/fuzz.log" || echo done)"
}

fuzz fuzz_scene_reader "$here/corpus" -I"$root/renderer" \
  "$here/fuzz_scene_reader.cpp" "$root/renderer/scene_reader.cpp"
fuzz fuzz_frame_file "$here/corpus_frame_file" -I"$root/plugin" -I"$root/toolkit" \
  "$here/fuzz_frame_file.cpp" "$root/plugin/FrameFile.cpp"
fuzz fuzz_registry "$here/corpus_registry" -I"$root/platform" -I"$root/importers/sceneapi" \
  "$here/fuzz_registry.cpp" "$root/platform/platform_posix.cpp" "$root/platform/platform_utf8.cpp" \
  "$root/importers/sceneapi/brelvin_install.cpp" -ldl
fuzz fuzz_settings "$here/corpus_settings" -DTIXML_USE_STL -I"$root/plugin" -I"$root/platform" \
  "$here/fuzz_settings.cpp" "$root/plugin/PluginSettings.cpp" "$root/platform/platform_posix.cpp" \
  "$root/platform/platform_utf8.cpp" -ltinyxml -ldl
fuzz fuzz_live_xml "$here/corpus_live_xml" -DTIXML_USE_STL -I"$root/importers/sceneapi" \
  -I"$root/platform" "$here/fuzz_live_xml.cpp" "$root/importers/sceneapi/live_xml_check.cpp" \
  "$root/importers/sceneapi/RepeatLinkFactory.cpp" "$root/importers/sceneapi/LightFactory.cpp" \
  "$root/importers/sceneapi/brelvinlive_loader.cpp" \
  "$root/importers/sceneapi/brelvin_install.cpp" "$root/importers/sceneapi/Log.cpp" \
  "$root/platform/platform_posix.cpp" "$root/platform/platform_utf8.cpp" -ltinyxml -ldl
