#!/usr/bin/env bash
# Builds the plug-in, installs it for the current user and lets you hear it: renders the
# built-in demo signal through the installed VST3 with pellar-render and prints and draws the
# measured response of the same settings. Usage: scripts/demo.sh
#
# BUILD_DIR (default build), PELLAR_JOBS (default 2) and OUT_DIR (default out) may be set.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir="${BUILD_DIR:-build}"
out_dir="${OUT_DIR:-out}"

# Only the packages and targets the demo uses: the plug-in formats and pellar-render, in the
# build folder scripts/test.sh uses too, so that nothing is built twice. Without the test
# packages the tests can not be configured; scripts/test.sh turns them back on.
PELLAR_PACKAGES=build PELLAR_TARGET="Pellar_All pellar-render" \
    bash scripts/build.sh "$build_dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF

artefacts="$build_dir/Pellar_artefacts/Release"
render="$build_dir/tools/render/pellar-render_artefacts/Release/pellar-render"

# A bundle is a folder: replace an older install whole rather than merge into it.
install_bundle() {
    local bundle="$1" folder="$2"
    mkdir -p "$folder"
    rm -rf "$folder/$(basename "$bundle")"
    cp -R "$bundle" "$folder/"
    echo "installed $folder/$(basename "$bundle")"
}

echo "== Install"
install_bundle "$artefacts/VST3/Pellar.vst3" "$HOME/.vst3"
install_bundle "$artefacts/LV2/Pellar.lv2" "$HOME/.lv2"

settings=(--set "Earpad Material=Soft Cloth" --set "Voicing=Calde" --set "Externalization=On")
mkdir -p "$out_dir"
demo_wav="$(cd "$out_dir" && pwd)/pellar-demo.wav"

echo "== Render through the installed VST3 (${settings[*]})"
"$render" --plugin "$HOME/.vst3/Pellar.vst3" "${settings[@]}" "$demo_wav"

demo_plot="$(cd "$out_dir" && pwd)/pellar-response.png"

echo "== Response of the same settings, as a table and as a picture"
"$render" --plugin "$HOME/.vst3/Pellar.vst3" "${settings[@]}" --response --plot "$demo_plot"

echo
echo "The demo WAV is $demo_wav: pink noise on both ears, then the left ear alone, then the"
echo "right ear alone (Externalization lets each reach the other ear), then a slow sine sweep."
echo "The picture of the response is $demo_plot."
