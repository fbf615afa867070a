#!/usr/bin/env python3
"""Tests of the built plug-in in a real host: pellar-render loads the VST3 bundle and the LV2
bundle through JUCE's plug-in hosting, exactly as a DAW would, and these cases drive it.

Usage: hosted_tests.py --render PATH --vst3 PATH --lv2 PATH --lv2-uri URI
                       --fix-script PATH --fixtures DIR [--standalone PATH] [--heap-counter PATH] CASE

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
import signal
import tempfile
import time
import zlib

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


def cut_off(path, data_bytes_left):
    """Truncates a WAV written by write_wav (44-byte header) inside its data, header untouched."""
    with open(path, "r+b") as file:
        file.truncate(44 + data_bytes_left)


def read_png(path):
    """(width, height, rows of (r, g, b) tuples) of an 8-bit RGB or RGBA PNG without interlacing."""
    raw = pathlib.Path(path).read_bytes()
    check(raw[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is not a PNG file")
    position, header, data = 8, None, b""
    while position < len(raw):
        size, kind = struct.unpack(">I4s", raw[position:position + 8])
        body = raw[position + 8:position + 8 + size]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            data += body
        position += 12 + size
    width, height, depth, colour_type, _, _, interlace = header
    check(depth == 8 and colour_type in (2, 6) and interlace == 0, f"{path}: unexpected PNG format {header}")
    channels = 3 if colour_type == 2 else 4
    stride = width * channels
    pixels = zlib.decompress(data)
    rows, previous = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = pixels[start], bytearray(pixels[start + 1:start + 1 + stride])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            up_left = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                estimate = left + up - up_left
                pa, pb, pc = abs(estimate - left), abs(estimate - up), abs(estimate - up_left)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else up_left)) & 255
        rows.append([tuple(line[x * channels:x * channels + 3]) for x in range(width)])
        previous = line
    return width, height, rows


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
    # The one program is what a host lists as the plug-in's preset; it must have a name.
    check((listing.get("programs"), listing.get("program 0")) == ("1", '"Default"'),
          f"{fmt}: the host lists {listing.get('programs')} presets, the first named {listing.get('program 0')}")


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

    # The host shows the restored values (an LV2 host restores its control ports' values with
    # the plug-in's state); the untouched parameters keep their defaults.
    values = {p["name"]: p["value"] for p in host.listing(fmt, ["--load-state", work / "first.state"])["parameters"]
              if not p["host_bypass"] or fmt == "vst3"}
    expected = {"Externalization": "Off", "Earpad Material": "Soft Cloth", "Voicing": "Calde",
                "Gain Compensation": "Safe Mode", "Bypass": "Off"}
    check(values == expected, f"{fmt}: restored values {values}, expected {expected}")


# A state saved through this host by the build before the parameters were LV2 control ports
# (the state then held no values for them), with these settings.
SAVED_BEFORE_PORTS = {"lv2": ("state-before-control-ports.lv2state",
                              ["Externalization=On", "Earpad Material=Soft Cloth", "Voicing=Calde",
                               "Gain Compensation=Safe Mode"])}


def case_saved_before_ports(host, fmt):
    """A state saved before the parameters had control ports loads with its settings: the ports,
    which the host leaves at their defaults, do not undo the restored parameters."""
    name, settings = SAVED_BEFORE_PORTS[fmt]
    fixture = pathlib.Path(host.options.fixtures) / name
    restored = parse_response(host.run_plugin(fmt, ["--load-state", fixture, "--response"]).stdout)
    expected = host.response(fmt, settings)
    check(response_difference(expected, host.response(fmt)) > 0.1, f"{fmt}: the settings {settings} change nothing")
    difference = response_difference(restored, expected)
    check(difference <= RESPONSE_TOLERANCE_DB,
          f"{fmt}: the state saved before the control ports sounds different from {settings} (by {difference} dB)")

    # A port moved after the restore still reaches the plug-in.
    moved = parse_response(host.run_plugin(fmt, ["--load-state", fixture, "--set", "Gain Compensation=Equal Loudness",
                                                 "--response"]).stdout)
    expected = host.response(fmt, [s for s in settings if not s.startswith("Gain")] + ["Gain Compensation=Equal Loudness"])
    difference = response_difference(moved, expected)
    check(difference <= RESPONSE_TOLERANCE_DB,
          f"{fmt}: Gain Compensation=Equal Loudness after the restore is not heard (by {difference} dB)")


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
    count = 150001  # 3.4 s at 44.1 kHz: several pieces of the streaming render, not a whole number of blocks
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


def case_fresh_start(host, fmt):
    """A new instance sounds from its first sample as one that has already run on silence in
    the same settings, whether they were set or restored: nothing fades in from the blocks'
    constructed state."""
    work = host.home
    rate, block, warm_up = 48000, 512, 20 * 512
    noise = random.Random(23)
    signal = [0.25 * (noise.random() - 0.5) for _ in range(warm_up // 2)]
    silence = [0.0] * warm_up
    write_wav(work / "fresh.wav", rate, 2, "float", [signal, [0.0] * len(signal)])
    write_wav(work / "warm.wav", rate, 2, "float", [silence + signal, [0.0] * (warm_up + len(signal))])

    host.run_plugin(fmt, ["--save-state", work / "cloth.state", "--set", "Earpad Material=Soft Cloth",
                          "--set", "Voicing=Calde"])
    cases = {"default settings": [], "set": ["--set", "Externalization=On", "--set", "Gain Compensation=Safe Mode"],
             "restored": ["--load-state", work / "cloth.state"]}

    for name, settings in cases.items():
        for kind in ("fresh", "warm"):
            host.run_plugin(fmt, settings + ["--float", "--block", str(block), work / f"{kind}.wav", work / f"{kind}-out.wav"])
        _, _, fresh = read_wav(work / "fresh-out.wav")
        _, _, warm = read_wav(work / "warm-out.wav")
        for channel in range(2):
            warmed = warm[channel][warm_up:]
            differing = [i for i, (a, b) in enumerate(zip(fresh[channel], warmed)) if a != b]
            check(not differing, f"{fmt}, {name}: channel {channel} differs from a warmed-up instance in "
                                 f"{len(differing)} samples, first at {differing[:1]}")
        check(any(a != b for a, b in zip(fresh[0], signal)), f"{fmt}, {name}: the signal went through unchanged")


# The processor's measured responses per setting, rate and frequency, as the unit tests keep
# them (tests/dsp/golden/responses.txt; regenerated and reviewed as the README describes).
GOLDEN_RESPONSES = pathlib.Path(__file__).resolve().parent.parent / "dsp" / "golden" / "responses.txt"


def golden_responses(setting, rate):
    """{frequency: (left dB, right dB)} of one setting, named as in the file, at one rate."""
    rows = {}
    for line in GOLDEN_RESPONSES.read_text().splitlines():
        if not line or line.startswith("#"):
            continue
        words = line.split()
        if " ".join(words[:5]) == setting and float(words[5]) == rate:
            rows[float(words[6])] = (float(words[7]), float(words[8]))
    return rows


def case_curves(host, fmt):
    """Soft Cloth with Calde, measured through the host, gives the responses the unit tests measure."""
    settings = ["Earpad Material=Soft Cloth", "Voicing=Calde", "Externalization=Off", "Gain Compensation=Off"]
    golden = golden_responses("ext=off voicing=Calde earpad=SoftCloth gain=Off bypass=off", 48000.0)
    for frequency, left, right in host.response(fmt, settings):
        check(frequency in golden, f"{fmt}: {frequency} Hz is not in {GOLDEN_RESPONSES}")
        expected = golden[frequency][0]
        check(abs(left - expected) <= RESPONSE_TOLERANCE_DB,
              f"{fmt}: {frequency} Hz measures {left} dB, the table has {expected:.4f} dB")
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
    write_wav(work / "early.wav", 48000, 2, "pcm16", [[0] * 1000, [0] * 1000])
    cut_off(work / "early.wav", 4 * 990)
    write_wav(work / "cut.wav", 48000, 2, "float", [[0.25] * 200000, [-0.25] * 200000])
    cut_off(work / "cut.wav", 8 * 120000)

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
        (plugin + ["--plot", "response.jpg"], "--plot draws a .png or an .svg"),
        (plugin + ["--plot", "no/such/folder/response.png"], "output folder does not exist"),
        (plugin + ["--response", "--plot"], "option --plot needs a value"),
        # The header promises more samples than the file holds: within the first piece, and
        # after a first piece of output has been written.
        (plugin + ["early.wav", "out.wav"], "early.wav ends after"),
        (plugin + ["cut.wav", "out.wav"], "cut.wav ends after"),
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


def case_installed_beside_tool(host, _fmt):
    """A packaged pellar-render (<prefix>/bin) loads the plug-in installed with it (<prefix>/lib/vst3,
    <prefix>/lib/lv2) before a user's copy; with none beside it, the user's copy is found."""
    prefix = host.home / "prefix"
    tool = prefix / "bin" / "pellar-render"
    tool.parent.mkdir(parents=True)
    shutil.copy2(host.options.render, tool)  # a copy: the tool looks beside its own file
    shutil.copytree(host.options.vst3, host.home / ".vst3" / "Pellar.vst3", symlinks=True)
    shutil.copytree(host.options.lv2, host.home / ".lv2" / "Pellar.lv2", symlinks=True)
    beside = {"vst3": prefix / "lib" / "vst3" / "Pellar.vst3", "lv2": prefix / "lib" / "lv2" / "Pellar.lv2"}

    # started by its bare name through PATH, as a user starts an installed tool
    env = dict(host.env, PATH=f"{tool.parent}{os.pathsep}{host.env.get('PATH', '')}")

    def loaded_from(fmt):
        run = subprocess.run(["pellar-render", "--format", fmt, "--list"], env=env, cwd=host.home,
                             capture_output=True, text=True, timeout=300)
        check(run.returncode == 0, f"{fmt}: the copied tool failed ({run.returncode}): {run.stderr.strip()}")
        listing = parse_listing(run.stdout)
        check(listing.get("name") == "Pellar", f"{fmt}: loaded {listing.get('name')!r}")
        # a VST3 shows its bundle; an LV2 its URI, and the bundle in brackets when loaded as a bundle
        match = re.fullmatch(r"(\S+?)(?: \((.*)\))?", listing.get("location", ""))
        check(match is not None, f"{fmt}: no location in {listing.get('lines')}")
        uri, bundle = match.groups()
        if fmt == "vst3":
            return pathlib.Path(uri).resolve()
        check(uri == host.options.lv2_uri, f"lv2: loaded {uri!r}")
        return pathlib.Path(bundle).resolve() if bundle else "by URI"

    # (installed beside the tool, format, where the plug-in must come from)
    for installed, fmt, expected in [
        (False, "vst3", (host.home / ".vst3" / "Pellar.vst3").resolve()),
        (False, "lv2", "by URI"),
        (True, "vst3", beside["vst3"].resolve()),
        (True, "lv2", beside["lv2"].resolve()),
    ]:
        if installed and not beside[fmt].exists():
            shutil.copytree(host.plugin(fmt), beside[fmt], symlinks=True)
        seen = loaded_from(fmt)
        check(seen == expected, f"{fmt} with{'' if installed else 'out'} a plug-in beside the tool: "
                                f"loaded {seen}, expected {expected}")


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


PLOT_DESCRIPTION = re.compile(r"(\d+) x (\d+) pixels, plot area x ([\d.]+)\.\.([\d.]+) y ([\d.]+)\.\.([\d.]+), "
                              r"20 to 20000 Hz \(logarithmic\), (-?\d+) to (-?\d+) dB")
SAME_SIDE_COLOUR = (0x14, 0x50, 0xb4)
CROSSFEED_COLOUR = (0xd2, 0x50, 0x0a)


def plot_geometry(stdout, path):
    match = [m for m in PLOT_DESCRIPTION.finditer(stdout)]
    check(len(match) == 1, f"no plot description for {path} in:\n{stdout}")
    width, height, left, right, top, bottom, high, low = (float(v) for v in match[0].groups())

    def position(frequency, level):
        x = left + math.log(frequency / 20.0) / math.log(1000.0) * (right - left)
        y = top + (high - level) / (high - low) * (bottom - top)
        return x, y

    return (int(width), int(height)), (left, right, top, bottom), (high, low), position


def case_plot(host, fmt):
    """The drawn curves pass through the points of the measured response, in PNG and in SVG."""
    work = host.home
    cases = [
        ["Earpad Material=Soft Cloth", "Voicing=Calde", "Externalization=On"],
        ["Externalization=On", "Gain Compensation=Equal Loudness"],
        ["Earpad Material=Faux Leather"],  # no crossfeed: nothing reaches the right output
    ]
    for number, settings in enumerate(cases):
        set_args = [a for s in settings for a in ("--set", s)]
        png = work / f"plot{number}.png"
        run = host.run_plugin(fmt, set_args + ["--response", "--plot", png])
        bands = parse_response(run.stdout)
        size, area, (high, low), position = plot_geometry(run.stdout, png)
        width, height, rows = read_png(png)
        check((width, height) == size and width >= 1600, f"{settings}: the PNG is {width} x {height}, described as {size}")

        def near(x, y, colour, reach=2):
            for dy in range(-reach, reach + 1):
                for dx in range(-reach, reach + 1):
                    pixel = rows[int(round(y)) + dy][int(round(x)) + dx]
                    if sum((a - b) ** 2 for a, b in zip(pixel, colour)) < 45 ** 2:
                        return True
            return False

        checked = 0
        pixels_per_db = (area[3] - area[2]) / (high - low)
        for frequency, left, right in bands:
            for level, other, colour, name in ((left, right, SAME_SIDE_COLOUR, "left to left"),
                                               (right, left, CROSSFEED_COLOUR, "left to right")):
                if math.isinf(level) or not low + 0.5 < level < high - 0.5:
                    continue
                if not math.isinf(other) and abs(level - other) * pixels_per_db < 10:
                    continue  # the other curve may be drawn over this one here
                x, y = position(frequency, level)
                check(near(x, y, colour), f"{settings}: the {name} curve does not pass through "
                                          f"({x:.1f}, {y:.1f}) for {level:.2f} dB at {frequency} Hz")
                checked += 1
        check(checked >= 25, f"{settings}: only {checked} points could be checked")

        crossfeed_drawn = any(near(x, y, CROSSFEED_COLOUR, 0) for y in range(int(area[2]) + 4, int(area[3]) - 4, 3)
                              for x in range(int(area[0]) + 4, int(area[1]) - 4, 7))
        silent = all(math.isinf(right) for _, _, right in bands)
        check(crossfeed_drawn != silent, f"{settings}: a crossfeed curve is drawn: {crossfeed_drawn}, "
                                         f"the right output is silent: {silent}")

    # The SVG holds the same curves as paths in its own units (half the PNG's pixels).
    svg = work / "plot.svg"
    run = host.run_plugin(fmt, [a for s in cases[0] for a in ("--set", s)] + ["--response", "--plot", svg])
    bands = parse_response(run.stdout)
    _, _, _, position = plot_geometry(run.stdout, svg)
    import xml.etree.ElementTree as ElementTree
    root = ElementTree.parse(svg).getroot()
    namespace = "{http://www.w3.org/2000/svg}"
    check(root.tag == namespace + "svg", f"{svg} is not an SVG document: {root.tag}")
    texts = " ".join(element.text or "" for element in root.iter(namespace + "text"))
    for expected in ["Frequency (Hz)", "Level (dB)", "Soft Cloth", "Calde", "1k", "20k"]:
        check(expected in texts, f"the SVG has no text {expected!r}: {texts}")
    curves = {}
    for path in root.iter(namespace + "path"):
        points = [tuple(map(float, pair.split())) for pair in re.split(r"[ML]", path.get("d")) if pair.strip()]
        curves[path.get("stroke").lower()] = points
    check(set(curves) == {"#1450b4", "#d2500a"}, f"the SVG's curves are {sorted(curves)}")

    def level_at(points, x):
        for (x0, y0), (x1, y1) in zip(points, points[1:]):
            if x0 <= x <= x1:
                return y0 + (y1 - y0) * (x - x0) / (x1 - x0)
        raise Failure(f"no point of the curve at x = {x}")

    for frequency, left, right in bands:
        for level, colour in ((left, "#1450b4"), (right, "#d2500a")):
            x, y = (v / 2.0 for v in position(frequency, level))
            drawn = level_at(curves[colour], x)
            check(abs(drawn - y) <= 0.5, f"SVG: the {colour} curve is at y = {drawn:.2f}, not {y:.2f}, at {frequency} Hz")


def write_long_wav(path, seconds):
    """Stereo 16-bit noise at 48 kHz, one second repeated: large files in little time."""
    generator = random.Random(seconds)
    second = array.array("h", (generator.randint(-8000, 8000) for _ in range(2 * 48000))).tobytes()
    data_size = len(second) * seconds
    header = (b"RIFF" + struct.pack("<I", 36 + data_size) + b"WAVEfmt " + struct.pack("<IHHIIHH", 16, 1, 2, 48000, 192000, 4, 16)
              + b"data" + struct.pack("<I", data_size))
    with open(path, "wb") as file:
        file.write(header)
        for _ in range(seconds):
            file.write(second)


def peak_memory_mb(host, args):
    process = subprocess.Popen([host.options.render] + [str(a) for a in args], env=host.env, cwd=host.home,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    check(os.waitstatus_to_exitcode(status) == 0, f"pellar-render {args} failed: {process.stderr.read().decode()}")
    return usage.ru_maxrss / 1024.0


def case_long_file(host, fmt):
    """Memory stays flat with the file's length: ten times longer costs (almost) nothing more."""
    work = host.home
    write_long_wav(work / "short.wav", 12)
    write_long_wav(work / "long.wav", 120)
    plugin = ["--plugin", host.plugin(fmt)]
    for mode in ([], ["--offline"]):
        short = peak_memory_mb(host, plugin + mode + ["short.wav", "short-out.wav"])
        long = peak_memory_mb(host, plugin + mode + ["long.wav", "long-out.wav"])
        check(long < 100.0 and long - short < 10.0,
              f"{mode}: peak memory {short:.1f} MB for 12 s and {long:.1f} MB for 120 s")
        size = (work / "long-out.wav").stat().st_size
        check(120 * 48000 * 6 < size < 120 * 48000 * 6 + 1024, f"{mode}: the 120 s output of 24-bit samples has {size} bytes")


