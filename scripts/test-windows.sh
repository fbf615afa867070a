#!/usr/bin/env bash
# The Windows stage of the test command: cross-builds the Windows VST3, pellar-render.exe and
# pellar-editor-metrics.exe (scripts/build-windows.sh), then under Wine checks them against the
# Linux build on the same machine (tests/windows/windows_tests.py: --list, a table of renders on
# every vector path, the editor's typeface metrics) and runs the Windows builds of Steinberg's
# validator and pluginval on the Windows bundle. Keeps the two editors side by side in
# WINDOWS_BUILD_DIR/test-artefacts/editor-linux-windows.png for a person to look at.
# Usage: scripts/test-windows.sh
#
# BUILD_DIR (default build: the Linux Release build, made if absent), WINDOWS_BUILD_DIR
# (default build-windows) and PELLAR_VALIDATORS (the validators' folder; none: skipped).
set -euo pipefail
cd "$(dirname "$0")/.."

linux_dir="${BUILD_DIR:-build}"
windows_dir="${WINDOWS_BUILD_DIR:-build-windows}"
display=(xvfb-run -a -s "-screen 0 1280x1024x24")

bash scripts/build-windows.sh "$windows_dir"

# The Linux side: what test.sh has built already, else these targets alone.
if [ -f "$linux_dir/build.ninja" ]; then
    cmake --build "$linux_dir" -j "${PELLAR_JOBS:-2}" --target Pellar_VST3 pellar-render pellar-editor-metrics
else
    for target in Pellar_VST3 pellar-render pellar-editor-metrics; do
        PELLAR_TARGET=$target bash scripts/build.sh "$linux_dir" -DCMAKE_BUILD_TYPE=Release
    done
fi

artefacts="$windows_dir/test-artefacts"
rm -rf "$artefacts"
mkdir -p "$artefacts"
work="$(mktemp -d "$PWD/$windows_dir/test-XXXXXX")"
export WINEPREFIX="$work/wine-prefix"
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

# Wine offers the host's fonts to Windows programs, and GDI picks an installed font by family
# name before a private copy of the same family: with Debian's Roboto Condensed installed, the
# editor's body text would be measured in the host's copy. Wine here sees no host fonts, as on
# a Windows machine without them (the Linux tools run without this setting).
mkdir -p "$work/fontconfig-cache"
cat >"$work/fonts.conf" <<CONF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig><cachedir>$work/fontconfig-cache</cachedir></fontconfig>
CONF
export FONTCONFIG_FILE="$work/fonts.conf"

echo "== Windows under Wine: a fresh prefix"
WINEDEBUG=-all wineboot -i >/dev/null 2>&1

python3 tests/windows/windows_tests.py --linux-build "$linux_dir" --windows-build "$windows_dir" \
    --work "$work/checks" list renders metrics

"$linux_dir/tools/editor-metrics/pellar-editor-metrics" --side-by-side \
    "$work/checks/editor-linux.png" "$work/checks/editor-windows.png" "$artefacts/editor-linux-windows.png"
echo "   the editors side by side (Linux left, Windows right): $artefacts/editor-linux-windows.png"

validators="${PELLAR_VALIDATORS:-}"
bundle="$windows_dir/Pellar_artefacts/Release/VST3/Pellar.vst3"
if [ -n "$validators" ] && [ -f "$validators/vst3-validator.exe" ]; then
    echo "== Windows under Wine: Steinberg's VST3 validator (extensive)"
    WINEDEBUG=-all wine "$validators/vst3-validator.exe" -e "$(winepath -w "$bundle" 2>/dev/null)" >"$artefacts/vst3-validator.log" 2>&1 \
        || { tail -n 40 "$artefacts/vst3-validator.log"; exit 1; }
    grep -E "^.*Result: .*tests passed" "$artefacts/vst3-validator.log" | tail -n 1
else
    echo "== Windows under Wine: Steinberg's VST3 validator skipped (no vst3-validator.exe in PELLAR_VALIDATORS)"
fi

# pluginval needs Wine's display driver: a wineserver started without a display (by winepath or
# wineboot above) serves its later programs without one, and the scan then waits for ever on a
# window that can not be made. So the prefix's server is stopped, and the paths and pluginval
# run inside one virtual display.
if [ -n "$validators" ] && [ -f "$validators/pluginval.exe" ]; then
    echo "== Windows under Wine: pluginval, strictness 10, in-process"
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
    WINEDEBUG=-all PLUGINVAL="$validators/pluginval.exe" VALIDATOR="$validators/vst3-validator.exe" BUNDLE="$bundle" \
        "${display[@]}" sh -c 'wine "$PLUGINVAL" --strictness-level 10 --validate-in-process --timeout-ms 600000 \
            --vst3validator "$(winepath -w "$VALIDATOR" 2>/dev/null)" --validate "$(winepath -w "$BUNDLE" 2>/dev/null)"' \
        >"$artefacts/pluginval.log" 2>&1 \
        || { tail -n 40 "$artefacts/pluginval.log"; exit 1; }
    grep -E "SUCCESS|FAILED" "$artefacts/pluginval.log" | tail -n 1
else
    echo "== Windows under Wine: pluginval skipped (no pluginval.exe in PELLAR_VALIDATORS)"
fi
