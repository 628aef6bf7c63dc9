#!/usr/bin/env bash
# Builds everything for 64-bit Windows with MinGW-w64 and runs every suite
# under Wine, in a Wine prefix of the build folder's own. POSIX_BUILD_DIR,
# when set, names the POSIX build whose host program exports the scene that
# the Windows build's must match byte for byte.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=${WIN_BUILD_DIR:-build-win}
posix_args=()
if [ -n "${POSIX_BUILD_DIR:-}" ]; then
  posix_args=(-DORV_POSIX_BUILD_DIR="$(cd "$POSIX_BUILD_DIR" && pwd)")
fi
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Debug -DORV_WERROR=ON "${posix_args[@]}"
cmake --build "$build" -j "$(nproc)"

export WINEPREFIX="$PWD/$build/wineprefix" WINEDEBUG=-all LANG=C.UTF-8 TZ=UTC
# A running server for the whole run: without one every program started
# pays for a server of its own, and ctest's output waits for it to go.
# (Started before the prefix is made: a second server cannot start while
# the one that made the prefix lingers.)
wineserver -k 2>/dev/null || true
wineserver -w
mkdir -p "$WINEPREFIX"
wineserver -p
trap 'wineserver -k' EXIT
# Makes the prefix and starts Wine's own services here, with their output
# on /dev/null, so that none of them holds a test's output pipe open.
scripts/wine-run wineboot -i >/dev/null 2>&1
# Wine now and then fails to start a test program at all (it ends at once,
# printing nothing); such a test is run once more. A test that fails for
# what it checks fails both times.
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --repeat until-pass:2
