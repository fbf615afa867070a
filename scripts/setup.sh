#!/usr/bin/env bash
# Installs everything the build, the tests and the tools need on Debian 12.
# Safe to run again: apt-get skips what is already there.
# Usage: scripts/setup.sh [windows]   (windows: also what the Windows cross-build and its tests need)
set -euo pipefail

packages=(
    juce-modules-source cmake ninja-build pkg-config g++ ccache patch
    libgtest-dev libbenchmark-dev lv2-dev lilv-utils xvfb xauth x11-apps sox python3
    fonts-roboto-unhinted fonts-roadgeek ardour
    libasound2-dev libfreetype-dev libx11-dev libxrandr-dev libxinerama-dev
    libxcursor-dev libxext-dev libcurl4-openssl-dev
    libjack-jackd2-dev jackd2 jack-capture sndfile-tools
    # the hosted tests read the LV2 metadata as RDF
    python3-rdflib
    # what the prebuilt validators (pluginval, vst3-validator, lv2lint) need at run time
    libflac12 libvorbis0a libvorbisenc2 libvorbisfile3 libogg0 libpng16-16 libjpeg62-turbo
    libfreetype6 libasound2 liblilv-0-0 libelf1 libx11-6
    # the PipeWire filter-chain test: a private headless daemon with its LV2 host, pw-cli,
    # pw-link, pw-play and pw-record
    pipewire pipewire-bin libspa-0.2-modules
    # the Debian package: its build (scripts/package.sh) and lintian
    debhelper dpkg-dev lintian
)

# The Windows cross-build and its tests under Wine (scripts/build-windows.sh,
# scripts/test-windows.sh): MinGW-w64, its zlib, Wine, and dpkg-dev to unpack Debian's sources of
# the image libraries.
if [ "${1:-}" = "windows" ]; then
    packages+=(g++-mingw-w64-x86-64-posix mingw-w64 libz-mingw-w64-dev wine64 wine dpkg-dev)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    sudo_cmd=""
    [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
    echo "Installing: ${missing[*]}"
    $sudo_cmd apt-get -o DPkg::Lock::Timeout=600 update -qq
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
fi
