#!/usr/bin/env bash
# Fuzzes the scene reader for a bounded time (FUZZ_SECONDS, 60 by default),
# starting from a copy of the seed corpus in tests/fuzz/corpus. Builds and
# runs in a temporary folder, so the source tree stays untouched; exits
# non-zero on a crash and keeps the crashing input in a folder it names.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
seconds=${FUZZ_SECONDS:-60}
work=$(mktemp -d "${TMPDIR:-/tmp}/fuzz_scene_reader.XXXXXX")
trap 'rm -rf "$work"' EXIT

clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root/renderer" "$here/fuzz_scene_reader.cpp" "$root/renderer/scene_reader.cpp" \
  -o "$work/fuzz_scene_reader"
mkdir "$work/corpus" "$work/artifacts"
cp "$here"/corpus/* "$work/corpus/"

status=0
(cd "$work" && ./fuzz_scene_reader -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -max_len=8192 -artifact_prefix="$work/artifacts/" corpus >"$work/fuzz.log" 2>&1) || status=$?
if [ "$status" -ne 0 ]; then
  tail -n 60 "$work/fuzz.log" >&2
  kept=$(mktemp -d "${TMPDIR:-/tmp}/fuzz_scene_reader_crash.XXXXXX")
  cp -r "$work/artifacts/." "$kept/"
  echo "fuzz_scene_reader failed; crashing inputs kept in $kept" >&2
else
  echo "fuzz_scene_reader: $(grep -E '^Done [0-9]+ runs' "$work/fuzz.log" || echo done)"
fi
exit "$status"
