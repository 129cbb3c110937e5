#!/usr/bin/env bash
# Installs, as root on Debian 12, whatever the project needs that is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# wine32, which runs the 32-bit Windows build's tests, is an i386 package;
# apt's lists are read again below whenever it is still missing.
dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
mapfile -t wanted < <(grep -v '^\s*#' "$here/packages.txt" | tr -s ' \t' '\n' | grep -v '^$')
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # Another install may be running: wait for its lock rather than fail.
  apt-get -o DPkg::Lock::Timeout=900 update -q
  apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends "${missing[@]}"
fi
