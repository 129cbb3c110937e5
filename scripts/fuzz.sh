#!/usr/bin/env bash
# Builds the fuzzer (clang, AddressSanitizer, UndefinedBehaviorSanitizer) into
# build-fuzz/ and runs it for SECONDS (default 60) in JOBS processes (default
# 2, at most 4 on a shared machine), from the committed seeds in fuzz/corpus
# and what earlier runs kept in build-fuzz/corpus. Any finding stops the run,
# fails it and is written to build-fuzz/findings/.
#   bash scripts/fuzz.sh [SECONDS] [JOBS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
jobs=${2:-2}
bash scripts/setup.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
mkdir -p build-fuzz/corpus build-fuzz/findings
build-fuzz/tovel_fuzz -fork="$jobs" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix=build-fuzz/findings/ build-fuzz/corpus fuzz/corpus
