#!/usr/bin/env bash
# Formats the C++ sources as .clang-format says, with Debian 12's clang-format 14 (other
# versions format differently): scripts/format.sh applies it, scripts/format.sh --check only
# names the files that differ and fails then (scripts/test.sh runs the check).
set -euo pipefail
cd "$(dirname "$0")/.."

mode="${1:-apply}"
case "$mode" in
    --check|apply) ;;
    *) echo "usage: scripts/format.sh [--check]" >&2; exit 2 ;;
esac

clang_format="$(command -v clang-format-14 || true)"
if [ -z "$clang_format" ]; then
    echo "format.sh: clang-format-14 is missing (scripts/setup.sh test installs it)" >&2
    exit 1
fi

# The project's own C++: what git tracks, so build folders and the framework copy stay out.
mapfile -t files < <(git ls-files -- '*.cpp' '*.h' '*.inl')

if [ "$mode" = apply ]; then
    "$clang_format" -i "${files[@]}"
    echo "formatted ${#files[@]} files"
    exit 0
fi

# One run over every file; each difference is reported as FILE:LINE:COLUMN: error: ... A failure
# that names no file (an unreadable configuration, say) must fail the check too.
status=0
report=$("$clang_format" --dry-run --Werror "${files[@]}" 2>&1) || status=$?
mapfile -t unformatted < <(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: .*/\1/p' <<< "$report" | sort -u)
if [ "$status" -ne 0 ] && [ ${#unformatted[@]} -eq 0 ]; then
    echo "$report"
    echo "format.sh: clang-format failed (exit status $status)"
    exit 1
fi

if [ ${#unformatted[@]} -gt 0 ]; then
    printf '   %s\n' "${unformatted[@]}"
    echo "${#unformatted[@]} of ${#files[@]} C++ files are not formatted: run scripts/format.sh"
    exit 1
fi
echo "all ${#files[@]} C++ files formatted"
