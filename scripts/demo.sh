#!/usr/bin/env bash
# The first measurement on the simulated bench: starts a PV-120 and an RS-232C
# meter on pseudo-terminals (the meter's readings draw a Gaussian spot at the
# stage position), measures a 21 x 21 grid with ORV3T --run from the example
# set-up, stops the bench and shows where the results are, with a small
# picture of the measured grid.
#   scripts/demo.sh [BUILD_DIR] [OUTPUT_DIR]     (./setup.sh demo builds first)
#   scripts/demo.sh --desktop [BUILD_DIR]        the same bench and set-up in the
#                                                desktop program (needs a display)
#   scripts/demo.sh instructed [BUILD_DIR] [OUTPUT_DIR]
#                                                OrvScribe writes an instruction workbook
#                                                for two spots, ORV3T --run measures it
#   scripts/demo.sh fly [BUILD_DIR] [OUTPUT_DIR] the spot again, measured by a fly
#                                                scan: a PV-520 whose trigger pulses
#                                                sample an AV-880 while the stage runs
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
DEMO=demo
if [ "${1:-}" = "fly" ]; then
    DEMO=fly
    shift
fi
DESKTOP=0
INSTRUCTED=0
if [ "${1:-}" = "instructed" ]; then
    INSTRUCTED=1
    shift
fi
if [ "${1:-}" = "--desktop" ]; then
    DESKTOP=1
    shift
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
        echo "demo: --desktop needs a display (DISPLAY is not set)" >&2
        exit 2
    fi
fi
BUILD=${1:-$ROOT/build}
# As a full path: the desktop and instructed demos run the programs from the
# output folder.
[ -d "$BUILD" ] && BUILD=$(cd "$BUILD" && pwd)
OUT=${2:-$ROOT/out/$DEMO}
ORVSIM=$BUILD/apps/orvsim/orvsim
ORV3T=$BUILD/apps/ORV3T/ORV3T
SETUP=$ROOT/examples/$DEMO/$DEMO.orv
BENCH=$ROOT/examples/$DEMO/bench.txt
PROGS=("$ORVSIM" "$ORV3T")
if [ "$INSTRUCTED" = 1 ]; then
    OUT=${2:-$ROOT/out/demo-instructed}
    SETUP=$ROOT/examples/instructed/instructed.orv
    BENCH=$ROOT/examples/instructed/bench.txt
    ORVSCRIBE=$BUILD/apps/OrvScribe/OrvScribe
    PROGS+=("$ORVSCRIBE")
fi

for prog in "${PROGS[@]}"; do
    if [ ! -x "$prog" ]; then
        echo "demo: $prog is missing; build first (./setup.sh build)" >&2
        exit 2
    fi
done
mkdir -p "$OUT"
DATA=$OUT/$DEMO.ovd
BOOK=$OUT/$DEMO.xlsx
ENVFILE=$OUT/bench.env
rm -f "$ENVFILE" "$DATA" "$BOOK"

echo "== starting the simulated bench ($BENCH)"
# In a session of its own: Ctrl+C in the terminal stops the measurement, and
# the bench must stay up while the stage goes back to its start.
setsid "$ORVSIM" "$BENCH" --env "$ENVFILE" >"$OUT/orvsim.log" 2>&1 &
SIM_PID=$!
stop_bench() {
    if [ -n "${SIM_PID:-}" ] && kill -0 "$SIM_PID" 2>/dev/null; then
        kill "$SIM_PID" 2>/dev/null
        wait "$SIM_PID" 2>/dev/null
    fi
    SIM_PID=
}
trap stop_bench EXIT
trap ':' INT  # ORV3T takes Ctrl+C itself; the script goes on to show what was measured

for _ in $(seq 1 100); do
    [ -s "$ENVFILE" ] && break
    if ! kill -0 "$SIM_PID" 2>/dev/null; then
        echo "demo: the bench did not start:" >&2
        cat "$OUT/orvsim.log" >&2
        exit 1
    fi
    sleep 0.1
done
if [ ! -s "$ENVFILE" ]; then
    echo "demo: the bench gave no device paths within 10 s" >&2
    exit 1
fi
sed 's/^/   /' "$OUT/orvsim.log" | grep COM
# ORV_COM<n>=<pseudo-terminal>: COM1 and COM2 of the set-up go to the bench.
set -a
# shellcheck disable=SC1090
. "$ENVFILE"
set +a

