#!/usr/bin/env bash
# The main job on its built-in default, into ./tovel-demo of the folder it
# is run from (or DIR, if given).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/build.sh"
"$root/build/tovel" demo "$@"
