#!/usr/bin/env bash
# Builds libpng and libjpeg-turbo as static MinGW libraries from Debian's own sources, for the
# Windows build: Debian's framework has its bundled copies removed and no MinGW package of
# either exists. Usage: scripts/build-windows-image-libs.sh PREFIX
# The sources come through apt with a private source list made from this machine's own apt
# configuration (its binary entries, as deb-src), so no host is named here. Skips the work when
# PREFIX already holds both libraries.
set -euo pipefail
cd "$(dirname "$0")/.."

prefix="$(realpath -m "$1")"
if [ -f "$prefix/lib/libpng16.a" ] && [ -f "$prefix/lib/libjpeg.a" ]; then
    echo "== Image libraries for Windows: already in $prefix"
    exit 0
fi

work="$(realpath -m "$prefix/../image-libs-src")"
rm -rf "$work"
mkdir -p "$work/sources.list.d" "$work/lists/partial" "$work/cache/archives/partial"

# deb-src entries for the machine's own deb entries (deb822 files and one-line lists alike).
for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    sed -E 's/^Types:.*/Types: deb-src/' "$f" >"$work/sources.list.d/$(basename "$f")"
done
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -nE 's/^deb[[:space:]]/deb-src /p' "$f" >"$work/sources.list.d/$(basename "$f" .list)-src.list"
done

apt_private=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$work/sources.list.d"
             -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache"
             -o Debug::NoLocking=1 -o APT::Sandbox::User=root)

echo "== Image libraries for Windows: Debian's sources"
apt-get "${apt_private[@]}" update -qq
# The newest version the archive offers first; an entry whose files a mirror lacks falls back to
# the next older one.
fetch_source() {
    local versions version
    versions="$(apt-cache "${apt_private[@]}" showsrc "$1" | sed -n 's/^Version: //p' | sort -rV | uniq)"
    for version in $versions; do
        if (cd "$work" && apt-get "${apt_private[@]}" source -qq "$1=$version" >/dev/null 2>&1); then
            echo "   $1 $version"
            return 0
        fi
    done
    echo "No source of $1 could be fetched" >&2
    return 1
}
fetch_source libpng1.6
fetch_source libjpeg-turbo

toolchain="$PWD/cmake/mingw-w64-x86_64.cmake"
common=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release
        -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_POSITION_INDEPENDENT_CODE=ON)

png_src="$(find "$work" -maxdepth 1 -type d -name 'libpng1.6-*' | head -n1)"
jpeg_src="$(find "$work" -maxdepth 1 -type d -name 'libjpeg-turbo-*' | head -n1)"

echo "== Image libraries for Windows: libpng ($(basename "$png_src"))"
cmake -S "$png_src" -B "$work/build-png" "${common[@]}" -DPNG_SHARED=OFF -DPNG_STATIC=ON \
    -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DSKIP_INSTALL_PROGRAMS=ON >/dev/null
cmake --build "$work/build-png" --target install >/dev/null

echo "== Image libraries for Windows: libjpeg-turbo ($(basename "$jpeg_src"))"
cmake -S "$jpeg_src" -B "$work/build-jpeg" "${common[@]}" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
    -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF -DWITH_JAVA=OFF -Wno-dev >/dev/null
cmake --build "$work/build-jpeg" --target install >/dev/null
# The framework reads the library's internal definitions (JPEG_INTERNALS), which are not installed.
cp "$jpeg_src/jpegint.h" "$prefix/include/"

rm -rf "$work"
echo "== Image libraries for Windows: in $prefix"
