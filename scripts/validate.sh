#!/usr/bin/env bash
# Runs the third-party plug-in validators on the built VST3 and LV2: pluginval at strictness 10
# (editor on a virtual display, each format in a scratch HOME), Steinberg's VST3 validator in
# extensive mode, and lv2lint. scripts/test.sh runs this after the tests.
# Usage: scripts/validate.sh [BUILD_DIR]   (default: $BUILD_DIR, else build)
#
# PELLAR_VALIDATORS names the folder that holds pluginval, vst3-validator, lv2lint and
# x11-wm-atoms.py (.ci/run sets it); a validator that is not there is reported as skipped.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir="${1:-${BUILD_DIR:-build}}"
artefacts="$build_dir/Pellar_artefacts/Release"
vst3="$(cd "$artefacts/VST3" && pwd)/Pellar.vst3"
lv2="$(cd "$artefacts/LV2" && pwd)/Pellar.lv2"
validators="${PELLAR_VALIDATORS:-}"

if [ -z "$validators" ] || [ ! -d "$validators" ]; then
    echo "== Validators: skipped (PELLAR_VALIDATORS${validators:+=$validators} names no folder of validators)"
    exit 0
fi
validators="$(cd "$validators" && pwd)"

# lv2lint warnings that the framework's LV2 client causes and that no plug-in built with it can
# avoid (the README says why each one stays); any other warning fails the run.
lv2lint_framework_warnings=(
    "Plugin Fork" "UI Fork"   # the binary references fork (JUCE's child-process support)
    "UI Instance Access"      # the editor reaches the processor directly, as every JUCE UI does
    "UI Mixed DSP/UI"         # DSP and UI live in one binary
)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# Each validator's full output stays beside the build, for a look after a run.
logs="$build_dir/validator-logs"
rm -rf "$logs"
mkdir -p "$logs"
logs="$(cd "$logs" && pwd)"
display=(xvfb-run -a -s "-screen 0 1280x1024x24 -noreset")
uri=$(sed -n 's/^<\([^>]*\)>$/\1/p' "$lv2/manifest.ttl" | head -n1)

have() {
    if [ -x "$validators/$1" ]; then return 0; fi
    echo "== $2: skipped (no $1 in $validators)"
    return 1
}

# run_validator LOG WHAT COMMAND...: runs a validator with its output in LOG, says how long it took, and on
# a failure shows the log and stops the run.
run_validator() {
    local log="$logs/$1" what="$2" started=$SECONDS status=0
    shift 2
    "$@" > "$log" 2>&1 || status=$?
    echo "   ($((SECONDS - started)) s, exit status $status)"
    if [ "$status" -ne 0 ]; then
        cat "$log"
        echo "$what failed"
        exit 1
    fi
}

if have vst3-validator "Steinberg's VST3 validator"; then
    echo "== Steinberg's VST3 validator, extensive (-e): $vst3"
    run_validator vst3-validator.log "Steinberg's VST3 validator" "$validators/vst3-validator" -e "$vst3"
    grep -E "^(Result|\s*(subCategories|version) =|Info:  Programlist 000->)" "$logs/vst3-validator.log" | sort -u | sed 's/^/   /' || true
fi

if have pluginval "pluginval"; then
    echo "== pluginval, strictness 10, VST3: $vst3"
    mkdir "$scratch/vst3-home"
    run_validator pluginval-vst3.log "pluginval on the VST3" \
        env HOME="$scratch/vst3-home" XDG_CONFIG_HOME="$scratch/vst3-home/.config" "${display[@]}" \
        "$validators/pluginval" --strictness-level 10 --validate "$vst3"
    grep -A1 -E "^Testing plugin:" "$logs/pluginval-vst3.log" | sed 's/^/   /' || true

    # Its LV2 host finds bundles only under ~/.lv2 and the system folders. Its header shows no
    # version for an LV2: that host does not read one from the bundle.
    echo "== pluginval, strictness 10, LV2: $uri"
    mkdir -p "$scratch/lv2-home/.lv2"
    cp -R "$lv2" "$scratch/lv2-home/.lv2/"
    run_validator pluginval-lv2.log "pluginval on the LV2" \
        env HOME="$scratch/lv2-home" XDG_CONFIG_HOME="$scratch/lv2-home/.config" "${display[@]}" \
        "$validators/pluginval" --strictness-level 10 --validate "$uri"
    grep -A1 -E "^Testing plugin:" "$logs/pluginval-lv2.log" | sed 's/^/   /' || true
fi

if have lv2lint "lv2lint"; then
    echo "== lv2lint (warnings are errors, except the framework's; see the README): $uri"
    mkdir -p "$scratch/lint-home/.lv2"
    cp -R "$lv2" "$scratch/lint-home/.lv2/"
    whitelist=()
    for test_name in "${lv2lint_framework_warnings[@]}"; do whitelist+=(-t "$test_name"); done
    # A bare virtual display lacks the window-manager atoms that its UI test needs.
    run_validator lv2lint.log "lv2lint" \
        env HOME="$scratch/lint-home" LV2_PATH="$scratch/lint-home/.lv2:/usr/lib/lv2" "${display[@]}" \
        sh -c 'python3 "$0/x11-wm-atoms.py" && "$0/lv2lint" "$@"' "$validators" -E warn "${whitelist[@]}" "$uri"
    grep -E "^\s*\[[A-Z]+\]" "$logs/lv2lint.log" | sed 's/^/   /' || true
fi
