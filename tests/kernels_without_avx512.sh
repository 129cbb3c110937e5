#!/usr/bin/env bash
# The kernels' exactness check on a CPU without AVX-512: valgrind's, which
# reports none. The dispatcher must choose another kernel, the forced
# AVX-512 path must be skipped rather than run, and the outputs must be the
# native run's.
#     kernels_without_avx512.sh KERNELS_EXACT
set -euo pipefail
program=$1
if ! valgrind=$(command -v valgrind); then
  echo "valgrind is not installed"
  exit 77
fi
native=$("$program")
emulated=$("$valgrind" -q "$program")
echo "$emulated"
grep -q '^skipped: the AVX-512 kernel does not run on this machine$' <<<"$emulated" ||
  { echo "the AVX-512 kernel was not skipped"; exit 1; }
if grep -q '^chosen: AVX-512$' <<<"$emulated"; then
  echo "the dispatcher chose AVX-512 where the CPU has none"
  exit 1
fi
[ "$(grep '^digest ' <<<"$native")" = "$(grep '^digest ' <<<"$emulated")" ] ||
  { echo "the outputs differ from the native run's"; exit 1; }
