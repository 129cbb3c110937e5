#!/usr/bin/env bash
# Reads the module's export and import tables: a 32-bit PE DLL exporting
# main alone, importing from MaxAPI.dll and MaxAudio.dll exactly the host
# operations their .def files list, and otherwise only from the system's
# own DLLs (no compiler runtime DLL).
#
#     pe_tables.sh OBJDUMP MODULE HOST_DEF_DIR
set -euo pipefail
objdump=$1 module=$2 defs=$3
dump=$("$objdump" -p "$module")
faults=0
fail() { echo "FAIL: $*"; faults=$((faults + 1)); }

grep -q 'file format pei-i386' <<<"$dump" || fail "not a 32-bit x86 PE file"
sed -n '/^Characteristics/,/^$/p' <<<"$dump" | grep -qx $'\tDLL' || fail "not a DLL"

exports=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | sed -n 's/^\s*\[ *[0-9]*\] //p')
[ "$exports" = "main" ] || fail "exports are [$(tr '\n' ' ' <<<"$exports")], not [main]"

# The import table: "DLL Name: X" followed by one line per imported name.
imports_from() {
  awk -v dll="$1" '
    /^\tDLL Name: / { current = tolower($3); next }
    current == tolower(dll) && NF == 3 && $1 ~ /^[0-9a-f]+$/ { print $3 }
    /^$/ { current = "" }' <<<"$dump" | sort
}
def_names() { sed -n '/^EXPORTS/,$p' "$1" | sed '1d;s/;.*//' | awk 'NF { print $1 }' | sort; }

for lib in MaxAPI MaxAudio; do
  got=$(imports_from "$lib.dll")
  want=$(def_names "$defs/$lib.def")
  [ "$got" = "$want" ] || fail "$lib.dll imports [$(tr '\n' ' ' <<<"$got")], the host's list is [$(tr '\n' ' ' <<<"$want")]"
done

# The system's own DLLs that the compiler's C runtime start-up uses.
while read -r dll; do
  case "${dll,,}" in
    maxapi.dll | maxaudio.dll | kernel32.dll | msvcrt.dll) ;;
    *) fail "imports from $dll" ;;
  esac
done < <(sed -n 's/^\tDLL Name: //p' <<<"$dump")

[ "$faults" -eq 0 ] && echo "exports: main; imports: $(sed -n 's/^\tDLL Name: //p' <<<"$dump" | tr '\n' ' ')"
exit $((faults > 0))
