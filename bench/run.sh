#!/usr/bin/env bash
# Builds, runs every benchmark (repeated, in random interleaved order) and
# scipy's sosfilt on the same designs, and prints the tables that
# docs/benchmarks.md holds; then both modules side by side, the Linux one
# and the Windows one under wine through the stand-in host built for
# Windows, each with the floor measured in its own run (WINE=0 to leave the
# Windows one out); then the sweep of every section count and vector length
# up to 4096 against the plain reference loop, on Linux and under wine
# (SWEEP=0 to leave it out). REPETITIONS=n to change the count of rounds.
set -euo pipefail
cd "$(dirname "$0")/.."
# The build's progress goes to stderr: stdout is the tables alone.
bash scripts/build.sh >&2
build/tovel_bench --benchmark_repetitions="${REPETITIONS:-15}" --benchmark_enable_random_interleaving=true \
  --benchmark_min_time=0.05 --benchmark_out=build/bench.json --benchmark_out_format=json >/dev/null
# Debian's python3, which has numpy and scipy.
/usr/bin/python3 bench/sosfilt.py build/tovel_bench_designs >build/sosfilt.json
/usr/bin/python3 bench/table.py build/bench.json build/sosfilt.json

wine_run() {
  (cd build-win32 && wine "$@") | tr -d '\r'
}
if [ "${WINE:-1}" != 0 ]; then
  bash scripts/build-win32.sh >&2
  . tests/wine/prefix.sh
  echo
  build/tovel_bench_sweep cells "${REPETITIONS:-21}" >build/cells-linux.txt
  wine_run tovel_bench_sweep.exe cells "${REPETITIONS:-21}" >build/cells-win32.txt
  build/tovel_bench_sweep short "${REPETITIONS:-21}" >build/short-linux.txt
  wine_run tovel_bench_sweep.exe short "${REPETITIONS:-21}" >build/short-win32.txt
  /usr/bin/python3 bench/modules_table.py build/cells-linux.txt build/cells-win32.txt \
    build/short-linux.txt build/short-win32.txt
fi
if [ "${SWEEP:-1}" != 0 ]; then
  echo
  echo "Linux x64:"
  echo
  build/tovel_bench_sweep
  if [ "${WINE:-1}" != 0 ]; then
    echo
    echo "Win32 under wine:"
    echo
    wine_run tovel_bench_sweep.exe
  fi
fi
