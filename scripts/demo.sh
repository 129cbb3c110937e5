#!/usr/bin/env bash
# The main job on its built-in default.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
build/tovel demo
