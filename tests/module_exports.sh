#!/usr/bin/env bash
# The module must export main and nothing else: any other global symbol
# could be taken by the host, or take the place of one of its own.
set -euo pipefail
exports=$(nm -D --defined-only "$1" | awk '{print $3}' | sort | tr '\n' ' ')
if [ "$exports" != "main " ]; then
  echo "exports of $1: $exports(expected: main)"
  exit 1
fi
