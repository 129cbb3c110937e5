#!/usr/bin/env bash
# Runs a runner script on the Linux build and, under wine, on the Windows
# build, and compares the two records.
#
#     wine_matches_linux.sh SCRIPT WIN32_BUILD LINUX_BUILD MAX_ULPS
set -euo pipefail
script=$1 win32=$2 linux=$3 max_ulps=$4

for f in "$linux/tovel_runner" "$linux/xr.tovel~.so" "$linux/tovel_compare_records"; do
  [ -e "$f" ] || { echo "$f is missing: build the Linux preset first" >&2; exit 1; }
done

. "$(dirname "$0")/prefix.sh"

windows_path() { echo "Z:${1//\//\\}"; }

"$linux/tovel_runner" "$linux/xr.tovel~.so" "$script" > "$work/linux.txt"
start=$(date +%s%N)
(cd "$win32" && wine tovel_runner.exe "$(windows_path "$win32/xr.tovel~.mxe")" \
   "$(windows_path "$script")") > "$work/windows.txt"
echo "wine: the script ran in $(( ($(date +%s%N) - start) / 1000000 )) ms, a new prefix included"
# Equal records prove something only if the runner went through the whole
# script: one "> " record per action.
actions=$(grep -cEv '^\s*(#|$)' "$script")
ran=$(grep -c '^> ' "$work/linux.txt" || true)
[ "$ran" -eq "$actions" ] || { echo "the Linux runner ran $ran of $actions actions" >&2; exit 1; }
"$linux/tovel_compare_records" "$work/linux.txt" "$work/windows.txt" "$max_ulps"
