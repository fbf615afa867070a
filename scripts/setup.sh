#!/usr/bin/env bash
# Installs the Debian 12 packages that the named jobs need: scripts/setup.sh [JOB...]
# Each job has one list, scripts/packages/JOB.txt: build (the plug-in formats, pellar-render and
# the demo), test (what the tests add), and any later list beside them. "all", or no job, is
# every list. scripts/demo.sh installs build only, scripts/test.sh all of them.
# Safe to run again: only what is missing is installed.
set -euo pipefail
cd "$(dirname "$0")/.."

[ $# -eq 0 ] && set -- all
lists=()
for job in "$@"; do
    if [ "$job" = all ]; then
        lists+=(scripts/packages/*.txt)
    elif [ -f "scripts/packages/$job.txt" ]; then
        lists+=("scripts/packages/$job.txt")
    else
        echo "setup.sh: no package list for the job '$job' (scripts/packages/$job.txt)" >&2
        exit 1
    fi
done

# A list has one package a line; what follows the name (a mark, a comment) is not for apt.
packages=()
while read -r name _; do
    case "$name" in ''|'#'*) continue ;; esac
    packages+=("$name")
done < <(cat "${lists[@]}")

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
