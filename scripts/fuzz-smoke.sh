#!/usr/bin/env bash
# A short run of every fuzzer that was built, from its seed corpus.
set -euo pipefail
dir=$1
ROOT=$(cd "$(dirname "$0")/.." && pwd)
found=0
for f in "$dir"/fuzz/fuzz_*; do
    [ -x "$f" ] || continue
    found=1
    name=$(basename "$f")
    corpus="$ROOT/fuzz/corpus/${name#fuzz_}"
    work=$(mktemp -d)
    [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
    echo "-- $name"
    "$f" -max_total_time=15 -rss_limit_mb=2048 -timeout=10 "$work" >"$work.log" 2>&1 || {
        tail -40 "$work.log"
        echo "fuzzer $name found a failure" >&2
        exit 1
    }
    tail -1 "$work.log"
    rm -rf "$work" "$work.log"
done
[ $found -eq 1 ] || echo "(no fuzzers built)"
