#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test: the Release build with the
# plug-in formats and the hosted tests, then the unit tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer. Usage: scripts/test.sh
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs="${PELLAR_JOBS:-2}"
build_dir="${BUILD_DIR:-build}"
sanitize_dir="${SANITIZE_BUILD_DIR:-build-sanitize}"
display=(xvfb-run -a -s "-screen 0 1280x1024x24")

# ccache keeps repeated builds of the framework cheap, also from another clone of the repo.
launcher=()
if command -v ccache >/dev/null 2>&1; then
    export CCACHE_BASEDIR="$PWD"
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

echo "== Release build ($build_dir)"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}"
cmake --build "$build_dir" -j "$jobs"

echo "== Tests (Release, plug-ins hosted)"
"${display[@]}" ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" --timeout 600

if [ "${PELLAR_SKIP_SANITIZERS:-0}" != "1" ]; then
    echo "== Unit tests under AddressSanitizer and UndefinedBehaviorSanitizer ($sanitize_dir)"
    cmake -S . -B "$sanitize_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
        -DPELLAR_SANITIZE=ON -DPELLAR_PLUGINS=OFF "${launcher[@]}"
    cmake --build "$sanitize_dir" --target pellar_tests -j "$jobs"
    ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
    LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
        "${display[@]}" ctest --test-dir "$sanitize_dir" --output-on-failure -j "$jobs" --timeout 900
fi
