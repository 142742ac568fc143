#!/usr/bin/env bash
# Takes the README's pictures of the desktop windows into docs/: the main
# window with simulated instruments connected, and every device window.
# Runs under Xvfb when it is installed, else offscreen.
#   scripts/screenshot.sh [BUILD_DIR] [DPI]   (defaults: build, 96)
# A DPI other than 96 writes into BUILD_DIR/screenshots-dpi<DPI>/ instead (for
# checking that no caption is cut at that resolution; they are not kept).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
DPI=${2:-96}
cmake --build "$BUILD" --target desk_screenshot -j 2 >/dev/null
out=docs
[ "$DPI" = 96 ] || out=$BUILD/screenshots-dpi$DPI
mkdir -p "$out"
if command -v xvfb-run >/dev/null 2>&1; then
    QT_FONT_DPI=$DPI xvfb-run -a -s "-screen 0 1600x1200x24 -dpi $DPI" \
        "$BUILD/ui/tests/desk_screenshot" "$out"
else
    QT_FONT_DPI=$DPI QT_QPA_PLATFORM=offscreen "$BUILD/ui/tests/desk_screenshot" "$out"
fi
echo "screenshot.sh: wrote $out/*.png"
