#!/usr/bin/env python3
"""Tests of the built plug-in in a real host: pellar-render loads the VST3 bundle and the LV2
bundle through JUCE's plug-in hosting, exactly as a DAW would, and these cases drive it.

Usage: hosted_tests.py --render PATH --vst3 PATH --lv2 PATH --lv2-uri URI
                       --fix-script PATH --fixtures DIR CASE

Every run gets a fresh temporary HOME, so no installed plug-in, ~/.lv2 or settings file of
the person running the tests is read or touched.
"""

import argparse
import array
import math
import os
import pathlib
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile

PARAMETERS = [
    # name, default text, texts in step order: as the plug-in declares them
    ("Externalization", "Off", ["Off", "On"]),
    ("Earpad Material", "Faux Leather", ["Faux Leather", "Soft Cloth"]),
    ("Voicing", "Strell", ["Strell", "Calde"]),
    ("Gain Compensation", "Off", ["Off", "Equal Loudness", "Safe Mode"]),
    ("Bypass", "Off", ["Off", "On"]),
]

RESPONSE_TOLERANCE_DB = 0.001


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


# ----------------------------------------------------------------------------------------
# WAV files (stdlib only: the wave module reads no float files)

def write_wav(path, rate, channels, encoding, frames):
    """frames: list of per-channel lists of floats in -1..1 ("float") or ints ("pcm16", "pcm24")."""
    count = len(frames[0])
    if encoding == "float":
        tag, bits = 3, 32
        interleaved = array.array("f", (frames[c][i] for i in range(count) for c in range(channels)))
        data = interleaved.tobytes()
    else:
        tag, bits = 1, 16 if encoding == "pcm16" else 24
        width = bits // 8
        data = b"".join(int(frames[c][i]).to_bytes(width, "little", signed=True)
                        for i in range(count) for c in range(channels))
    block_align = channels * bits // 8
    fmt = struct.pack("<HHIIHH", tag, channels, rate, rate * block_align, block_align, bits)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    pathlib.Path(path).write_bytes(b"RIFF" + struct.pack("<I", len(body)) + body)


def read_wav(path):
    """Returns (rate, encoding, per-channel sample lists): floats for float files, ints for PCM."""
    raw = pathlib.Path(path).read_bytes()
    check(raw[:4] == b"RIFF" and raw[8:12] == b"WAVE", f"{path} is not a WAV file")
    position, fmt, data = 12, None, None
    while position + 8 <= len(raw):
        chunk_id, size = raw[position:position + 4], struct.unpack("<I", raw[position + 4:position + 8])[0]
        body = raw[position + 8:position + 8 + size]
        if chunk_id == b"fmt ":
            fmt = body
        elif chunk_id == b"data":
            data = body
        position += 8 + size + (size & 1)
    check(fmt is not None and data is not None, f"{path} has no fmt or data chunk")
    tag, channels, rate, _, block_align, bits = struct.unpack("<HHIIHH", fmt[:16])
    if tag == 0xFFFE:
        tag = struct.unpack("<H", fmt[24:26])[0]
    count = len(data) // block_align
    if tag == 3 and bits == 32:
        values = array.array("f")
        values.frombytes(data[:count * block_align])
        encoding = "float"
    elif tag == 1 and bits in (16, 24, 32):
        width = bits // 8
        values = [int.from_bytes(data[i:i + width], "little", signed=True) for i in range(0, count * block_align, width)]
        encoding = f"pcm{bits}"
    else:
        raise Failure(f"{path}: unexpected WAV format tag {tag} with {bits} bits")
    return rate, encoding, [list(values[c::channels]) for c in range(channels)]


def rms_db(samples):
    if not samples:
        return -math.inf
    power = sum(float(s) * float(s) for s in samples) / len(samples)
    return 10.0 * math.log10(power) if power > 0.0 else -math.inf


# ----------------------------------------------------------------------------------------
# Running the host

