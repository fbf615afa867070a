#!/usr/bin/env bash
# Sets up the machine (every package list), checks the formatting and, where there is a
# debian/control, its Build-Depends, builds everything and runs every test: the Release build with the
# plug-in formats and the hosted tests, the third-party validators on the built plug-ins
# (scripts/validate.sh; skipped where PELLAR_VALIDATORS names none), then the unit tests again
# under AddressSanitizer and UndefinedBehaviorSanitizer. Usage: scripts/test.sh
#
# BUILD_DIR (default build), SANITIZE_BUILD_DIR (default build-sanitize) and PELLAR_JOBS
# (default 2) may be set; PELLAR_SKIP_SANITIZERS=1 leaves the second build out.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs="${PELLAR_JOBS:-2}"
build_dir="${BUILD_DIR:-build}"
sanitize_dir="${SANITIZE_BUILD_DIR:-build-sanitize}"
display=(xvfb-run -a -s "-screen 0 1280x1024x24")

bash scripts/setup.sh all

echo "== Formatting (clang-format 14)"
bash scripts/format.sh --check

# Debian's Build-Depends must be those of the build's package list, once there is a debian/.
if [ -f debian/control ]; then python3 scripts/build-depends.py --check debian/control; fi

# The demo may have configured the same folder without the tests.
bash scripts/build.sh "$build_dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON

echo "== Tests (Release, plug-ins hosted)"
"${display[@]}" ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" --timeout 600

# pluginval, Steinberg's validator and lv2lint, from the folder PELLAR_VALIDATORS names.
bash scripts/validate.sh "$build_dir"

# The Windows VST3 cross-built and checked under Wine against this build. PELLAR_SKIP_WINDOWS=1
# leaves it out.
if [ "${PELLAR_SKIP_WINDOWS:-0}" != "1" ]; then
    BUILD_DIR="$build_dir" bash scripts/test-windows.sh
fi

if [ "${PELLAR_SKIP_SANITIZERS:-0}" != "1" ]; then
    echo "== Unit tests under AddressSanitizer and UndefinedBehaviorSanitizer ($sanitize_dir)"
    PELLAR_TARGET=pellar_tests bash scripts/build.sh "$sanitize_dir" -DCMAKE_BUILD_TYPE=Debug \
        -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DPELLAR_SANITIZE=ON -DPELLAR_PLUGINS=OFF
    ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
    LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
        "${display[@]}" ctest --test-dir "$sanitize_dir" --output-on-failure -j "$jobs" --timeout 900
fi

# The tests of the code that runs on several threads (settings store, update check,
# analytics, instances made on host threads) again under ThreadSanitizer, in build-tsan/.
# Address-space randomisation is off for it: with the high randomisation of newer kernels,
# this ThreadSanitizer can not map its shadow memory. PELLAR_SKIP_THREAD_SANITIZER=1 leaves
# it out.
if [ "${PELLAR_SKIP_THREAD_SANITIZER:-0}" != "1" ]; then
    tsan_dir="${TSAN_BUILD_DIR:-build-tsan}"
    echo "== Threading tests under ThreadSanitizer ($tsan_dir)"
    PELLAR_TARGET=pellar_tests bash scripts/build.sh "$tsan_dir" -DCMAKE_BUILD_TYPE=Debug \
        -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DPELLAR_THREAD_SANITIZE=ON -DPELLAR_PLUGINS=OFF
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp" \
        setarch "$(uname -m)" -R "${display[@]}" ctest --test-dir "$tsan_dir" --output-on-failure -j "$jobs" \
        --timeout 900 -R '^(PropertiesTest|UpdateCheck|Analytics[A-Za-z]*)\.'
fi

# Last and alone (every LV2 host on the machine sees an installed Pellar): the Debian package is
# built, installed, checked and purged again. PELLAR_SKIP_PACKAGE=1 leaves it out.
if [ "${PELLAR_SKIP_PACKAGE:-0}" != "1" ]; then
    bash scripts/test-package.sh "$build_dir"
fi
