#!/usr/bin/env bash
# The package stage of scripts/test.sh, run last and alone: an installed Pellar in /usr/lib/lv2
# and /usr/lib/vst3 is seen by every host on the machine, the hosted tests of this and any other
# checkout included. Builds the Debian package (scripts/package.sh, lintian included), installs
# it, checks what a host finds and hears, runs the Standalone, and purges it again; the package is
# purged on every way out, a failure included. Needs root and the Release build's plug-ins and
# pellar-render, the reference the installed copies must sound like:
#     scripts/test-package.sh [BUILD_DIR, default build]
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir="${1:-build}"
package_dir="${PACKAGE_BUILD_DIR:-build-package}"
display=(xvfb-run -a -s "-screen 0 1280x1024x24")
work="$(mktemp -d)"

# dpkg gives up at once when another apt or dpkg holds its lock; other checkouts install
# packages on this machine too, so wait for it as apt does.
wait_for_dpkg() {
    python3 - <<'PY'
import fcntl, time
deadline = time.time() + 600
with open("/var/lib/dpkg/lock-frontend", "w") as lock:
    while True:
        try:
            fcntl.lockf(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            break
        except OSError:
            if time.time() > deadline:
                raise SystemExit("dpkg is still busy after 10 minutes")
            time.sleep(2)
PY
}

purge() {
    local installed
    # dpkg-query fails for a package it has never seen; what it prints is still the answer
    installed=$({ dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' pellar pellar-dbgsym 2>/dev/null || true; } \
                    | awk '$2 != "un" { print $1 }')
    if [ -n "$installed" ]; then
        wait_for_dpkg
        # shellcheck disable=SC2086
        dpkg --purge $installed
    fi
}

restore() {
    local status=$?
    trap - EXIT
    purge || status=1
    rm -rf "$work"
    [ $status -eq 0 ] || echo "== package stage FAILED (the package was purged)" >&2
    exit $status
}
trap restore EXIT
trap 'exit 130' INT TERM

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

start=$(date +%s)
echo "== Package stage"
purge

version=$(sed -n 's/^project(Pellar VERSION \([^ ]*\) .*/\1/p' CMakeLists.txt)
changelog_version=$(dpkg-parsechangelog -S Version)
[ "$version" = "$changelog_version" ] \
    || fail "debian/changelog's last entry is $changelog_version, CMakeLists.txt says $version: add an entry"
uri=$(sed -n 's/^set(PELLAR_LV2_URI "\([^"]*\)".*/\1/p' CMakeLists.txt)

# The build tree's renders come first, while nothing is installed: its LV2 is then certainly
# the one loaded, not an installed copy with the same URI.
cmake --build "$build_dir" --target Pellar_VST3 Pellar_LV2 pellar-render
artefacts="$build_dir/Pellar_artefacts/Release"
built_render="$build_dir/tools/render/pellar-render_artefacts/Release/pellar-render"
settings=(--set "Earpad Material=Soft Cloth" --set Voicing=Calde --set "Gain Compensation=Safe Mode"
          --set Externalization=On --float)
mkdir -p "$work/home"
render() {
    HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" "$@"
}
render "$built_render" --plugin "$artefacts/VST3/Pellar.vst3" "${settings[@]}" "$work/built-vst3.wav" >/dev/null
render "$built_render" --plugin "$artefacts/LV2/Pellar.lv2" "${settings[@]}" "$work/built-lv2.wav" >/dev/null

# The stage installs the package itself only: its detached debugging symbols (about two minutes of
# compression) are left out here, and built by scripts/package.sh everywhere else.
DEB_BUILD_OPTIONS="noautodbgsym ${DEB_BUILD_OPTIONS:-}" bash scripts/package.sh "$package_dir"
deb=$(ls "$package_dir"/pellar_"$version"_amd64.deb)

# What the package would add: its paths that are not on the machine yet must be gone after the purge.
new_paths=()
while IFS= read -r path; do
    path="/${path#./}"
    path="${path%/}"
    [ -n "$path" ] && [ ! -e "$path" ] && new_paths+=("$path")
done < <(dpkg-deb --fsys-tarfile "$deb" | tar -t)

echo "== Installed"
install_start=$(date +%s)
wait_for_dpkg
dpkg -i "$deb"

# An LV2 host that looks only in the system folder finds the plug-in there.
# Their output is read whole before it is searched: a grep that stops at its first match would
# end the writer by a broken pipe, which pipefail counts as a failure.
listed=$(LV2_PATH=/usr/lib/lv2 lv2ls) || fail "lv2ls failed"
grep -Fxq "$uri" <<<"$listed" || fail "lv2ls does not list $uri from /usr/lib/lv2"
info=$(LV2_PATH=/usr/lib/lv2 lv2info "$uri") || fail "lv2info failed on $uri"
grep -q "file:///usr/lib/lv2/Pellar.lv2/" <<<"$info" || fail "lv2info does not find $uri in /usr/lib/lv2/Pellar.lv2"

# The installed tool finds the installed plug-ins by itself; an LV2 host finds the LV2 by URI.
[ "$(command -v pellar-render)" = /usr/bin/pellar-render ] || fail "pellar-render is not /usr/bin/pellar-render"
location() {
    render pellar-render "$@" --list | sed -n 's/^location: //p'
}
[ "$(location --format vst3)" = /usr/lib/vst3/Pellar.vst3 ] \
    || fail "the installed pellar-render loads the VST3 from $(location --format vst3)"
[ "$(location --format lv2)" = "$uri (/usr/lib/lv2/Pellar.lv2)" ] \
    || fail "the installed pellar-render loads the LV2 from $(location --format lv2)"
render pellar-render "${settings[@]}" "$work/installed-vst3.wav" >/dev/null
render pellar-render --format lv2 "${settings[@]}" "$work/installed-lv2.wav" >/dev/null
render pellar-render --plugin "$uri" "${settings[@]}" "$work/installed-lv2-uri.wav" >/dev/null

# Each option of the tool is described in its manual page.
manual=$(zcat /usr/share/man/man1/pellar-render.1.gz | sed 's/\\-/-/g')
for option in $(pellar-render --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    grep -q -- "$option" <<<"$manual" || fail "the manual page of pellar-render does not describe $option"
done

# The Standalone starts on a virtual display (no sound card: on no device), runs, and quits
# on an interrupt as on a user's Ctrl+C, saving its settings on the way out.
render "${display[@]}" bash -c '
    /usr/bin/pellar >"$1/standalone.log" 2>&1 & pid=$!
    sleep 4
    kill -0 $pid 2>/dev/null || { echo "the Standalone ended by itself within 4 s"; exit 1; }
    kill -INT $pid
    for _ in $(seq 100); do kill -0 $pid 2>/dev/null || break; sleep 0.2; done
    if kill -0 $pid 2>/dev/null; then kill -KILL $pid; echo "the Standalone did not quit within 20 s"; exit 1; fi
    wait $pid || { status=$?; echo "the Standalone ended with $status"; exit 1; }' _ "$work" \
    || fail "$(cat "$work/standalone.log" 2>/dev/null)"
[ -s "$work/home/.config/Pellar.settings" ] || fail "the Standalone wrote no settings file"

echo "== Purged (installed for $(( $(date +%s) - install_start )) s)"
purge
leftovers=()
for path in "${new_paths[@]}"; do
    [ -e "$path" ] && leftovers+=("$path")
done
[ ${#leftovers[@]} -eq 0 ] || fail "dpkg --purge left ${leftovers[*]}"

# Same samples as the build tree's, within 1e-6 of full scale (the package's compiler flags
# differ), and not silence.
python3 - "$work" <<'PY'
import pathlib, struct, sys

def samples(path):
    data = path.read_bytes()
    position, fmt, payload = 12, None, None
    while position + 8 <= len(data):
        kind, size = data[position:position + 4], struct.unpack("<I", data[position + 4:position + 8])[0]
        body = data[position + 8:position + 8 + size]
        if kind == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
        elif kind == b"data":
            payload = body
        position += 8 + size + (size & 1)
    if fmt is None or payload is None or fmt[0] not in (3, 0xFFFE) or fmt[5] != 32:
        raise SystemExit(f"FAIL: {path.name} is not a 32-bit float WAV")
    return struct.unpack(f"<{len(payload) // 4}f", payload)

work = pathlib.Path(sys.argv[1])
pairs = [("built-vst3", "installed-vst3"), ("built-lv2", "installed-lv2"), ("built-lv2", "installed-lv2-uri")]
for built_name, installed_name in pairs:
    built, installed = samples(work / f"{built_name}.wav"), samples(work / f"{installed_name}.wav")
    if len(built) != len(installed):
        raise SystemExit(f"FAIL: {installed_name} has {len(installed)} samples, {built_name} {len(built)}")
    peak = max(abs(s) for s in built)
    if peak < 1e-3:
        raise SystemExit(f"FAIL: {built_name} is silent (peak {peak})")
    difference = max(abs(a - b) for a, b in zip(built, installed))
    print(f"{installed_name}: {len(built)} samples, largest difference from {built_name} {difference:.3g}")
    if difference > 1e-6:
        raise SystemExit(f"FAIL: {installed_name} differs from {built_name} by {difference}")
PY

echo "== Package stage passed in $(( $(date +%s) - start )) s"