class Host:
    def __init__(self, options, home):
        self.options = options
        self.home = pathlib.Path(home)
        self.env = dict(os.environ)
        self.env["HOME"] = str(self.home)
        self.env["XDG_CONFIG_HOME"] = str(self.home / ".config")
        self.env.pop("LV2_PATH", None)

    def plugin(self, fmt):
        return self.options.vst3 if fmt == "vst3" else self.options.lv2

    def run(self, args, expect_success=True, cwd=None):
        result = subprocess.run([self.options.render] + [str(a) for a in args], env=self.env, cwd=cwd or self.home,
                                capture_output=True, text=True, timeout=300)
        if expect_success:
            check(result.returncode == 0,
                  f"pellar-render {' '.join(map(str, args))} failed ({result.returncode}): {result.stderr.strip()}")
        return result

    def run_plugin(self, fmt, args, **kwargs):
        return self.run(["--plugin", self.plugin(fmt)] + list(args), **kwargs)

    def listing(self, fmt, args=()):
        return parse_listing(self.run_plugin(fmt, ["--list"] + list(args)).stdout)

    def response(self, fmt, settings=(), extra=()):
        args = ["--response"] + list(extra)
        for setting in settings:
            args += ["--set", setting]
        return parse_response(self.run_plugin(fmt, args).stdout)


def parse_listing(text):
    listing = {"parameters": [], "lines": text.splitlines()}
    pattern = re.compile(r'^parameter (\d+): "([^"]*)" = "([^"]*)" texts: (.*?)( \[host bypass\])?$')
    for line in text.splitlines():
        match = pattern.match(line)
        if match:
            listing["parameters"].append({
                "index": int(match.group(1)),
                "name": match.group(2),
                "value": match.group(3),
                "texts": re.findall(r'"([^"]*)"', match.group(4)),
                "host_bypass": match.group(5) is not None,
            })
        elif ": " in line:
            key, value = line.split(": ", 1)
            listing.setdefault(key, value)
    return listing


def parse_response(text):
    """The band lines of --response output; other output (--list, messages) may surround them."""
    band = re.compile(r"^\s*(\d+(?:\.\d+)?)\s+(-?(?:\d+\.\d+|inf))\s+(-?(?:\d+\.\d+|inf))$")
    bands = [tuple(float(v) for v in match.groups()) for match in map(band.match, text.splitlines()) if match]
    check(len(bands) == 31, f"expected 31 response bands, got {len(bands)}:\n{text}")
    return bands


def response_difference(a, b):
    """Largest difference in dB between two responses; infinite where only one is silent."""
    worst = 0.0
    for (fa, la, ra), (fb, lb, rb) in zip(a, b):
        check(fa == fb, f"band frequencies differ: {fa} and {fb}")
        for x, y in ((la, lb), (ra, rb)):
            if math.isinf(x) or math.isinf(y):
                worst = max(worst, 0.0 if x == y else math.inf)
            else:
                worst = max(worst, abs(x - y))
    return worst


# ----------------------------------------------------------------------------------------
# Cases

def check_listing(listing, fmt):
    check(listing.get("name") == "Pellar", f"{fmt}: plug-in name is {listing.get('name')!r}")
    parameters = listing["parameters"]

    if fmt == "vst3":
        # The VST3 host lists the plug-in's parameters in registration order, its bypass
        # parameter being the one the plug-in reports.
        check(len(parameters) == len(PARAMETERS), f"vst3: {len(parameters)} parameters, expected 5: {parameters}")
        for seen, (name, default, texts) in zip(parameters, PARAMETERS):
            check((seen["name"], seen["value"], seen["texts"]) == (name, default, texts),
                  f"vst3: parameter {seen['index']} is {seen}, expected {name!r} = {default!r} with texts {texts}")
        bypasses = [p["name"] for p in parameters if p["host_bypass"]]
        check(bypasses == ["Bypass"], f"vst3: host bypass parameters {bypasses}, expected the plug-in's \"Bypass\"")
    else:
        # JUCE's LV2 host orders parameters by URI and adds one for the lv2:enabled port, the
        # host's own enable switch beside the plug-in's "Bypass".
        own = [p for p in parameters if not p["host_bypass"]]
        host = [p for p in parameters if p["host_bypass"]]
        check(len(own) == len(PARAMETERS), f"lv2: {len(own)} plug-in parameters, expected 5: {parameters}")
        check([p["name"] for p in host] == ["Bypass"], f"lv2: host bypass parameters {host}")
        by_name = {p["name"]: p for p in own}
        for name, default, texts in PARAMETERS:
            seen = by_name.get(name)
            check(seen is not None, f"lv2: no parameter {name!r} in {[p['name'] for p in own]}")
            check((seen["value"], seen["texts"]) == (default, texts),
                  f"lv2: {name!r} shows {seen['value']!r} with texts {seen['texts']}, expected {default!r} with {texts}")

    lines = listing["lines"]
    check(listing.get("input buses") == "1" and listing.get("output buses") == "1",
          f"{fmt}: expected one input and one output bus:\n" + "\n".join(lines))
    check('input bus 0: "Input" Stereo (2 channels)' in lines, f"{fmt}: input bus is not stereo \"Input\"")
    check('output bus 0: "Output" Stereo (2 channels)' in lines, f"{fmt}: output bus is not stereo \"Output\"")
    supported = listing.get("supported layouts", "").split(", ")
    refused = listing.get("refused layouts", "").split(", ")
    check("stereo -> stereo" in supported, f"{fmt}: stereo is not supported: {supported}")
    for layout in ("mono -> mono", "mono -> stereo", "stereo -> mono", "5.1 -> 5.1"):
        check(layout in refused, f"{fmt}: layout {layout} is not refused (refused: {refused})")
    check(listing.get("latency") == "0 samples", f"{fmt}: latency is {listing.get('latency')!r}")
    check(listing.get("tail") == "0 s", f"{fmt}: tail is {listing.get('tail')!r}")


def case_list(host, fmt):
    check_listing(host.listing(fmt), fmt)


def case_state(host, fmt):
    """A state saved by one hosted instance restores into another: the sound follows."""
    work = host.home
    settings = ["Earpad Material=Soft Cloth", "Voicing=Calde", "Gain Compensation=Safe Mode"]
    args = ["--response", "--save-state", work / "first.state"]
    for setting in settings:
        args += ["--set", setting]
    saved = parse_response(host.run_plugin(fmt, args).stdout)

    restored_run = host.run_plugin(fmt, ["--load-state", work / "first.state", "--response",
                                         "--save-state", work / "second.state"])
    restored = parse_response(restored_run.stdout)
    default = host.response(fmt)

    check(response_difference(saved, default) > 0.1, f"{fmt}: the settings did not change the response")
    difference = response_difference(restored, saved)
    check(difference <= RESPONSE_TOLERANCE_DB,
          f"{fmt}: the restored instance sounds different from the saved one (by {difference} dB)")
    check((work / "first.state").read_bytes() == (work / "second.state").read_bytes(),
          f"{fmt}: the restored instance saves a different state")

    # The host shows the restored values (an LV2 host learns them only from the plug-in's change
    # messages); the untouched parameters keep their defaults.
    values = {p["name"]: p["value"] for p in host.listing(fmt, ["--load-state", work / "first.state"])["parameters"]
              if not p["host_bypass"] or fmt == "vst3"}
    expected = {"Externalization": "Off", "Earpad Material": "Soft Cloth", "Voicing": "Calde",
                "Gain Compensation": "Safe Mode", "Bypass": "Off"}
    check(values == expected, f"{fmt}: restored values {values}, expected {expected}")


def case_parameters_reach_processing(host, fmt):
    """Values set through the host change what the plug-in does to the demo signal."""
    work = host.home

    def render(name, settings):
        args = []
        for setting in settings:
            args += ["--set", setting]
        host.run_plugin(fmt, args + [work / name])
        rate, encoding, channels = read_wav(work / name)
        check((rate, encoding, len(channels)) == (48000, "pcm24", 2),
              f"{fmt}: demo render is {rate} Hz {encoding} with {len(channels)} channels")
        return channels

    plain = render("plain.wav", [])
    loudness = render("loudness.wav", ["Gain Compensation=Equal Loudness"])
    safe = render("safe.wav", ["Gain Compensation=Safe Mode"])
    crossfeed = render("crossfeed.wav", ["Externalization=On"])
    bypassed = render("bypassed.wav", ["Bypass=On"])
    host.run_plugin(fmt, ["--offline", work / "dry.wav"])
    _, _, dry = read_wav(work / "dry.wav")

    level = {name: rms_db(channels[0]) for name, channels in
             (("Off", plain), ("Equal Loudness", loudness), ("Safe Mode", safe))}
    check(level["Safe Mode"] < level["Equal Loudness"] - 0.5 and level["Equal Loudness"] < level["Off"] - 0.1,
          f"{fmt}: gain compensation levels do not fall from Off to Equal Loudness to Safe Mode: {level}")

    # The demo's left-only passage (2.25 s to 3.75 s): only the crossfeed puts it on the right.
    passage = slice(int(2.5 * 48000), int(3.5 * 48000))
    check(rms_db(plain[1][passage]) == -math.inf, f"{fmt}: right output not silent in the left-only passage")
    check(rms_db(crossfeed[1][passage]) > -60.0,
          f"{fmt}: Externalization On puts nothing on the right ({rms_db(crossfeed[1][passage])} dB)")

    # After the bypass ramp, the bypassed output is the dry input sample for sample.
    settled = int(0.05 * 48000)
    for channel in range(2):
        mismatches = sum(1 for a, b in zip(bypassed[channel][settled:], dry[channel][settled:]) if a != b)
        check(mismatches == 0, f"{fmt}: Bypass On differs from the dry signal in {mismatches} samples of channel {channel}")
    check(plain[0] != dry[0], f"{fmt}: the processed demo equals the dry one")


def case_every_value(host, fmt):
    """Every value of every parameter, chosen through this host, has the effect it has through
    the VST3 host, and no two values of one parameter sound the same."""
    for name, _, texts in PARAMETERS:
        responses = {}
        for text in texts:
            setting = f"{name}={text}"
            responses[text] = host.response(fmt, [setting])
            reference = host.response("vst3", [setting])
            difference = response_difference(responses[text], reference)
            check(difference <= RESPONSE_TOLERANCE_DB,
                  f"{fmt}: {setting} sounds different from the VST3 host's (by {difference} dB)")
            shown = [p["value"] for p in host.listing(fmt, ["--set", setting])["parameters"]
                     if p["name"] == name and not p["host_bypass"]]
            check(shown == [text], f"{fmt}: after {setting} the host shows {shown}")
        for i, a in enumerate(texts):
            for b in texts[i + 1:]:
                check(response_difference(responses[a], responses[b]) > 0.01,
                      f"{fmt}: {name} {a!r} and {b!r} sound the same")

    bypassed = host.response(fmt, ["Bypass=On"])
    for frequency, left, right in bypassed:
        check(abs(left) <= RESPONSE_TOLERANCE_DB and right == -math.inf,
              f"{fmt}: bypassed response at {frequency} Hz is {left} / {right} dB, expected 0 / -inf")


def case_offline(host, fmt):
    """Offline rendering passes the audio through bit for bit, whatever the settings."""
    work = host.home
    generator = random.Random(1234)
    count = 57331  # 1.3 s at 44.1 kHz, not a whole number of blocks
    settings = ["Earpad Material=Soft Cloth", "Voicing=Calde", "Gain Compensation=Safe Mode", "Externalization=On"]
    set_args = [a for s in settings for a in ("--set", s)]

    inputs = {
        "float.wav": (2, "float", [[generator.uniform(-0.99, 0.99) for _ in range(count)] for _ in range(2)]),
        "pcm24.wav": (2, "pcm24", [[generator.randint(-(1 << 23), (1 << 23) - 1) for _ in range(count)] for _ in range(2)]),
        "mono16.wav": (1, "pcm16", [[generator.randint(-(1 << 15), (1 << 15) - 1) for _ in range(count)]]),
    }

    for name, (channels, encoding, frames) in inputs.items():
        write_wav(work / name, 44100, channels, encoding, frames)
        _, _, source = read_wav(work / name)
        host.run_plugin(fmt, set_args + ["--offline", "--block", "300", work / name, work / ("offline-" + name)])
        rate, out_encoding, output = read_wav(work / ("offline-" + name))
        check(rate == 44100 and len(output) == 2, f"{fmt}: {name}: output is {rate} Hz with {len(output)} channels")

        for channel in range(2):
            expected = source[min(channel, channels - 1)]
            if encoding == "pcm16":
                expected = [s << 8 for s in expected]  # written back as 24-bit
            mismatches = sum(1 for a, b in zip(output[channel], expected) if a != b)
            check(len(output[channel]) == count and mismatches == 0,
                  f"{fmt}: {name} channel {channel}: offline output differs from the input "
                  f"in {mismatches} of {count} samples")

        # The same settings in real time do change the audio, so the comparison above can fail.
        host.run_plugin(fmt, set_args + ["--block", "300", work / name, work / ("realtime-" + name)])
        _, _, realtime = read_wav(work / ("realtime-" + name))
        check(realtime[0] != output[0], f"{fmt}: {name}: the real-time render equals the input")


def case_block_sizes(host, fmt):
    """The response does not depend on the host's block size."""
    settings = ["Earpad Material=Soft Cloth", "Voicing=Calde", "Externalization=On"]
    reference = host.response(fmt, settings)
    for block in ("37", "4096"):
        difference = response_difference(host.response(fmt, settings, ["--block", block]), reference)
        check(difference <= RESPONSE_TOLERANCE_DB, f"{fmt}: block size {block} changes the response by {difference} dB")


# The correction and voicing curves as their designs define them: (type, Hz, q, dB).
HEADPHONE_SECTIONS = [("peak", 50.0, 0.8, -1.0), ("peak", 2800.0, 3.0, -2.0),
                      ("peak", 6600.0, 5.0, -3.0), ("high", 5500.0, 0.7, 2.0)]
EARPIECE_SECTIONS = [("low", 500.0, 0.7, 2.5), ("peak", 120.0, 0.7, 2.0),
                     ("peak", 3500.0, 0.7, -1.5), ("high", 8000.0, 0.7, 2.0)]
VOICING_SECTIONS = [("low", 112.0, 0.707, 3.0), ("peak", 71.0, 0.707, 1.0), ("peak", 1200.0, 1.0, 1.0),
                    ("peak", 3600.0, 1.0, -1.5), ("high", 7100.0, 0.707, 2.0)]


def design(kind, frequency, q, gain_db, rate):
    """Normalised (b0, b1, b2, a1, a2) of one section."""
    root2 = math.sqrt(2.0)
    if kind == "peak":
        v = 10.0 ** (gain_db * 0.05)
        k = math.tan(frequency * math.pi / rate)
        r = 1.0 + k / q + k * k
        b1 = 2.0 * (k * k - 1.0) / r
        return ((1.0 + v * k / q + k * k) / r, b1, (1.0 - v * k / q + k * k) / r, b1, (1.0 - k / q + k * k) / r)
    if kind == "low":
        a = 10.0 ** (gain_db / 40.0)
        k = math.tan(frequency * math.pi / rate)
        p, z = (k, a * k) if a > 1.0 else (k / a, k)
        n = 1.0 / (1.0 + root2 * p + p * p)
        return ((1.0 + root2 * z + z * z) * n, 2.0 * (z * z - 1.0) * n, (1.0 - root2 * z + z * z) * n,
                2.0 * (p * p - 1.0) * n, (1.0 - root2 * p + p * p) * n)
    v = 10.0 ** (gain_db / 20.0)
    s = math.sqrt(v)
    d = 1.0 / s if s > 1.0 else s
    t = math.tan(frequency * d * math.pi / rate)
    u, w = (d * t, t) if s > 1.0 else (t, d * t)
    n = 1.0 / (1.0 + root2 * w + w * w)
    return (v * (1.0 + root2 * u + u * u) * n, 2.0 * v * (u * u - 1.0) * n, v * (1.0 - root2 * u + u * u) * n,
            2.0 * (w * w - 1.0) * n, (1.0 - root2 * w + w * w) * n)


def cascade_db(sections, frequency, rate):
    z = complex(math.cos(2.0 * math.pi * frequency / rate), -math.sin(2.0 * math.pi * frequency / rate))
    total = 1.0
    for section in sections:
        b0, b1, b2, a1, a2 = design(*section, rate)
        total *= abs((b0 + b1 * z + b2 * z * z) / (1.0 + a1 * z + a2 * z * z))
    return 20.0 * math.log10(total)


def case_curves(host, fmt):
    """Soft Cloth with Calde, measured through the host, is the product of the correction and voicing curves."""
    settings = ["Earpad Material=Soft Cloth", "Voicing=Calde", "Externalization=Off", "Gain Compensation=Off"]
    for frequency, left, right in host.response(fmt, settings):
        expected = cascade_db(HEADPHONE_SECTIONS + EARPIECE_SECTIONS + VOICING_SECTIONS, frequency, 48000.0)
        check(abs(left - expected) <= RESPONSE_TOLERANCE_DB,
              f"{fmt}: {frequency} Hz measures {left} dB, the curves give {expected:.4f} dB")
        check(math.isinf(right), f"{fmt}: {frequency} Hz reaches the right channel without externalization")


def case_demo(host, fmt):
    """The demo signal renders at the asked rate, eight seconds long, without clipping."""
    work = host.home
    host.run_plugin(fmt, ["--rate", "44100", "--float", work / "demo.wav"])
    rate, encoding, channels = read_wav(work / "demo.wav")
    check((rate, encoding, len(channels)) == (44100, "float", 2), f"{fmt}: demo is {rate} Hz {encoding}")
    check(len(channels[0]) == 8 * 44100, f"{fmt}: demo has {len(channels[0])} frames, expected {8 * 44100}")
    peak = max(abs(s) for c in channels for s in c)
    check(0.1 < peak < 1.0, f"{fmt}: demo peak {peak}")


def case_bad_input(host, fmt):
    """Bad input: one line on stderr, a non-zero exit, and nothing written."""
    work = host.home / "work"
    work.mkdir()
    (work / "notes.wav").write_text("not audio\n")
    (work / "short.wav").write_bytes(b"RIFF\x04\x00\x00\x00WAVE")
    write_wav(work / "in.wav", 48000, 2, "pcm24", [[0, 1, 2, 3], [0, -1, -2, -3]])
    write_wav(work / "six.wav", 48000, 6, "pcm16", [[0] * 4 for _ in range(6)])
    (work / "fake.vst3" / "Contents" / "x86_64-linux").mkdir(parents=True)
    (work / "fake.vst3" / "Contents" / "x86_64-linux" / "fake.so").write_bytes(b"\x7fELF garbage")
    (work / "empty.lv2").mkdir()
    (work / "a folder").mkdir()

    plugin = ["--plugin", host.plugin(fmt)]
    cases = [
        # args, text the message must contain
        (plugin + ["missing.wav", "out.wav"], "file not found"),
        (plugin + ["a folder", "out.wav"], "not a file"),
        (plugin + ["notes.wav", "out.wav"], "not a WAV file"),
        (plugin + ["short.wav", "out.wav"], "not a WAV file"),
        (plugin + ["six.wav", "out.wav"], "6 channels"),
        (plugin + ["--set", "Loudness=On", "out.wav"], 'unknown parameter "Loudness"'),
        (plugin + ["--set", "Gain Compensation=Loud", "out.wav"], '"Off", "Equal Loudness", "Safe Mode"'),
        (plugin + ["--set", "Earpad Material=soft cloth", "out.wav"], '"Faux Leather", "Soft Cloth"'),
        (plugin + ["--set", "Voicing=On", "out.wav"], '"Strell", "Calde"'),
        (plugin + ["--set", "Voicing", "out.wav"], "--set needs"),
        (plugin + ["--load-state", "missing.state", "out.wav"], "file not found"),
        (plugin + ["in.wav", "no/such/folder/out.wav"], "output folder does not exist"),
        (plugin + ["--rate", "44100", "in.wav", "out.wav"], "not resampled"),
        (plugin + ["--block", "0", "out.wav"], "--block"),
        (plugin + ["--bogus", "out.wav"], "unknown option"),
        (plugin + ["in.wav", "in2.wav", "out.wav"], "too many files"),
        (["--plugin", "missing.vst3", "out.wav"], "plug-in not found"),
        (["--plugin", "fake.vst3", "out.wav"], "fake.vst3"),
        (["--plugin", "empty.lv2", "out.wav"], "not an LV2 bundle"),
        (["--format", "vst2", "out.wav"], "unknown plug-in format"),
        (plugin + ["--set", "Voicing=Calde", "--save-state", "no/such/folder/s.state"], "output folder does not exist"),
    ]

    before = sorted(p.name for p in work.iterdir())
    for args, expected in cases:
        result = host.run(args, expect_success=False, cwd=work)
        lines = result.stderr.splitlines()
        check(result.returncode != 0, f"{fmt}: {args} exited 0")
        check(len(lines) == 1 and lines[0].startswith("pellar-render: ") and expected in lines[0],
              f"{fmt}: {args}: expected one stderr line containing {expected!r}, got {result.stderr!r}")
        after = sorted(p.name for p in work.iterdir())
        check(after == before, f"{fmt}: {args} left files behind: {sorted(set(after) - set(before))}")


def case_lv2info(host, _fmt):
    """Debian's LV2 tools find the bundle and read its metadata."""
    env = dict(host.env)
    env["LV2_PATH"] = str(pathlib.Path(host.options.lv2).parent)
    listed = subprocess.run(["lv2ls"], env=env, capture_output=True, text=True, timeout=60)
    check(listed.returncode == 0 and host.options.lv2_uri in listed.stdout.split(),
          f"lv2ls does not list {host.options.lv2_uri}: {listed.stdout!r} {listed.stderr!r}")

    info = subprocess.run(["lv2info", host.options.lv2_uri], env=env, capture_output=True, text=True, timeout=60)
    check(info.returncode == 0, f"lv2info failed: {info.stderr}")
    text = info.stdout
    check(re.search(r"^\s*Name:\s+Pellar$", text, re.MULTILINE), f"lv2info shows no name Pellar:\n{text}")
    # Each port lists its types in no fixed order.
    ports = [set(re.findall(r"lv2core#(\w+)", block)) for block in re.split(r"\n\s*Port \d+:", text)[1:]]
    audio_inputs = sum(1 for types in ports if {"AudioPort", "InputPort"} <= types)
    audio_outputs = sum(1 for types in ports if {"AudioPort", "OutputPort"} <= types)
    check((audio_inputs, audio_outputs) == (2, 2), f"lv2info shows {audio_inputs} audio inputs and {audio_outputs} outputs")
    check("dsp.ttl" not in "".join(l for l in text.splitlines() if "Author Email" in l),
          "lv2info shows the metadata file as the author's e-mail address")


