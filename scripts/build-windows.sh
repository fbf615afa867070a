#!/usr/bin/env bash
# Cross-builds Pellar for 64-bit Windows with MinGW-w64 and puts the VST3 a user installs into
# out/windows/Pellar.vst3 (Contents/x86_64-win/Pellar.vst3, the layout Windows hosts expect).
# Usage: scripts/build-windows.sh [BUILD_DIR]   (default build-windows)
# Builds the VST3 and pellar-render.exe; PELLAR_JOBS (default 2) sets the jobs.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir="${1:-build-windows}"

bash scripts/setup.sh windows
bash scripts/build-windows-image-libs.sh "$build_dir/image-libs"

launcher=()
if command -v ccache >/dev/null 2>&1; then
    export CCACHE_BASEDIR="$PWD"
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# When cross-compiling CMake searches the MinGW tree for packages, so the native framework
# configuration (which also brings the native juceaide) is named.
juce_config="/usr/lib/$(gcc -print-multiarch)/cmake/JUCE-7.0.5/JUCEConfig.cmake"

echo "== Build for Windows ($build_dir)"
cmake -S . -B "$build_dir" -G Ninja "${launcher[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DPELLAR_INSTALLED_JUCE_CONFIG="$juce_config" \
    -DPELLAR_IMAGE_LIBS_PREFIX="$PWD/$build_dir/image-libs"
cmake --build "$build_dir" -j "${PELLAR_JOBS:-2}" --target Pellar_VST3 pellar-render pellar-editor-metrics

mkdir -p out/windows
rm -rf out/windows/Pellar.vst3
cp -r "$build_dir/Pellar_artefacts/Release/VST3/Pellar.vst3" out/windows/
echo "== Windows VST3: out/windows/Pellar.vst3 (install into C:\\Program Files\\Common Files\\VST3)"
