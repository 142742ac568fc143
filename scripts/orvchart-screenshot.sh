#!/usr/bin/env bash
# Takes docs/orvchart.png, the README's picture of OrvChart's window with the
# preview of a measured spot. Runs under Xvfb when it is installed, else
# offscreen.
#   scripts/orvchart-screenshot.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
cmake --build "$BUILD" --target chart_screenshot -j 2 >/dev/null
mkdir -p docs
out=docs/orvchart.png
if command -v xvfb-run >/dev/null 2>&1; then
    xvfb-run -a -s "-screen 0 1280x1024x24" "$BUILD/converter/ui/tests/chart_screenshot" "$out"
else
    QT_QPA_PLATFORM=offscreen "$BUILD/converter/ui/tests/chart_screenshot" "$out"
fi
echo "orvchart-screenshot.sh: wrote $out"