if [ "$INSTRUCTED" = 1 ]; then
    # Two spots of 11 x 11 points, 1 mm wide; the set-up names the instruction
    # workbook "spots.xlsx" beside it.
    NX=11
    NY=11
    cp "$SETUP" "$OUT/instructed.orv"
    OUT=$(realpath "$OUT")
    DATA=$OUT/instructed.ovd
    BOOK=$OUT/instructed.xlsx
    rm -f "$OUT/spots.xlsx" "$DATA" "$BOOK"
    echo "== OrvScribe writes the instruction workbook (centres (0.25, -0.3) and (0.9, -0.3) mm)"
    "$ORVSCRIBE" --x 1,0.1 --y 1,0.1 --start 0.25,-0.3 --start 0.9,-0.3 --centre \
        -o "$OUT/spots.xlsx" || exit 1
    echo "== measuring with ORV3T --run (Ctrl+C stops; the stage goes back to its start)"
    ORV3T_ABS=$(realpath "$ORV3T")
    (cd "$OUT" && "$ORV3T_ABS" --run instructed.orv --data "$DATA" --workbook "$BOOK")
    RC=$?
    stop_bench
    if [ -s "$DATA" ]; then
        # Data lines start with a number: x, y, reading; NX x NY lines per spot.
        awk -F, -v nx="$NX" -v ny="$NY" '
            /^-?[0-9.]/ && NF >= 3 { n++; v[n] = $3 + 0; x[n] = $1; y[n] = $2
                if (n == 1 || v[n] < lo) lo = v[n]; if (n == 1 || v[n] > hi) hi = v[n] }
            END {
                shades = " .:-=+*#%@"; per = nx * ny
                for (s = 0; s * per < n; s++) {
                    first = s * per + 1
                    printf "\n== spot %d, from (%s, %s) mm (one character per point, darker = more signal)\n", s + 1, x[first], y[first]
                    for (r = ny - 1; r >= 0; r--) {
                        row = ""
                        for (c = 0; c < nx; c++) {
                            i = first + r * nx + c
                            if (i > n) { row = row "  "; continue }
                            k = (hi > lo) ? int((v[i] - lo) / (hi - lo) * 9 + 0.5) : 0
                            ch = substr(shades, k + 1, 1); row = row ch ch
                        }
                        print "   |" row "|"
                    }
                }
                printf "   %d points, readings %g .. %g\n", n, lo, hi
            }' "$DATA"
    fi
    echo
    echo "instruction workbook: $OUT/spots.xlsx"
    [ -s "$DATA" ] && echo "data file:            $DATA"
    [ -s "$BOOK" ] && echo "result workbook:      $BOOK"
    [ $RC -ne 0 ] && echo "demo: ORV3T ended with exit code $RC" >&2
    exit $RC
fi

if [ "$DESKTOP" = 1 ]; then
    echo "== ORV3T with the example set-up (接続テスト connects; closing the window ends the demo)"
    echo "   計測 opens the index plan window; 計測(S) or F5 measures the grid into $OUT/demo.ovd"
    # The set-up names its data file without a folder: it lands in $OUT.
    (cd "$OUT" && exec "$ORV3T" "$SETUP")
    RC=$?
    stop_bench
    exit $RC
fi

if [ "$DEMO" = fly ]; then
    echo "== measuring with a fly scan, ORV3T --run (Ctrl+C stops; the stage goes back to its start)"
    "$ORV3T" --run "$SETUP" --data "$DATA" --overwrite
    RC=$?
else
    echo "== measuring with ORV3T --run (Ctrl+C stops; the stage goes back to its start)"
    "$ORV3T" --run "$SETUP" --data "$DATA" --workbook "$BOOK"
    RC=$?
fi
stop_bench

if [ -s "$DATA" ]; then
    echo
    # A fly scan measures rows of samples; the index plan measures points.
    if [ "$DEMO" = fly ]; then
        echo "== the measured grid (one character per sample, darker = more signal)"
    else
        echo "== the measured grid (one character per point, darker = more signal)"
    fi
    # Data lines are the ones that start with a number: x, y, reading.
    awk -F, -v fly="$([ "$DEMO" = fly ] && echo 1 || echo 0)" '
        /^-?[0-9.]/ && NF >= 3 {
            v = $3 + 0; n++; val[n] = v; ys[n] = $2 + 0
            if (n == 1 || v < lo) lo = v
            if (n == 1 || v > hi) hi = v
        }
        END {
            if (n == 0) exit
            shades = " .:-=+*#%@"
            row = ""; y = ys[1]; out = 0
            for (i = 1; i <= n; i++) {
                if (ys[i] != y) { lines[++out] = row; row = ""; y = ys[i] }
                k = (hi > lo) ? int((val[i] - lo) / (hi - lo) * 9 + 0.5) : 0
                c = substr(shades, k + 1, 1)
                row = row c c
            }
            lines[++out] = row
            # Highest Y on top (a file turned by its plan may hold its rows from the top down).
            if (ys[n] < ys[1]) for (j = 1; j <= out; j++) print "   |" lines[j] "|"
            else for (j = out; j >= 1; j--) print "   |" lines[j] "|"
            if (fly) printf "   %d rows of %d samples, readings %g .. %g\n", out, n / out, lo, hi
            else printf "   %d points, readings %g .. %g\n", n, lo, hi
        }' "$DATA"
fi

echo
[ -s "$DATA" ] && echo "data file: $DATA"
[ -s "$BOOK" ] && echo "workbook:  $BOOK"
# The fly scan's raw samples stay in the base folder (the program's folder here).
RAW=$(dirname "$ORV3T")/~OrvRawData.ovd
[ "$DEMO" = fly ] && [ -s "$RAW" ] && echo "raw data:  $RAW"
if [ $RC -ne 0 ]; then
    echo "demo: ORV3T ended with exit code $RC" >&2
fi
exit $RC
