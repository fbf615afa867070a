#!/usr/bin/env bash
# Shows the built editor as users meet it, on a virtual display, and grabs the screen into
# out/: the Standalone application's window and the VST3 editor hosted by pellar-render.
# Run scripts/build.sh build -DCMAKE_BUILD_TYPE=Release first. BUILD_DIR (default build).
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir="${BUILD_DIR:-build}"
artefacts="$build_dir/Pellar_artefacts/Release"
mkdir -p out

# Grabs the whole display after the program has had time to draw, then ends it.
grab() {
    local name="$1"; shift
    xvfb-run -a -s "-screen 0 1000x1000x24" bash -c '
        "$@" > /dev/null 2>&1 &
        program=$!
        sleep 6
        xwd -root -silent | python3 scripts/xwd-to-png.py "out/'"$name"'.png"
        kill "$program" 2>/dev/null || true
        wait "$program" 2>/dev/null || true' grab "$@"
    echo "wrote out/$name.png"
}

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT

# A fresh user, so the first-use consent question shows; no real settings are touched.
HOME="$home" XDG_CONFIG_HOME="$home/.config" grab standalone "$artefacts/Standalone/Pellar"

# A user who has answered, at 125 %, with most switches on.
mkdir -p "$home/.config/Korvel"
cat > "$home/.config/Korvel/Pellar.properties" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
<VALUE name="ExplicitConsent" val="1"/>
<VALUE name="ScaleFactor" val="1.25"/>
</PROPERTIES>
XML
HOME="$home" XDG_CONFIG_HOME="$home/.config" grab vst3-editor \
    "$build_dir/tools/render/pellar-render_artefacts/Release/pellar-render" \
    --plugin "$artefacts/VST3/Pellar.vst3" --set "Earpad Material=Soft Cloth" --set "Voicing=Calde" \
    --set "Externalization=On" --show-editor 20
