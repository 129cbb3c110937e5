#!/usr/bin/env bash
# On a CPU with AVX2 the module, as the host loads it, runs 256-bit
# instructions for every sample and section: valgrind's lackey counts the
# 256-bit operations executed while the runner filters the same noise through
# 20 poles and through 2. The SSE2 kernel executes none at either count; what
# the C library's copies and printing execute is the same for both and drops
# out of the difference.
#     avx2_executes.sh RUNNER MODULE
set -euo pipefail
runner=$1 module=$2
if ! grep -qw avx2 /proc/cpuinfo; then
  echo "this CPU has no AVX2"
  exit 77
fi
if ! valgrind=$(command -v valgrind); then
  echo "valgrind is not installed"
  exit 77
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# 256-bit arithmetic, logic and shuffle operations executed filtering
# $samples samples through $1 poles. Enough samples that the engine's
# measurements at its start, whose own 256-bit operations vary from run to
# run by some two million, move the difference by a few a sample.
samples=163840
v256_operations() {
  printf 'new 1000 %d 0 0.5\ndsp 44100 512\nrun noise %d\n' "$1" $samples >"$tmp/script"
  "$valgrind" --tool=lackey --detailed-counts=yes "$runner" "$module" "$tmp/script" >/dev/null 2>"$tmp/log"
  awk '$2 == "V256" { gsub(",", "", $5); print $5 }' "$tmp/log"
}

one=$(v256_operations 2)
ten=$(v256_operations 20)
# Nine more sections fill two more 4-lane registers: five multiplies, four
# additions and the lane shift in each: 30 to 33 more per sample, measured.
per_sample=$(( (ten - one) / samples ))
echo "256-bit operations for $samples samples: $one through one section, $ten through ten; $per_sample more per sample"
if [ "$per_sample" -lt 10 ]; then
  echo "the dispatched kernel does not run 256-bit instructions"
  exit 1
fi
