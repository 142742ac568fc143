#!/usr/bin/env bash
# Orvalis: install what the project needs, build it, and run it.
#   ./setup.sh test    install, build, run every test (plain, then ASan+UBSan, then fuzz smoke runs)
#   ./setup.sh demo    install, build, start the simulated bench and measure a grid on it
#   ./setup.sh demo instructed   the same bench measuring two spots from an OrvScribe workbook
#   ./setup.sh bench   install, build, run the benchmarks
#   ./setup.sh package install, build a Release tree and make the Debian package (build-pkg/*.deb)
#   ./setup.sh build   install and build only
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$(pwd)
JOBS=$(nproc 2>/dev/null || echo 2)

# Debian packages, each with its reason in the README.
PACKAGES=(
    cmake ninja-build g++ pkg-config ccache
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    clang libclang-rt-14-dev
    qt6-base-dev qt6-base-dev-tools qt6-translations-l10n fonts-ipafont-gothic libqt6svg6
    libzip-dev libpugixml-dev libxlsxwriter-dev
    libhdf5-dev libdeflate-dev python3-h5py python3-numpy python3-silx
    xvfb xauth desktop-file-utils
)

install_packages() {
    local missing=()
    for p in "${PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if [ ${#missing[@]} -eq 0 ]; then
        return
    fi
    echo "== installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

configure_build() {  # dir, extra cmake args...
    local dir=$1
    shift
    cmake -S "$ROOT" -B "$ROOT/$dir" -G Ninja "$@" >/dev/null
    cmake --build "$ROOT/$dir" -j "$JOBS"
}

run_ctest() {  # dir
    (cd "$ROOT/$1" && ctest --output-on-failure -j "$JOBS" --timeout 600)
}

cmd=${1:-test}
case "$cmd" in
build)
    install_packages
    configure_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
    ;;
test)
    install_packages
    echo "== build and test"
    configure_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
    run_ctest build
    echo "== build and test under AddressSanitizer and UndefinedBehaviorSanitizer"
    configure_build build-asan -DCMAKE_BUILD_TYPE=Debug -DORV_SANITIZE=ON -DORV_BENCH=OFF
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        run_ctest build-asan
    echo "== fuzz smoke runs"
    configure_build build-fuzz -DCMAKE_BUILD_TYPE=Debug -DORV_FUZZ=ON -DORV_BENCH=OFF \
        -DORV_WITH_QT=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
    "$ROOT/scripts/fuzz-smoke.sh" "$ROOT/build-fuzz"
    echo "== all tests passed"
    ;;
demo)
    install_packages
    configure_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
    exec "$ROOT/scripts/demo.sh" "${@:2}"
    ;;
package)
    install_packages
    configure_build build-pkg -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DORV_BENCH=OFF
    (cd "$ROOT/build-pkg" && cpack -G DEB >/dev/null)
    echo "== package: $(ls "$ROOT"/build-pkg/orvalis_*.deb)"
    ;;
bench)
    install_packages
    configure_build build -DCMAKE_BUILD_TYPE=Release
    exec "$ROOT/scripts/bench.sh" "$ROOT/build"
    ;;
*)
    echo "usage: $0 test|demo|bench|package|build" >&2
    exit 2
    ;;
esac
