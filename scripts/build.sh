#!/usr/bin/env bash
# Sets up the machine and builds one configuration: scripts/build.sh DIR [cmake options...]
# Builds every target unless PELLAR_TARGET names some (separated by spaces). PELLAR_JOBS
# (default 2) sets the jobs. PELLAR_PACKAGES names the package lists to install (the jobs of
# scripts/setup.sh; default all).
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir="$1"
shift

bash scripts/setup.sh ${PELLAR_PACKAGES:-all}

# ccache keeps repeated builds of the framework cheap, also from another clone of the repo.
launcher=()
if command -v ccache >/dev/null 2>&1; then
    export CCACHE_BASEDIR="$PWD"
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

echo "== Build ($build_dir)"
cmake -S . -B "$build_dir" -G Ninja "${launcher[@]}" "$@"
cmake --build "$build_dir" -j "${PELLAR_JOBS:-2}" ${PELLAR_TARGET:+--target $PELLAR_TARGET}
