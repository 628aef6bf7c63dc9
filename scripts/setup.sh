#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (strace watches
# a test's system calls; the MinGW-w64 cross compiler, GoogleTest's sources
# and Wine make and run the Windows build), only those that are missing.
set -euo pipefail
packages=(cmake make g++ pkg-config libtinyxml-dev libgtest-dev libgmock-dev libbenchmark-dev
          nlohmann-json3-dev clang libclang-rt-14-dev clang-format locales strace
          g++-mingw-w64-x86-64-posix googletest wine wine64)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi
