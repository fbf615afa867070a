#!/usr/bin/env python3
"""Checks the Windows build under Wine against the Linux build on the same machine.

Usage: windows_tests.py --linux-build DIR --windows-build DIR --work DIR CHECK...
CHECK: list | renders | metrics

  list     pellar-render --list of the Windows VST3 under Wine equals the Linux VST3's, but the
           line that names where the plug-in was loaded from.
  renders  a table of settings and sample rates, rendered through the Windows VST3 under Wine
           and through the Linux VST3 from the same input file, on every vector path this CPU
           runs (PELLAR_VECTOR_PATH, read by the plug-in when it is prepared): equal within
           RENDER_TOLERANCE. Both builds use the same compiler and flags, so the renders are
           expected to be bit-identical; the run says whether they were.
  metrics  pellar-editor-metrics of both builds: every typeface metric and label width
           equal within METRICS_TOLERANCE_PX at 100 %.

Wine runs in the prefix WINEPREFIX names (prepared by scripts/test-windows.sh). Each Linux run
gets a scratch HOME, so no settings or installed plug-in of the person running it is read.
"""

import argparse
import os
import pathlib
import subprocess
import sys
import tempfile

# Full scale is 1.0: the largest difference of any sample allowed between the two builds.
RENDER_TOLERANCE = 1e-6
METRICS_TOLERANCE_PX = 1.0

# name, sample rate, pellar-render options
RENDERS = [
    ("defaults", 48000, []),
    ("crossfeed on", 48000, ["--set", "Externalization=On"]),
    ("every parameter changed", 48000,
     ["--set", "Externalization=On", "--set", "Earpad Material=Soft Cloth", "--set", "Voicing=Calde",
      "--set", "Gain Compensation=Safe Mode", "--set", "Bypass=On"]),
    ("offline", 48000, ["--offline", "--set", "Externalization=On", "--set", "Voicing=Calde"]),
    ("odd host blocks, Equal Loudness", 48000,
     ["--block", "333", "--set", "Gain Compensation=Equal Loudness", "--set", "Externalization=On"]),
    ("44.1 kHz", 44100,
     ["--set", "Externalization=On", "--set", "Earpad Material=Soft Cloth", "--set", "Gain Compensation=Equal Loudness"]),
    ("96 kHz", 96000,
     ["--set", "Externalization=On", "--set", "Voicing=Calde", "--set", "Gain Compensation=Safe Mode"]),
]

# PELLAR_VECTOR_PATH value, the CPU flags it needs (/proc/cpuinfo)
VECTOR_PATHS = [
    ("sse2", ["sse2"]),
    ("avx2", ["avx2", "fma"]),
    ("avx512", ["avx512f", "avx512vl"]),
]


sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "host"))
from hosted_tests import Failure, read_wav, write_wav  # noqa: E402


def run(command, env=None, **kwargs):
    result = subprocess.run(command, env=env, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        raise Failure(f"{' '.join(map(str, command))} exited {result.returncode}:\n{result.stdout}{result.stderr}")
    return result.stdout


class Builds:
    def __init__(self, args):
        self.work = pathlib.Path(args.work).resolve()
        linux = pathlib.Path(args.linux_build).resolve()
        windows = pathlib.Path(args.windows_build).resolve()
        self.linux_render = linux / "tools/render/pellar-render_artefacts/Release/pellar-render"
        self.linux_vst3 = linux / "Pellar_artefacts/Release/VST3/Pellar.vst3"
        self.linux_metrics = linux / "tools/editor-metrics/pellar-editor-metrics"
        self.windows_render = windows / "tools/render/pellar-render_artefacts/Release/pellar-render.exe"
        self.windows_vst3 = windows / "Pellar_artefacts/Release/VST3/Pellar.vst3"
        self.windows_metrics = windows / "tools/editor-metrics/pellar-editor-metrics.exe"
        self.home = pathlib.Path(tempfile.mkdtemp(prefix="pellar-windows-home-", dir=self.work))
        for path in (self.linux_render, self.linux_vst3, self.linux_metrics,
                     self.windows_render, self.windows_vst3, self.windows_metrics):
            if not path.exists():
                raise Failure(f"not built: {path}")

    def linux_env(self, vector_path=None):
        env = self.wine_env(vector_path)
        # Wine's font setting (see scripts/test-windows.sh) is not meant for the Linux tools.
        for name in ("WINEDEBUG", "FONTCONFIG_FILE"):
            env.pop(name, None)
        return env

    def wine_env(self, vector_path=None):
        env = dict(os.environ, HOME=str(self.home), WINEDEBUG="-all")
        for name in ("PELLAR_VECTOR_PATH", "XDG_CONFIG_HOME"):
            env.pop(name, None)
        if vector_path:
            env["PELLAR_VECTOR_PATH"] = vector_path
        return env

    @staticmethod
    def windows_path(path):
        return run(["winepath", "-w", str(path)]).strip()

    def render_linux(self, options, vector_path=None):
        return run([str(self.linux_render), "--plugin", str(self.linux_vst3)] + options, env=self.linux_env(vector_path))

    def render_windows(self, options, vector_path=None):
        return run(["wine", str(self.windows_render), "--plugin", self.windows_path(self.windows_vst3)] + options,
                   env=self.wine_env(vector_path))


# ----------------------------------------------------------------------------------------
# WAV files: the hosted tests' reader and writer

def write_input(path, rate, seconds=2.0):
    """A stereo file with content across the band: a sweep on the left, a decaying chord and
    steps on the right, loud enough that the clipper and the gain compensation act."""
    import math
    count = int(rate * seconds)
    left, right = [], []
    for i in range(count):
        t = i / rate
        left.append(0.9 * math.sin(2 * math.pi * (20 * t + (min(rate / 2.2, 20000) - 20) * t * t / (2 * seconds))))
        right.append((0.5 * math.sin(2 * math.pi * 110 * t) + 0.4 * math.sin(2 * math.pi * 1375 * t)
                      + 0.3 * math.sin(2 * math.pi * 7040 * t)) * math.exp(-1.5 * t) + (0.2 if (i // 4801) % 2 else -0.2))
    write_wav(path, rate, 2, "float", [left, right])


# ----------------------------------------------------------------------------------------

def check_list(builds):
    def without_location(text, location):
        lines = text.splitlines()
        kept = [line for line in lines if location not in line]
        if len(kept) != len(lines) - 1:
            raise Failure(f"expected one line naming {location} in:\n{text}")
        return kept

    linux = without_location(builds.render_linux(["--list"]), str(builds.linux_vst3))
    windows = without_location(builds.render_windows(["--list"]), builds.windows_path(builds.windows_vst3))
    if linux != windows:
        diff = "\n".join(f"  linux:   {a}\n  windows: {b}" for a, b in zip(linux, windows) if a != b)
        raise Failure(f"--list differs ({len(linux)} and {len(windows)} lines):\n{diff}")
    print(f"  --list: {len(linux)} lines equal (the location line aside)")


def cpu_flags():
    for line in pathlib.Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("flags"):
            return set(line.split(":", 1)[1].split())
    return set()


def check_renders(builds):
    flags = cpu_flags()
    paths = [name for name, needs in VECTOR_PATHS if all(flag in flags for flag in needs)]
    skipped = [name for name, _ in VECTOR_PATHS if name not in paths]
    print(f"  vector paths: {' '.join(paths)}" + (f" (this CPU can not run {' '.join(skipped)})" if skipped else ""))

    inputs = {}
    failures = []
    identical = 0
    for name, rate, options in RENDERS:
        if rate not in inputs:
            inputs[rate] = builds.work / f"input-{rate}.wav"
            write_input(inputs[rate], rate)
        for path in paths:
            stem = f"{name.replace(' ', '-').replace(',', '').replace('.', '')}-{path}"
            linux_out = builds.work / f"{stem}-linux.wav"
            windows_out = builds.work / f"{stem}-windows.wav"
            common = ["--float"] + options
            builds.render_linux(common + [str(inputs[rate]), str(linux_out)], path)
            builds.render_windows(common + [builds.windows_path(inputs[rate]), builds.windows_path(windows_out)], path)
            linux_rate, linux_encoding, a = read_wav(linux_out)
            windows_rate, windows_encoding, b = read_wav(windows_out)
            linux_shape = (linux_rate, linux_encoding, len(a), len(a[0]) if a else 0)
            windows_shape = (windows_rate, windows_encoding, len(b), len(b[0]) if b else 0)
            if linux_shape != windows_shape or linux_rate != rate:
                failures.append(f"{name} on {path}: {linux_shape} (Linux) but {windows_shape} (Windows)")
                continue
            if a == b:
                identical += 1
                continue
            worst = max(abs(x - y) for ca, cb in zip(a, b) for x, y in zip(ca, cb))
            if worst > RENDER_TOLERANCE:
                failures.append(f"{name} on {path}: largest difference {worst:.3g} of full scale")
            else:
                print(f"  {name} on {path}: within {RENDER_TOLERANCE:g} (largest difference {worst:.3g}), not bit-identical")
    if failures:
        raise Failure("renders differ from Linux's:\n  " + "\n  ".join(failures))
    print(f"  renders: {len(RENDERS)} settings x {len(paths)} paths equal to Linux's, {identical} of them bit-identical")


def parse_metrics(text):
    rows = []
    for line in text.splitlines():
        fields = line.split("\t")
        if len(fields) < 3:
            raise Failure(f"unexpected metrics line: {line!r}")
        rows.append((tuple(fields[:-1]), float(fields[-1])))
    return rows


SETTINGS_CONSENT_ANSWERED = """<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="ExplicitConsent" val="1"/>
  <VALUE name="GatherAnalytics" val="0"/>
</PROPERTIES>
"""


def check_metrics(builds):
    linux_picture = builds.work / "editor-linux.png"
    windows_picture = builds.work / "editor-windows.png"
    # The consent question answered, so that the pictures show the main panel; its labels are
    # measured either way. Each build reads the file from its platform's per-user folder.
    linux_settings = builds.home / ".config/Korvel/Pellar.properties"
    app_data = run(["wine", "cmd", "/c", "echo %APPDATA%"], env=builds.wine_env()).strip()
    windows_settings = pathlib.Path(run(["winepath", "-u", app_data]).strip()) / "Korvel/Pellar.properties"
    for settings in (linux_settings, windows_settings):
        settings.parent.mkdir(parents=True, exist_ok=True)
        settings.write_text(SETTINGS_CONSENT_ANSWERED)
    linux = parse_metrics(run(["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", str(builds.linux_metrics),
                               "--picture", str(linux_picture)], env=builds.linux_env()))
    windows = parse_metrics(builds_run_wine(builds, [str(builds.windows_metrics), "--picture", builds.windows_path(windows_picture)]))
    if [key for key, _ in linux] != [key for key, _ in windows]:
        raise Failure("the two builds measure different things:\n"
                      + "\n".join(f"  {a} | {b}" for (a, _), (b, _) in zip(linux, windows) if a != b))
    if not any(key[0] == "label" for key, _ in linux):
        raise Failure("no label was measured")
    failures = [f"{' '.join(key)}: {a:.2f} px (Linux), {b:.2f} px (Windows)"
                for (key, a), (_, b) in zip(linux, windows) if abs(a - b) > METRICS_TOLERANCE_PX]
    for (key, a), (_, b) in zip(linux, windows):
        print(f"    {' '.join(key):<60} {a:8.2f} {b:8.2f}")
    if failures:
        raise Failure(f"metrics differ by more than {METRICS_TOLERANCE_PX} px:\n  " + "\n  ".join(failures))
    print(f"  metrics: {len(linux)} equal within {METRICS_TOLERANCE_PX} px")


def builds_run_wine(builds, command):
    return run(["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", "wine"] + command, env=builds.wine_env())


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--linux-build", required=True)
    parser.add_argument("--windows-build", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("checks", nargs="+", choices=["list", "renders", "metrics"])
    args = parser.parse_args()
    pathlib.Path(args.work).mkdir(parents=True, exist_ok=True)
    try:
        builds = Builds(args)
        for check in args.checks:
            print(f"== Windows under Wine: {check}", flush=True)
            {"list": check_list, "renders": check_renders, "metrics": check_metrics}[check](builds)
    except Failure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
