#!/usr/bin/env bash
# Runs every benchmark program of a build tree: scripts/bench.sh [BUILD_DIR]
# (default: build). Each prints its own table; a missed target is reported
# in the summary but does not stop the others.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
dir="$BUILD/bench"
if [ ! -d "$dir" ]; then
    echo "bench.sh: $dir does not exist (configure with -DORV_BENCH=ON)" >&2
    exit 2
fi
missed=()
ran=0
for prog in "$dir"/*; do
    [ -f "$prog" ] && [ -x "$prog" ] || continue
    echo "== $(basename "$prog")"
    ran=$((ran + 1))
    if ! "$prog"; then
        missed+=("$(basename "$prog")")
    fi
    echo
done
if [ "$ran" -eq 0 ]; then
    echo "bench.sh: no benchmark programs in $dir" >&2
    exit 2
fi
if [ ${#missed[@]} -gt 0 ]; then
    echo "== targets missed or failed: ${missed[*]}"
    exit 1
fi
echo "== every benchmark met its targets"
