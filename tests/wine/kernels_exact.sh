#!/usr/bin/env bash
# Runs the kernels' exactness check built for Windows under wine, and the
# Linux build's: both must pass, with the same digest of outputs.
#
#     kernels_exact.sh WIN32_BUILD LINUX_BUILD
set -euo pipefail
win32=$1 linux=$2
[ -x "$linux/tovel_kernels_exact" ] || { echo "$linux/tovel_kernels_exact is missing: build the Linux preset first" >&2; exit 1; }

. "$(dirname "$0")/prefix.sh"

"$linux/tovel_kernels_exact" | tee "$work/linux.txt"
(cd "$win32" && wine tovel_kernels_exact.exe) | tr -d '\r' | tee "$work/windows.txt"
linux_digest=$(grep '^digest ' "$work/linux.txt")
windows_digest=$(grep '^digest ' "$work/windows.txt")
if [ "$linux_digest" != "$windows_digest" ]; then
  echo "the reference's outputs differ: Linux $linux_digest, Windows $windows_digest"
  exit 1
fi
