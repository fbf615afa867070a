#!/usr/bin/env python3
"""Derives Debian's Build-Depends from the build's package list, so that the two are never
kept by hand in two places.

    scripts/build-depends.py                    print the packages, one a line
    scripts/build-depends.py --check CONTROL    fail if CONTROL's Build-Depends disagree
    scripts/build-depends.py --write CONTROL    set CONTROL's Build-Depends from the list

The list is scripts/packages/build.txt; a package marked [not-in-build-depends] there is one
this machine needs that a Debian build does not declare (build-essential's, a cache). What
only the packaging itself needs (debhelper-compat, debhelper, dh-*) is kept in CONTROL as
written, with its version, and is never asked of the list.
"""

import re
import sys
from pathlib import Path

BUILD_LIST = Path(__file__).resolve().parent / "packages" / "build.txt"
NOT_DECLARED = "[not-in-build-depends]"


def packaging_tool(name):
    return name in ("debhelper", "debhelper-compat") or name.startswith("dh-")


def read_list(text):
    """The packages of a package list that a Debian build declares, in the list's order."""
    packages = []
    for line in text.splitlines():
        words = line.split("#", 1)[0].split()
        if words and NOT_DECLARED not in words[1:]:
            packages.append(words[0])
    return packages


def find_field(control):
    """(start, end) of the source stanza's Build-Depends field with its continuation lines,
    or None."""
    stanza_end = control.find("\n\n")
    stanza_end = len(control) if stanza_end < 0 else stanza_end
    match = re.search(r"^Build-Depends:[^\n]*(\n[ \t#][^\n]*)*", control[:stanza_end], re.MULTILINE)
    return (match.start(), match.end()) if match else None


def declared(control):
    """The relations of Build-Depends as (name, full text) pairs. An alternative (a | b)
    counts by its first name; versions, architectures and profiles stay in the text."""
    span = find_field(control)
    if span is None:
        return []
    value = control[span[0]:span[1]].split(":", 1)[1]
    value = "\n".join(line for line in value.splitlines() if not line.strip().startswith("#"))
    relations = []
    for relation in value.split(","):
        relation = " ".join(relation.split())
        if relation:
            relations.append((re.split(r"[\s(\[<:|]", relation, 1)[0], relation))
    return relations


def disagreements(control, packages):
    """What CONTROL misses of the list, and what it declares that the list does not have."""
    names = [name for name, _ in declared(control)]
    missing = [p for p in packages if p not in names]
    extra = [n for n in names if n not in packages and not packaging_tool(n)]
    return missing, extra


def written(control, packages):
    """CONTROL with Build-Depends set to its packaging tools followed by the list."""
    span = find_field(control)
    if span is None:
        raise ValueError("no Build-Depends field in the source stanza")
    kept = [text for name, text in declared(control) if packaging_tool(name)]
    field = "Build-Depends:\n " + ",\n ".join(kept + packages) + ","
    return control[:span[0]] + field + control[span[1]:]


def main(argv):
    packages = read_list(BUILD_LIST.read_text())
    if len(argv) == 1:
        print("\n".join(packages))
        return 0
    if len(argv) != 3 or argv[1] not in ("--check", "--write"):
        print(__doc__, file=sys.stderr)
        return 2

    path = Path(argv[2])
    control = path.read_text()
    if find_field(control) is None:
        print(f"{path}: no Build-Depends field in the source stanza", file=sys.stderr)
        return 1
    if argv[1] == "--write":
        path.write_text(written(control, packages))
        return 0

    missing, extra = disagreements(control, packages)
    for name in missing:
        print(f"{path}: Build-Depends lacks {name} (in {BUILD_LIST.name})", file=sys.stderr)
    for name in extra:
        print(f"{path}: Build-Depends has {name}, which {BUILD_LIST.name} does not", file=sys.stderr)
    if missing or extra:
        print("run scripts/build-depends.py --write " + str(path), file=sys.stderr)
        return 1
    print(f"{path}: Build-Depends agree with {BUILD_LIST.name}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
