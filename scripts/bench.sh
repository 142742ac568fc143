#!/usr/bin/env bash
# Runs every benchmark program of a build tree: scripts/bench.sh [BUILD_DIR]
# (default: build). Each prints its own table; a missed target does not stop
# the others. The summary repeats each missed target and failed step with the
# benchmark and the figure (the programs' "<name>: target missed: ..." and
# "<name>: failed: ..." lines), and the script exits 1 when there was any.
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
log=$(mktemp)
trap 'rm -f "$log"' EXIT
for prog in "$dir"/*; do
    [ -f "$prog" ] && [ -x "$prog" ] || continue
    name=$(basename "$prog")
    echo "== $name"
    ran=$((ran + 1))
    "$prog" | tee "$log"
    status=${PIPESTATUS[0]}
    lines=$(grep -E "^$name: (target missed|failed): " "$log")
    if [ -n "$lines" ]; then
        while IFS= read -r line; do missed+=("$line"); done <<<"$lines"
    elif [ "$status" -ne 0 ]; then
        missed+=("$name: failed: exit status $status")
    fi
    echo
done
if [ "$ran" -eq 0 ]; then
    echo "bench.sh: no benchmark programs in $dir" >&2
    exit 2
fi
if [ ${#missed[@]} -gt 0 ]; then
    echo "== targets missed or failed:"
    printf '   %s\n' "${missed[@]}"
    exit 1
fi
echo "== every benchmark met its targets"
