#!/usr/bin/env bash
# Makes the README's pictures from the built plug-in, and two screenshots for a look:
#   docs/editor.png      the VST3 editor as a host shows it, every switch on
#   docs/response.png    pellar-render --plot of the demo's settings
#   out/standalone.png   the Standalone application as a new user first meets it
#   out/vst3-editor.png  the hosted VST3 editor at 125 %
# The editors are shown on a virtual display and grabbed from the screen. The pictures under
# docs/ are reduced to 256 colours so that the README stays light; look at them before
# committing. Needs the Release build of the plug-in formats and pellar-render (scripts/demo.sh
# or scripts/test.sh) and the test packages. BUILD_DIR (default build).
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir="${BUILD_DIR:-build}"
artefacts="$build_dir/Pellar_artefacts/Release"
render="$build_dir/tools/render/pellar-render_artefacts/Release/pellar-render"
mkdir -p out docs

# The demo's settings (scripts/demo.sh), and every switch of the editor on.
demo_settings=(--set "Earpad Material=Soft Cloth" --set "Voicing=Calde" --set "Externalization=On")
every_switch_on=("${demo_settings[@]}" --set "Gain Compensation=Safe Mode" --set "Bypass=On")

# grab FILE [--window] COMMAND...: runs the program on a virtual display, grabs the whole
# display after it has had time to draw, then ends it; fails if the program is gone by then. With --window only the top left corner
# that pellar-render says its editor window covers is kept.
grab() {
    local file="$1" window=0; shift
    if [ "$1" = --window ]; then window=1; shift; fi
    xvfb-run -a -s "-screen 0 1000x1000x24" bash -c '
        file="$1" window="$2"; shift 2
        "$@" > "$file.log" 2>&1 &
        program=$!
        sleep 6
        # A program that has already ended would leave an empty screen to grab.
        kill -0 "$program" 2>/dev/null || { cat "$file.log"; echo "$1 ended before the screen was grabbed"; exit 1; }
        size=""
        if [ "$window" = 1 ]; then
            size=$(sed -n "s/^showing the editor (\([0-9]*\) x \([0-9]*\)).*/\1x\2/p" "$file.log")
            [ -n "$size" ] || { cat "$file.log"; echo "no editor was shown"; exit 1; }
        fi
        xwd -root -silent | python3 scripts/xwd-to-png.py "$file" $size
        kill "$program" 2>/dev/null || true
        wait "$program" 2>/dev/null || true
        rm -f "$file.log"' grab "$file" "$window" "$@"
    echo "wrote $file"
}

# Fewer colours for the pictures the README shows: the editor's flat panels and the plot's lines
# lose nothing a reader would see, and the files become a fraction of their size.
lighten() {
    echo "   $1: $(( $(stat -c %s "$1") / 1024 )) kB as drawn"
    pngquant --force --skip-if-larger --speed 1 --strip --output "$1" 256 -- "$1" || [ $? -eq 98 ]
    echo "   $1: $(( $(stat -c %s "$1") / 1024 )) kB"
}

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT

# A fresh user, so the first-use consent question shows; no real settings are touched.
HOME="$home" XDG_CONFIG_HOME="$home/.config" grab out/standalone.png "$artefacts/Standalone/Pellar"

# A user who has answered the consent question, at 100 % and then at 125 %.
properties() {
    mkdir -p "$home/.config/Korvel"
    cat > "$home/.config/Korvel/Pellar.properties" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
<VALUE name="ExplicitConsent" val="1"/>
<VALUE name="ScaleFactor" val="$1"/>
</PROPERTIES>
XML
}

properties 1.0
HOME="$home" XDG_CONFIG_HOME="$home/.config" grab docs/editor.png --window \
    "$render" --plugin "$artefacts/VST3/Pellar.vst3" "${every_switch_on[@]}" --show-editor 20
lighten docs/editor.png

properties 1.25
HOME="$home" XDG_CONFIG_HOME="$home/.config" grab out/vst3-editor.png \
    "$render" --plugin "$artefacts/VST3/Pellar.vst3" "${demo_settings[@]}" --show-editor 20

# No display needed: the plot is drawn straight into the file.
HOME="$home" XDG_CONFIG_HOME="$home/.config" \
    "$render" --plugin "$artefacts/VST3/Pellar.vst3" "${demo_settings[@]}" --plot docs/response.png > /dev/null
echo "wrote docs/response.png"
lighten docs/response.png