PARAMETER_BLOCK = re.compile(r"^plug:(\S+)\n\ta lv2:Parameter ;\n(.*?)\s\.\n", re.MULTILINE | re.DOTALL)


def parameter_metadata(text):
    """{id: (label, default, minimum, maximum, [(point label, point value literal)])} of a dsp.ttl."""
    result = {}
    for match in PARAMETER_BLOCK.finditer(text):
        block = match.group(2)
        literal = lambda name: re.search(r"lv2:" + name + r"\s+(\S+?)\s*;", block).group(1)
        points = re.findall(r'rdfs:label "([^"]*)" ;\s*rdf:value (\S+?)\s*;', block)
        label = re.search(r'rdfs:label "([^"]*)"', block).group(1)
        result[match.group(1)] = (label, literal("default"), literal("minimum"), literal("maximum"), points)
    return result


def parameter_ranges(text):
    """{id: range} of a dsp.ttl, e.g. {"Gain": "atom:Int"}."""
    return {m.group(1): re.search(r"rdfs:range\s+(\S+)\s*;", m.group(2)).group(1) for m in PARAMETER_BLOCK.finditer(text)}


def check_fixed_metadata(metadata, where, ranges):
    for identifier, (label, default, minimum, maximum, points) in metadata.items():
        # Hosts that go by the range alone show a switch as a toggle and a choice in whole steps.
        expected_range = "atom:Bool" if [l for l, _ in points] in (["Off", "On"], ["Strell", "Calde"]) else "atom:Int"
        check(ranges[identifier] == expected_range,
              f"{where}: {identifier} has the range {ranges[identifier]}, expected {expected_range}")
        for literal in [default, minimum, maximum] + [value for _, value in points]:
            if expected_range == "atom:Int":
                check(re.fullmatch(r"\d+", literal), f"{where}: {identifier} has the non-integer literal {literal!r}")
            else:
                check("." in literal, f"{where}: {identifier} has the integer literal {literal!r}")
        low, high = float(minimum), float(maximum)
        if points:
            expected = [low + i * (high - low) / (len(points) - 1) for i in range(len(points))]
            check([float(v) for _, v in points] == expected,
                  f"{where}: {label} scale points at {[v for _, v in points]}, expected {expected}")


def case_lv2_ttl(host, _fmt):
    """The shipped dsp.ttl is corrected, and the fix script does what it says on JUCE's output."""
    built_text = (pathlib.Path(host.options.lv2) / "dsp.ttl").read_text()
    built = parameter_metadata(built_text)
    check(sorted(built) == ["Biau", "Byps", "Gain", "Mtrl", "Voic"], f"built dsp.ttl declares {sorted(built)}")
    check_fixed_metadata(built, "built dsp.ttl", parameter_ranges(built_text))

    # Scale point labels are the texts the plug-in itself gives each step (as the VST3 host shows).
    texts = {name: texts for name, _, texts in PARAMETERS}
    for identifier, (label, *_, points) in built.items():
        check([l for l, _ in points] == texts[label], f"built dsp.ttl: {label} scale points {points}")

    fixture = pathlib.Path(host.options.fixtures) / "juce-dsp-parameters.ttl"
    work = host.home / "fix"
    work.mkdir()
    shutil.copy(fixture, work / "dsp.ttl")
    original = parameter_metadata(fixture.read_text())
    check(original["Gain"][4] == [("Off", "0"), ("Equal Loudness", "0.5"), ("Safe Mode", "1")],
          f"fixture is not JUCE's raw output: {original['Gain']}")

    for attempt in ("first", "second"):
        result = subprocess.run([sys.executable, host.options.fix_script, str(work)], capture_output=True, text=True)
        check(result.returncode == 0, f"fix script failed on its {attempt} run: {result.stderr}")
        if attempt == "first":
            once = (work / "dsp.ttl").read_text()
    fixed_text = (work / "dsp.ttl").read_text()
    check(fixed_text == once, "a second run of the fix script changed the file again")
    fixed = parameter_metadata(fixed_text)
    check_fixed_metadata(fixed, "fixed fixture", parameter_ranges(fixed_text))
    check(fixed["Gain"][4] == [("Off", "0"), ("Equal Loudness", "1"), ("Safe Mode", "2")],
          f"fixed Gain scale points {fixed['Gain'][4]}")
    check("foaf:mbox <>" not in fixed_text, "the empty mailbox is still there")