# ----------------------------------------------------------------------------------------
# The Standalone as a JACK client

JUCE_BASE64 = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def standalone_state(values):
    """The processor's saved state as the Standalone keeps it in its settings file: the XML in
    the framework's binary form, in the framework's own base-64 text (little-endian 6-bit groups)."""
    attributes = " ".join(f'{key}="{value}"' for key, value in values)
    text = f'<?xml version="1.0" encoding="UTF-8"?>\n\n<Pellar><parameters {attributes}/></Pellar>'.encode()
    blob = struct.pack("<II", 0x21324356, len(text)) + text + b"\0"
    number = int.from_bytes(blob, "little")
    return f"{len(blob)}." + "".join(JUCE_BASE64[(number >> (6 * i)) & 63] for i in range((len(blob) * 8 + 5) // 6))


class Processes:
    """Everything a case starts, stopped again by its own process id."""

    def __init__(self, folder, env):
        self.folder, self.env, self.started = folder, env, []

    def start(self, name, args, stdin=None):
        log = open(self.folder / f"{name}.log", "w")
        process = subprocess.Popen([str(a) for a in args], env=self.env, cwd=self.folder, stdin=stdin,
                                   stdout=log, stderr=subprocess.STDOUT)
        self.started.append((name, process, log))
        return process

    def stop(self, process, sig=signal.SIGINT, timeout=20):
        if process.poll() is None:
            process.send_signal(sig)
            try:
                process.wait(timeout)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()

    def stop_all(self):
        for _, process, log in reversed(self.started):
            self.stop(process, signal.SIGTERM, 10)
            log.close()

    def log(self, name):
        return (self.folder / f"{name}.log").read_text(errors="replace")[-2000:]


def jack(env, *args, check_result=True):
    result = subprocess.run(list(args), env=env, capture_output=True, text=True, timeout=30)
    if check_result:
        check(result.returncode == 0, f"{' '.join(args)} failed: {result.stderr.strip()}")
    return result.stdout


def wait_until(condition, what, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.2)
    raise Failure(f"timed out waiting for {what}")


def case_jack(host, _fmt):
    """The Standalone is a JACK client "Pellar" with two inputs and two outputs; what it does to a
    file played into it is what pellar-render's real-time render does, and it comes back on JACK."""
    check(os.environ.get("DISPLAY"), "this case needs a display: run it under xvfb-run")
    standalone = pathlib.Path(host.options.standalone)
    needed = subprocess.run(["readelf", "-d", standalone], capture_output=True, text=True).stdout
    check("libjack" not in needed, "the Standalone links libjack: it would not start where JACK is absent")

    work = host.home
    env = dict(host.env)
    env["JACK_DEFAULT_SERVER"] = f"pellar-test-{os.getpid()}"
    env["JACK_NO_AUDIO_RESERVATION"] = "1"
    for variable in ("PELLAR_UPDATE_SERVICE_URL", "PELLAR_ANALYTICS_SERVER_URL"):
        env[variable] = "http://127.0.0.1:9"

    period = 1024
    values = [("Biau", "On"), ("Mtrl", "Soft Cloth"), ("Voic", "Calde"), ("Gain", "Equal Loudness"), ("Byps", "Off")]
    settings_file = work / ".config" / "Pellar.settings"
    settings_file.parent.mkdir(parents=True, exist_ok=True)
    settings_file.write_text('<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n'
                             f'  <VALUE name="filterState" val="{standalone_state(values)}"/>\n</PROPERTIES>\n')

    # A second of silence lets the connections be made before the signal starts; the
    # signal's first sample is far from zero, so its start can be found in the capture.
    generator = random.Random(17)
    noise = [[generator.uniform(-0.3, 0.3) for _ in range(96000)] for _ in range(2)]
    noise[0][0], noise[1][0] = 0.25, -0.25
    frames = [[0.0] * 48000 + channel + [0.0] * 24000 for channel in noise]
    write_wav(work / "in.wav", 48000, 2, "float", frames)

    processes = Processes(work, env)
    try:
        # Synchronous mode with a long client timeout: on a busy machine the server waits for
        # every client instead of dropping a period.
        processes.start("jackd", ["jackd", "--no-realtime", "-S", "-t", "10000", "-n", env["JACK_DEFAULT_SERVER"],
                                  "-d", "dummy", "-r", "48000", "-p", period])
        wait_until(lambda: subprocess.run(["jack_lsp"], env=env, capture_output=True).returncode == 0, "jackd")

        def ports():
            return jack(env, "jack_lsp", check_result=False).split()

        def pellar_ports():
            return [p for p in ports() if p.startswith("Pellar:")]

        def remembers_jack():
            return settings_file.exists() and 'deviceType="JACK"' in settings_file.read_text().replace("&quot;", '"')

        # The Standalone opens JACK, then closes and reopens it so that the choice is saved; the
        # saved choice says it is settled.
        expected_ports = ["Pellar:in_1", "Pellar:in_2", "Pellar:out_1", "Pellar:out_2"]
        pellar = processes.start("standalone", [standalone, "--jack"])
        try:
            wait_until(lambda: remembers_jack() and sorted(pellar_ports()) == expected_ports, "the Standalone's JACK ports")
        except Failure:
            raise Failure(f"the Standalone's JACK ports are {pellar_ports()}; JACK saved: {remembers_jack()}")

        # Only the player feeds Pellar (the framework connects the system's capture ports).
        for channel in (1, 2):
            jack(env, "jack_disconnect", f"system:capture_{channel}", f"Pellar:in_{channel}", check_result=False)

        processes.start("capture", ["jack_capture", "--daemon", "-f", "wav", "-p", "Pellar:out_1", "-p", "Pellar:out_2",
                                    "-fn", work / "captured.wav"])
        wait_until(lambda: "jack_capture" in jack(env, "jack_lsp", "-c", "Pellar:out_2", check_result=False),
                   "jack_capture's connection")

        player = processes.start("player", ["sndfile-jackplay", "-w", work / "in.wav"], stdin=subprocess.PIPE)
        wait_until(lambda: "jackplay:out_2" in ports(), "the player's ports")
        for channel in (1, 2):
            jack(env, "jack_disconnect", f"jackplay:out_{channel}", f"system:playback_{channel}", check_result=False)
            jack(env, "jack_connect", f"jackplay:out_{channel}", f"Pellar:in_{channel}")
        player.stdin.write(b"\n")
        player.stdin.close()
        player.wait(60)
        time.sleep(1.0)

        capture = processes.started[-2][1]
        processes.stop(capture)
        processes.stop(pellar)
        check(pellar.returncode == 0, f"the Standalone ended with {pellar.returncode}: {processes.log('standalone')}")

        # The choice of JACK is remembered: a start without the option comes back on it.
        check(remembers_jack(), f"the settings do not remember JACK:\n{settings_file.read_text()}")
        again = processes.start("standalone-again", [standalone])
        wait_until(lambda: len(pellar_ports()) == 4, "the Standalone's JACK ports on a start without --jack")
        processes.stop(again)
    finally:
        processes.stop_all()

    host.run_plugin("vst3", [a for name, value in (("Externalization", "On"), ("Earpad Material", "Soft Cloth"),
                                                   ("Voicing", "Calde"), ("Gain Compensation", "Equal Loudness"))
                             for a in ("--set", f"{name}={value}")] + ["--block", period, "--float", work / "in.wav", work / "ref.wav"])
    _, _, reference = read_wav(work / "ref.wav")
    rate, encoding, captured = read_wav(work / "captured.wav")
    check((rate, encoding, len(captured)) == (48000, "float", 2), f"the capture is {rate} Hz {encoding}, {len(captured)} channels")

    def onset(channels):
        for i in range(len(channels[0])):
            if abs(channels[0][i]) > 1e-9 or abs(channels[1][i]) > 1e-9:
                return i
        raise Failure("no signal in a file")

    start_reference, start_captured = onset(reference), onset(captured)
    check(start_reference == 48000, f"the render starts at sample {start_reference}, not 48000")
    length = 96000 + 12000
    check(len(captured[0]) - start_captured >= length, f"the capture ends {len(captured[0]) - start_captured} samples after its start")
    worst = max(abs(captured[c][start_captured + i] - reference[c][start_reference + i]) for c in range(2) for i in range(length))
    check(worst <= 1e-6, f"the Standalone on JACK differs from pellar-render's render by up to {worst}")
def sanitizer_env(host):
    """The host's environment with AddressSanitizer's runtime preloaded: the wrapper's copies go
    through memcpy, which it checks against the bounds of every heap block."""
    runtime = subprocess.run(["g++", "-print-file-name=libasan.so"], capture_output=True, text=True).stdout.strip()
    check(os.path.isabs(runtime) and os.path.exists(runtime), f"no AddressSanitizer runtime found ({runtime!r})")
    env = dict(host.env)
    env["LD_PRELOAD"] = runtime
    env["ASAN_OPTIONS"] = "detect_leaks=0:abort_on_error=0:exitcode=86"
    return env


# (sample rate, block size announced when preparing) of the runs below.
OVERSIZE_RUNS = [(44100, 64), (48000, 512), (96000, 4096)]


def case_oversize_blocks(host, fmt):
    """Blocks 2 and 8 times longer than announced: nothing is written past a buffer (checked by
    AddressSanitizer), and the plug-in sounds exactly as with blocks of the announced length."""
    work = host.home
    settings = ["Earpad Material=Soft Cloth", "Voicing=Calde", "Gain Compensation=Safe Mode", "Externalization=On"]
    set_args = [a for s in settings for a in ("--set", s)]
    sanitized = sanitizer_env(host)

    for rate, announced in OVERSIZE_RUNS:
        reference = work / f"reference-{rate}.wav"
        host.run_plugin(fmt, set_args + ["--rate", rate, "--block", announced, "--float", reference])
        _, _, expected = read_wav(reference)

        for factor in (2, 8):
            name = f"{rate} Hz, {announced} announced, blocks of {factor * announced}"
            output = work / f"oversize-{rate}-{factor}.wav"
            result = subprocess.run([host.options.render, "--plugin", host.plugin(fmt)] + set_args
                                    + ["--rate", str(rate), "--block", str(announced), "--send-block", str(factor * announced),
                                       "--float", str(output)],
                                    env=sanitized, cwd=work, capture_output=True, text=True, timeout=300)
            check(result.returncode == 0, f"{fmt}: {name}: the host failed ({result.returncode}):\n{result.stderr[-3000:]}")
            _, _, channels = read_wav(output)
            for channel in range(2):
                check(all(math.isfinite(s) for s in channels[channel]), f"{fmt}: {name}: channel {channel} is not finite")
                mismatches = sum(1 for a, b in zip(channels[channel], expected[channel]) if a != b)
                check(len(channels[channel]) == len(expected[channel]) and mismatches == 0,
                      f"{fmt}: {name}: channel {channel} differs from blocks of the announced length "
                      f"in {mismatches} samples")


def case_heap_calls(host, fmt):
    """The audio thread makes no heap call through the wrapper: every switch on, the bypass
    ramping, blocks of the announced length, shorter ones and longer ones."""
    check(host.options.heap_counter and os.path.exists(host.options.heap_counter),
          f"the heap counter library {host.options.heap_counter!r} is missing")
    env = dict(host.env)
    env["LD_PRELOAD"] = host.options.heap_counter
    settings = ["Earpad Material=Soft Cloth", "Voicing=Calde", "Gain Compensation=Safe Mode", "Externalization=On"]
    set_args = [a for s in settings for a in ("--set", s)]

    for blocks in (["--block", "512"], ["--block", "512", "--send-block", "300"], ["--block", "256", "--send-block", "2048"],
                   ["--block", "512", "--set", "Bypass=On"]):
        command = [host.options.render, "--plugin", host.plugin(fmt)] + set_args + blocks + ["--count-heap-calls", "out.wav"]
        result = subprocess.run(command, env=env, cwd=host.home, capture_output=True, text=True, timeout=300)
        check(result.returncode == 0, f"{fmt} {blocks}: pellar-render failed: {result.stderr.strip()}")
        counted = re.search(r"^heap calls while processing: (\d+)$", result.stdout, re.MULTILINE)
        check(counted is not None, f"{fmt} {blocks}: no count in {result.stdout!r}")
        if counted.group(1) != "0":
            env["PELLAR_HEAP_COUNTER_TRACE"] = "1"
            traced = subprocess.run(command, env=env, cwd=host.home, capture_output=True, text=True, timeout=300)
            raise Failure(f"{fmt} {blocks}: {counted.group(1)} heap calls on the audio thread:\n{traced.stderr[-4000:]}")


def lv2_version(graph, plugin):
    """(lv2:minorVersion, lv2:microVersion) of the plug-in, as integers."""
    import rdflib
    lv2 = rdflib.Namespace("http://lv2plug.in/ns/lv2core#")
    values = [graph.value(plugin, lv2[name]) for name in ("minorVersion", "microVersion")]
    check(all(isinstance(v, rdflib.Literal) and isinstance(v.toPython(), int) for v in values),
          f"the versions are not integers: {values}")
    return tuple(v.toPython() for v in values)


# The control port symbols users type in a PipeWire config (README), by parameter name.
PORT_SYMBOLS = {"Externalization": "externalization", "Earpad Material": "earpad_material", "Voicing": "voicing",
                "Gain Compensation": "gain_compensation", "Bypass": "bypass"}


def check_parameter_ports(graph, plugin):
    """Each parameter is an input control port with its documented symbol, described as its
    property is: name, default, range, scale points (in the parameter's units), toggled for a
    switch and integer steps for a choice. Hosts show the port, not also the property."""
    import rdflib
    from rdflib.namespace import RDF, RDFS

    lv2 = rdflib.Namespace("http://lv2plug.in/ns/lv2core#")
    atom = rdflib.Namespace("http://lv2plug.in/ns/ext/atom#")
    patch = rdflib.Namespace("http://lv2plug.in/ns/ext/patch#")

    def description(node):
        points = sorted((float(graph.value(point, RDF.value)), str(graph.value(point, RDFS.label)))
                        for point in graph.objects(node, lv2.scalePoint))
        return tuple(float(graph.value(node, lv2[name])) for name in ("default", "minimum", "maximum")) + (points,)

    properties = {str(graph.value(node, RDFS.label)): node for node in graph.subjects(RDF.type, lv2.Parameter)}
    ports = {str(graph.value(port, lv2.name)): port for port in graph.objects(plugin, lv2.port)
             if (port, RDF.type, lv2.ControlPort) in graph and (port, RDF.type, lv2.InputPort) in graph}
    listed = list(graph.objects(plugin, patch.writable)) + list(graph.objects(plugin, patch.readable))
    check(not listed, f"the plug-in still lists properties for hosts to show beside the ports: {listed}")

    indices = sorted(int(graph.value(port, lv2["index"])) for port in graph.objects(plugin, lv2.port))
    check(indices == list(range(len(indices))), f"the port indices are {indices}")

    for name, symbol in PORT_SYMBOLS.items():
        check(name in ports and name in properties, f"no control port or property named {name!r}: {sorted(ports)}")
        port, prop = ports[name], properties[name]
        check(str(graph.value(port, lv2.symbol)) == symbol,
              f"{name}: port symbol {graph.value(port, lv2.symbol)}, expected {symbol}")
        check(description(port) == description(prop),
              f"{name}: the port says {description(port)}, the property {description(prop)}")
        port_properties = set(graph.objects(port, lv2.portProperty))
        expected = ({lv2.toggled, lv2.enumeration} if graph.value(prop, RDFS.range) == atom.Bool
                    else {lv2.integer, lv2.enumeration})
        check(port_properties == expected, f"{name}: port properties {sorted(port_properties)}, expected {sorted(expected)}")


def case_lv2_metadata(host, _fmt):
    """The installed bundle, read as RDF the way hosts and lv2lint read it, says what the plug-in
    is, who maintains it, its licence and version; the fix script adds the same to JUCE's output."""
    import rdflib
    from rdflib.namespace import RDF, RDFS

    lv2 = rdflib.Namespace("http://lv2plug.in/ns/lv2core#")
    doap = rdflib.Namespace("http://usefulinc.com/ns/doap#")
    foaf = rdflib.Namespace("http://xmlns.com/foaf/0.1/")
    pset = rdflib.Namespace("http://lv2plug.in/ns/ext/presets#")
    plugin = rdflib.URIRef(host.options.lv2_uri)

    bundle = host.home / ".lv2" / "Pellar.lv2"
    shutil.copytree(host.options.lv2, bundle, symlinks=True)

    # As a host does: the manifest first, then every file it points to with rdfs:seeAlso.
    graph = rdflib.Graph()
    manifest = bundle / "manifest.ttl"
    graph.parse(manifest.as_uri(), format="turtle")
    for see_also in set(graph.objects(None, RDFS.seeAlso)):
        graph.parse(str(see_also), format="turtle")

    types = set(graph.objects(plugin, RDF.type))
    check({lv2.Plugin, lv2.EQPlugin} <= types, f"the plug-in's types are {sorted(types)}")
    licences = list(graph.objects(plugin, doap.license))
    check(licences == [rdflib.URIRef("http://spdx.org/licenses/GPL-3.0-only")], f"the plug-in's licences are {licences}")

    maintainers = list(graph.objects(plugin, doap.maintainer))
    check(len(maintainers) == 1, f"{len(maintainers)} maintainers")
    maintainer = maintainers[0]
    check(str(graph.value(maintainer, foaf.name)) == "Korvel", f"maintainer {graph.value(maintainer, foaf.name)!r}")
    check(str(graph.value(maintainer, foaf.mbox)) == "mailto:support@korvel.audio",
          f"maintainer mailbox {graph.value(maintainer, foaf.mbox)!r}")
    check(str(graph.value(maintainer, foaf.homepage)) == "https://korvel.audio",
          f"maintainer homepage {graph.value(maintainer, foaf.homepage)!r}")

    # Release 1.00.0, in LV2's numbers: even (a stable release) and ordered as the product's.
    revisions = [str(graph.value(release, doap.revision)) for release in graph.objects(plugin, doap.release)]
    check(revisions == ["1.00.0"], f"the releases are {revisions}")
    version = lv2_version(graph, plugin)
    check(version == (1000, 0), f"lv2:minorVersion and lv2:microVersion are {version}")

    check_parameter_ports(graph, plugin)

    presets = [p for p in graph.subjects(RDF.type, pset.Preset) if (p, lv2.appliesTo, plugin) in graph]
    labels = [str(graph.value(p, RDFS.label)) for p in presets]
    check(labels == ["Default"], f"the presets a host lists are {labels}")

    # lilv, the reader hosts use, files the plug-in under the equalisers.
    env = dict(host.env)
    env["LV2_PATH"] = f"{host.home / '.lv2'}:/usr/lib/lv2"
    info = subprocess.run(["lv2info", host.options.lv2_uri], env=env, capture_output=True, text=True, timeout=60)
    check(re.search(r"^\s*Class:\s+Equaliser Plugin$", info.stdout, re.MULTILINE),
          f"lv2info does not file the plug-in as an equaliser:\n{info.stdout}")

    # JUCE's own output, fixed by the script, says the same.
    fixed = host.home / "fixed"
    fixed.mkdir()
    shutil.copy(pathlib.Path(host.options.fixtures) / "juce-dsp-parameters.ttl", fixed / "dsp.ttl")
    result = subprocess.run([sys.executable, host.options.fix_script, str(fixed)], capture_output=True, text=True)
    check(result.returncode == 0, f"fix script failed: {result.stderr}")
    raw = rdflib.Graph().parse((fixed / "dsp.ttl").as_uri(), format="turtle")
    check((plugin, RDF.type, lv2.EQPlugin) in raw and (plugin, doap.license, licences[0]) in raw,
          "the fix script does not add the class and licence to JUCE's output")
    check(not list(raw.objects(None, foaf.mbox)), "the fixed fixture still names a mailbox")

    # JUCE's numbers for a release (its minor and patch) become LV2's stable ones.
    juce_text = (pathlib.Path(host.options.fixtures) / "juce-dsp-parameters.ttl").read_text()
    for revision, juce_version, expected in [("2.03.1", (3, 1), (2006, 2)), ("1.00.0", (0, 0), (1000, 0)),
                                             ("0.01.0", (1, 0), (2, 0))]:
        text = juce_text.replace("\tlv2:minorVersion 0 ;\n\tlv2:microVersion 0 ;\n",
                                 f"\tlv2:minorVersion {juce_version[0]} ;\n\tlv2:microVersion {juce_version[1]} ;\n"
                                 f"\tdoap:release [\n\t\ta doap:Version ;\n\t\tdoap:revision \"{revision}\" ;\n\t] ;\n")
        check(f'"{revision}"' in text, "the fixture's version lines have changed")
        (fixed / "dsp.ttl").write_text(text)
        for run in ("first", "second"):
            result = subprocess.run([sys.executable, host.options.fix_script, str(fixed)], capture_output=True, text=True)
            check(result.returncode == 0, f"fix script failed: {result.stderr}")
            version = lv2_version(rdflib.Graph().parse((fixed / "dsp.ttl").as_uri(), format="turtle"), plugin)
            check(version == expected, f"release {revision} ({run} run): LV2 version {version}, expected {expected}")


CASES = {
    "list": case_list,
    "state": case_state,
    "saved_before_ports": case_saved_before_ports,
    "parameters_reach_processing": case_parameters_reach_processing,
    "every_value": case_every_value,
    "offline": case_offline,
    "block_sizes": case_block_sizes,
    "fresh_start": case_fresh_start,
    "demo": case_demo,
    "bad_input": case_bad_input,
    "curves": case_curves,
    "lv2info": case_lv2info,
    "lv2_ttl": case_lv2_ttl,
    "installed": case_installed,
    "installed_beside_tool": case_installed_beside_tool,
    "editor": case_editor,
    "plot": case_plot,
    "long_file": case_long_file,
    "jack": case_jack,
    "oversize_blocks": case_oversize_blocks,
    "heap_calls": case_heap_calls,
    "lv2_metadata": case_lv2_metadata,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--render", required=True)
    parser.add_argument("--vst3", required=True)
    parser.add_argument("--lv2", required=True)
    parser.add_argument("--lv2-uri", required=True)
    parser.add_argument("--fix-script", required=True)
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--standalone", default="")
    parser.add_argument("--heap-counter", default="", help="libpellar-heap-counter.so, for the heap_calls case")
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
