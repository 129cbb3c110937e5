#!/usr/bin/env bash
# Each kernel's object file compiled for an instruction set beyond the
# baseline may define its table and nothing else that the linker could see:
# a global or weak function compiled for AVX2 (an inline function from a
# header, say) could be merged with another file's copy and then run on a CPU
# without AVX2, and an initialiser would run at load time on any CPU. None
# may contain a fused multiply-add, which would change the sums' rounding.
#     avx2_kernel_isolated.sh AR NM OBJDUMP KERNEL_ARCHIVE
set -euo pipefail
ar=$1 nm=$2 objdump=$3 archive=$4
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
members=$("$ar" t "$archive" | grep -E '^kernel_avx(2|512)\.cpp\.o$')
[ -n "$members" ] || { echo "no AVX kernel in $archive"; exit 1; }
for member in $members; do
  (cd "$tmp" && "$ar" x "$archive" "$member")
  object=$tmp/$member
  table=tovel_kernels_${member#kernel_}
  table=${table%.cpp.o}
  visible=$("$nm" --defined-only "$object" | awk '$2 !~ /^[a-z]$/ || $2 ~ /^[uvw]$/ {print $2, $3}')
  if [ "$visible" != "D $table" ] && [ "$visible" != "R $table" ]; then
    echo "symbols the linker sees in $member:"
    echo "$visible"
    exit 1
  fi
  if "$objdump" -h "$object" | grep -Eq '\.(init_array|ctors)'; then
    echo "$member has an initialiser"
    exit 1
  fi
  if "$objdump" -d "$object" | grep -Eq '\svfn?m(add|sub)'; then
    echo "$member contains a fused multiply-add"
    exit 1
  fi
done
echo "checked: $members"
