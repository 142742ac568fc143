#!/usr/bin/env bash
# Takes docs/main-window.png, the README's picture of the main window: a
# simulated PV-520 with two stages and a simulated RS-232C meter, both
# connected. Runs under Xvfb when it is installed, else offscreen.
#   scripts/screenshot.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
cmake --build "$BUILD" --target desk_screenshot -j 2 >/dev/null
mkdir -p docs
out=docs/main-window.png
if command -v xvfb-run >/dev/null 2>&1; then
    xvfb-run -a -s "-screen 0 1280x1024x24" "$BUILD/ui/tests/desk_screenshot" "$out"
else
    QT_QPA_PLATFORM=offscreen "$BUILD/ui/tests/desk_screenshot" "$out"
fi
echo "screenshot.sh: wrote $out"
# docs/orvscribe.png: the OrvScribe window with two spots.
if cmake --build "$BUILD" --target scribe_screenshot -j 2 >/dev/null 2>&1; then
    if command -v xvfb-run >/dev/null 2>&1; then
        xvfb-run -a -s "-screen 0 1280x1024x24" "$BUILD/apps/OrvScribe/tests/scribe_screenshot" docs/orvscribe.png
    else
        QT_QPA_PLATFORM=offscreen "$BUILD/apps/OrvScribe/tests/scribe_screenshot" docs/orvscribe.png
    fi
    echo "screenshot.sh: wrote docs/orvscribe.png"
fi
