#!/usr/bin/env bash
# A run of every fuzzer that was built, from its seed corpus, one after the
# other on one core: 15 seconds each by default (the test run), or as many
# seconds as the second argument says (a night: 36000).
#
# An input may take at most 2 s and the process 256 MB: the workbook corpus
# holds small files that once took minutes or gigabytes, and these limits
# catch any that would again. libFuzzer's entropic schedule is off: with
# these targets it spent three to four times the CPU of the code under test.
set -euo pipefail
dir=$1
seconds=${2:-15}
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
    "$f" -max_total_time="$seconds" -rss_limit_mb=256 -timeout=2 -entropic=0 "$work" \
        >"$work.log" 2>&1 || {
        tail -40 "$work.log"
        echo "fuzzer $name found a failure" >&2
        exit 1
    }
    tail -1 "$work.log"
    grep -o 'exec/s: [0-9]*' "$work.log" | tail -1 || true
    rm -rf "$work" "$work.log"
done
[ $found -eq 1 ] || echo "(no fuzzers built)"
