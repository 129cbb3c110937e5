#!/usr/bin/env bash
# Installs what is missing, then cross-builds the 32-bit Windows module
# (build-win32/xr.tovel~.mxe), the stand-in host's DLLs and the runner.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$(nproc)"