def case_installed(host, _fmt):
    """Without --plugin the installed copies are found the way a DAW finds them."""
    listing = parse_listing(host.run(["--list"]).stdout)
    check(pathlib.Path(listing.get("location", "")).resolve() == pathlib.Path(host.options.vst3).resolve(),
          f"with nothing installed the built VST3 is used, got {listing.get('location')!r}")

    shutil.copytree(host.options.vst3, host.home / ".vst3" / "Pellar.vst3", symlinks=True)
    listing = parse_listing(host.run(["--list"]).stdout)
    check(listing.get("location") == str(host.home / ".vst3" / "Pellar.vst3") and listing.get("name") == "Pellar",
          f"the installed VST3 is not used: {listing.get('location')!r}")

    shutil.copytree(host.options.lv2, host.home / ".lv2" / "Pellar.lv2", symlinks=True)
    for args in (["--format", "lv2"], ["--plugin", host.options.lv2_uri]):
        run = host.run(args + ["--list", "--response"])
        listing = parse_listing(run.stdout)
        check(listing.get("location") == host.options.lv2_uri and listing.get("format") == "LV2",
              f"{args}: the LV2 is not loaded by URI from ~/.lv2: {listing.get('location')!r}")
        check_listing(listing, "lv2")
        difference = response_difference(parse_response(run.stdout), host.response("vst3"))
        check(difference <= RESPONSE_TOLERANCE_DB, f"{args}: the installed LV2 sounds different by {difference} dB")


def case_editor(host, fmt):
    """The host opens the editor at the size of the user's interface scale."""
    check(os.environ.get("DISPLAY"), "this case needs a display: run it under xvfb-run")
    settings = host.home / ".config" / "Korvel" / "Pellar.properties"

    for scale, size in ((None, 600), ("1.25", 750), ("0.75", 450)):
        if scale is not None:
            settings.parent.mkdir(parents=True, exist_ok=True)
            settings.write_text('<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n'
                                f'<VALUE name="ExplicitConsent" val="1"/>\n<VALUE name="ScaleFactor" val="{scale}"/>\n'
                                '</PROPERTIES>\n')
        shown = host.run_plugin(fmt, ["--show-editor", 1]).stdout
        check(f"showing the editor ({size} x {size})" in shown, f"{fmt} at scale {scale or 'default'}: {shown.strip()!r}")


CASES = {
    "list": case_list,
    "state": case_state,
    "parameters_reach_processing": case_parameters_reach_processing,
    "every_value": case_every_value,
    "offline": case_offline,
    "block_sizes": case_block_sizes,
    "demo": case_demo,
    "bad_input": case_bad_input,
    "curves": case_curves,
    "lv2info": case_lv2info,
    "lv2_ttl": case_lv2_ttl,
    "installed": case_installed,
    "editor": case_editor,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--render", required=True)
    parser.add_argument("--vst3", required=True)
    parser.add_argument("--lv2", required=True)
    parser.add_argument("--lv2-uri", required=True)
    parser.add_argument("--fix-script", required=True)
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("case", help="CASE or CASE:FORMAT, FORMAT being vst3 or lv2")
    options = parser.parse_args()

    name, _, fmt = options.case.partition(":")
    if name not in CASES:
        parser.error(f"unknown case {name}; cases: {', '.join(CASES)}")

    for required in (options.render, options.vst3, options.lv2):
        if not pathlib.Path(required).exists():
            print(f"FAIL {options.case}: {required} does not exist (build Pellar_VST3, Pellar_LV2 and pellar-render)")
            return 1

    with tempfile.TemporaryDirectory(prefix="pellar-host-test-") as home:
        try:
            CASES[name](Host(options, home), fmt or "vst3")
        except Failure as failure:
            print(f"FAIL {options.case}: {failure}")
            return 1

    print(f"ok {options.case}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
