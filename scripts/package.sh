#!/usr/bin/env bash
# Builds the Debian package (debian/) from this tree and checks it with lintian:
#     scripts/package.sh [OUT_DIR, default build-package]
# The tree (tracked files and new ones that git does not ignore) is copied to OUT_DIR/src, where
# dpkg-buildpackage builds; the .deb files, .buildinfo and .changes land in OUT_DIR. The same copy
# path every time lets ccache reuse the last package build. PELLAR_JOBS (default 2) sets the jobs.
set -euo pipefail
cd "$(dirname "$0")/.."

out_dir="$(realpath -m "${1:-build-package}")"
bash scripts/setup.sh build package

echo "== Package ($out_dir)"
rm -rf "$out_dir"/src "$out_dir"/*.deb "$out_dir"/*.ddeb "$out_dir"/*.changes "$out_dir"/*.buildinfo
mkdir -p "$out_dir/src"

# A copy, not the checkout itself: dpkg-buildpackage cleans and writes into the source folder
# and puts its results beside it.
git ls-files -z --cached --others --exclude-standard \
    | while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done \
    | tar --null -T - -cf - | tar -xf - -C "$out_dir/src"

launcher=""
if command -v ccache >/dev/null 2>&1; then
    launcher=ccache
    export CCACHE_BASEDIR="$out_dir/src"
fi

start=$(date +%s)
(cd "$out_dir/src" \
    && DEB_BUILD_OPTIONS="parallel=${PELLAR_JOBS:-2} ${DEB_BUILD_OPTIONS:-}" PELLAR_COMPILER_LAUNCHER="$launcher" \
        dpkg-buildpackage -us -uc -b)
echo "package built in $(( $(date +%s) - start )) s"

deb=$(ls "$out_dir"/pellar_*_amd64.deb)
echo "$deb: $(du -k "$deb" | cut -f1) KiB, $(dpkg-deb -f "$deb" Installed-Size) KiB installed"

# Every warning is either fixed or overridden in debian/ with its reason.
echo "== lintian"
lintian --fail-on error,warning --display-info "$out_dir"/pellar_*_amd64.changes
