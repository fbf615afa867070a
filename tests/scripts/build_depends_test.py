"""Debian's Build-Depends as scripts/build-depends.py derives, reads, checks and writes them."""

import runpy
import sys
import types
import unittest
from pathlib import Path

# The script's file name has a hyphen, so it is loaded by path rather than imported.
script = Path(__file__).resolve().parents[2] / "scripts" / "build-depends.py"
build_depends = types.SimpleNamespace(**runpy.run_path(str(script)))

CONTROL = """Source: pellar
Section: sound
Build-Depends: debhelper-compat (= 13),
 cmake (>= 3.22),
# the framework
 juce-modules-source [amd64 arm64],
 python3:native | python3-minimal,
 ninja-build <!nocheck>
Build-Depends-Indep: sox
Standards-Version: 4.6.2

Package: pellar
Build-Depends: not-this-one
Depends: ${misc:Depends}
"""


class BuildDependsTest(unittest.TestCase):
    def test_list_keeps_declared_packages_in_order(self):
        text = "# a comment\n\ncmake\ng++ [not-in-build-depends]\nninja-build  # trailing note\n"
        self.assertEqual(build_depends.read_list(text), ["cmake", "ninja-build"])

    def test_relations_are_read_by_name_from_the_source_stanza_only(self):
        self.assertEqual([name for name, _ in build_depends.declared(CONTROL)],
                         ["debhelper-compat", "cmake", "juce-modules-source", "python3", "ninja-build"])

    def test_disagreements(self):
        cases = [
            # (what, list, missing, extra)
            ("the same packages", ["cmake", "juce-modules-source", "python3", "ninja-build"], [], []),
            ("a package only in the list", ["cmake", "juce-modules-source", "python3", "ninja-build", "patch"],
             ["patch"], []),
            ("a package only in control", ["cmake", "juce-modules-source", "python3"], [], ["ninja-build"]),
            ("packaging tools are control's own", ["cmake", "juce-modules-source", "python3", "ninja-build"],
             [], []),
        ]
        for what, packages, missing, extra in cases:
            with self.subTest(what):
                self.assertEqual(build_depends.disagreements(CONTROL, packages), (missing, extra))

    def test_written_field_agrees_and_keeps_the_rest(self):
        packages = ["cmake", "patch"]
        result = build_depends.written(CONTROL, packages)
        self.assertEqual(build_depends.disagreements(result, packages), ([], []))
        self.assertEqual([text for _, text in build_depends.declared(result)],
                         ["debhelper-compat (= 13)", "cmake", "patch"])
        self.assertIn("Build-Depends-Indep: sox\nStandards-Version: 4.6.2\n", result)
        self.assertIn("Build-Depends: not-this-one\n", result)

    def test_control_without_the_field(self):
        control = "Source: pellar\n\nPackage: pellar\nBuild-Depends: cmake\n"
        self.assertEqual(build_depends.declared(control), [])
        with self.assertRaises(ValueError):
            build_depends.written(control, ["cmake"])


if __name__ == "__main__":
    sys.exit(unittest.main())
