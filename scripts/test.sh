#!/usr/bin/env bash
# Every test: the Linux build's, then the Windows build's under wine, which
# compare against the Linux build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
ctest --preset default
bash scripts/build-win32.sh
ctest --preset win32
