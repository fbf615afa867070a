#!/usr/bin/env python3
"""The shipped PipeWire filter-chain config, in a private headless PipeWire daemon: the Pellar
sink it makes sounds the same as pellar-render's real-time render of the same file and
settings, and the daemon survives it.

The daemon gets its own runtime folder, no D-Bus and no session manager. A null sink stands in
for the headphones; the config is installed where the README tells users to put it. Nothing
links itself without a session manager, so the test gives every stream its ports (PortConfig)
and links them with pw-link. Every client call runs under a timeout: a client of a daemon that
lacks a module can wait for ever.

Usage: pipewire_tests.py --render PATH --lv2 BUNDLE --lv2-uri URI --config pellar-sink.conf
Exits 77 (skipped) where PipeWire is not installed.
"""

import argparse
import array
import math
import os
import pathlib
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from hosted_tests import Failure, Host, check, read_wav, write_wav  # noqa: E402

RATE = 48000
QUANTUM = 1024
TOLERANCE = 1.0e-6
# The settings the comparison is made with, as the config below sets them and as pellar-render
# names them.
CONTROLS = {"externalization": 1, "earpad_material": 1, "voicing": 0, "gain_compensation": 0, "bypass": 0}
RENDER_SETTINGS = ["Externalization=On", "Earpad Material=Soft Cloth"]

DAEMON_CONFIG = """
context.properties = {
    support.dbus          = false
    core.daemon           = true
    core.name             = pipewire-0
    default.clock.rate    = %(rate)d
    default.clock.quantum = %(quantum)d
    default.clock.min-quantum = %(quantum)d
    default.clock.max-quantum = %(quantum)d
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.*       = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-access }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
]
context.objects = [
    {   factory = adapter
        args = {
            factory.name   = support.null-audio-sink
            node.name      = headphones
            media.class    = Audio/Sink
            audio.position = [ FL FR ]
            audio.rate     = %(rate)d
            monitor.channel-volumes = false
            object.linger  = true
            node.driver    = true
        }
    }
]
""" % {"rate": RATE, "quantum": QUANTUM}

DSP_FORMAT = ('"format": { "mediaType": "audio", "mediaSubtype": "raw", "format": "F32P", '
              f'"rate": {RATE}, "channels": 2, "position": [ "FL", "FR" ] }}')


class Daemon:
    """A private PipeWire daemon and the clients the test starts."""

    def __init__(self, work, bundle_folder):
        self.work = work
        self.env = dict(os.environ)
        self.env.update({
            "HOME": str(work / "home"),
            "XDG_CONFIG_HOME": str(work / "home" / ".config"),
            "XDG_RUNTIME_DIR": str(work / "run"),
            "PIPEWIRE_RUNTIME_DIR": str(work / "run"),
            "DBUS_SESSION_BUS_ADDRESS": "disabled:",
            # lilv also searches /usr/lib/lv2, where a packaged Pellar may be installed.
            "LV2_PATH": str(bundle_folder),
        })
        for name in ("PIPEWIRE_REMOTE", "PIPEWIRE_CONFIG_DIR", "PIPEWIRE_CONFIG_NAME"):
            self.env.pop(name, None)
        (work / "run").mkdir()
        # The daemon's own configuration, where a user's replaces the system's; the shipped file
        # goes beside it into pipewire.conf.d/, as the README says.
        config = work / "home" / ".config" / "pipewire"
        (config / "pipewire.conf.d").mkdir(parents=True)
        (config / "pipewire.conf").write_text(DAEMON_CONFIG)
        self.processes = []
        self.daemon = None

    def log(self, name):
        path = self.work / f"{name}.log"
        return path.read_text(errors="replace")[-4000:] if path.exists() else ""

    def start(self, name, args):
        log = open(self.work / f"{name}.log", "w")
        process = subprocess.Popen(args, env=self.env, stdout=log, stderr=subprocess.STDOUT, cwd=self.work)
        log.close()
        self.processes.append(process)
        return process

    def start_daemon(self):
        self.daemon = self.start("daemon", ["pipewire"])

    def client(self, *args, check_result=True):
        result = subprocess.run(["timeout", "10"] + list(args), env=self.env, capture_output=True, text=True,
                                cwd=self.work)
        if check_result:
            time.sleep(0.5)  # a daemon that crashed may still be going down
            daemon = "running" if self.daemon.poll() is None else f"exited with {self.daemon.returncode}"
            check(result.returncode == 0, f"{' '.join(args)} failed ({result.returncode}): {result.stderr.strip()}\n"
                                          f"daemon ({daemon}) log:\n{self.log('daemon')}")
        return result

    def node_ids(self):
        """{node.name: id} of the daemon's nodes."""
        nodes, current = {}, None
        for line in self.client("pw-cli", "ls", "Node", check_result=False).stdout.splitlines():
            line = line.strip()
            if line.startswith("id ") and "Node" in line:
                current = int(line.split()[1].rstrip(","))
            elif line.startswith("node.name = ") and current is not None:
                nodes[line.split(" = ", 1)[1].strip('"')] = current
        return nodes

    def wait_for_node(self, name, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            check(self.daemon.poll() is None,
                  f"the daemon exited with {self.daemon.returncode}:\n{self.log('daemon')}")
            nodes = self.node_ids()
            if name in nodes:
                return nodes[name]
            time.sleep(0.2)
        raise Failure(f"no node {name!r} after {timeout} s; nodes {self.node_ids()}\ndaemon log:\n{self.log('daemon')}")

    def give_ports(self, node, direction, monitor=False):
        monitor_text = '"monitor": true, ' if monitor else ""
        self.client("pw-cli", "set-param", str(node), "PortConfig",
                    f'{{ "direction": "{direction}", "mode": "dsp", {monitor_text}{DSP_FORMAT} }}')

    def wait_for_ports(self, ports, timeout=15):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            listed = set(self.client("pw-link", "-io").stdout.split())
            if set(ports) <= listed:
                return
            time.sleep(0.1)
        raise Failure(f"ports {ports} did not appear: {sorted(listed)}")

    def link(self, pairs):
        self.wait_for_ports([port for pair in pairs for port in pair])
        for source, target in pairs:
            self.client("pw-link", source, target)

    def stop(self, process, timeout=10):
        if process.poll() is None:
            process.send_signal(signal.SIGINT)
            try:
                process.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()

    def stop_all(self):
        for process in reversed(self.processes):
            self.stop(process)


def test_signal():
    """Half a second of silence, then two seconds of a mix (tones and noise, different on each
    side), then silence: pw-play drops the last partial quantum. The leading silence lets both
    hosts reach the settings' steady state before any sound, so the outputs line up exactly."""
    generator = random.Random(25)
    lead, body, tail = RATE // 2, 2 * RATE, 3 * QUANTUM
    left, right = [0.0] * lead, [0.0] * lead
    for i in range(body):
        t = i / RATE
        envelope = min(1.0, i / 480.0)
        left.append(envelope * (0.3 * math.sin(2 * math.pi * 110.0 * t) + 0.1 * math.sin(2 * math.pi * 2750.0 * t)
                                + 0.1 * (generator.random() - 0.5)))
        right.append(envelope * (0.2 * math.sin(2 * math.pi * 330.0 * t) + 0.1 * (generator.random() - 0.5)))
    left += [0.0] * tail
    right += [0.0] * tail
    # As float32: the values the players read back from the file.
    return [list(array.array("f", left)), list(array.array("f", right))]


def first_sound(channels):
    return min((next((i for i, x in enumerate(c) if x != 0.0), len(c)) for c in channels))


def run(options):
    if shutil.which("pipewire") is None or shutil.which("pw-cli") is None:
        print("PipeWire is not installed: skipped")
        return 77

    config_text = pathlib.Path(options.config).read_text()
    controls = {m.group(1): int(m.group(2)) for m in re.finditer(r'^\s*"(\w+)"\s*=\s*(\d+)\s*$', config_text, re.MULTILINE)}
    check(controls == CONTROLS, f"the shipped config sets {controls}, the test compares with {CONTROLS}")
    check(f'plugin = "{options.lv2_uri}"' in config_text, f"the shipped config does not load {options.lv2_uri}")

    with tempfile.TemporaryDirectory(prefix="pellar-pipewire-") as temporary:
        work = pathlib.Path(temporary)
        bundle = pathlib.Path(options.lv2).resolve()
        # The build's bundle alone, so that no installed Pellar is loaded instead.
        (work / "lv2").mkdir()
        (work / "lv2" / "Pellar.lv2").symlink_to(bundle)
        daemon = Daemon(work, work / "lv2")

        shutil.copy(options.config, work / "home" / ".config" / "pipewire" / "pipewire.conf.d" / "pellar-sink.conf")

        signal_in = test_signal()
        write_wav(work / "in.wav", RATE, 2, "float", signal_in)

        try:
            daemon.start_daemon()
            headphones = daemon.wait_for_node("headphones")
            sink = daemon.wait_for_node("effect_input.pellar")
            output = daemon.wait_for_node("effect_output.pellar")
            daemon.give_ports(headphones, "Input", monitor=True)
            daemon.give_ports(sink, "Input")
            daemon.give_ports(output, "Output")
            daemon.link([("effect_output.pellar:output_FL", "headphones:playback_FL"),
                         ("effect_output.pellar:output_FR", "headphones:playback_FR")])

            recorder = daemon.start("record", ["pw-record", "--target", "0", "-P", '{ node.name = "pellar-test-record" }',
                                               "--rate", str(RATE), "--channels", "2", "--format", "f32",
                                               str(work / "recorded.wav")])
            daemon.give_ports(daemon.wait_for_node("pellar-test-record"), "Input")
            daemon.link([("headphones:monitor_FL", "pellar-test-record:input_FL"),
                         ("headphones:monitor_FR", "pellar-test-record:input_FR")])

            player = daemon.start("play", ["pw-play", "--target", "0", "-P", '{ node.name = "pellar-test-play" }',
                                           str(work / "in.wav")])
            daemon.give_ports(daemon.wait_for_node("pellar-test-play"), "Output")
            daemon.link([("pellar-test-play:output_FL", "effect_input.pellar:playback_FL"),
                         ("pellar-test-play:output_FR", "effect_input.pellar:playback_FR")])

            try:
                player.wait(timeout=60)
            except subprocess.TimeoutExpired:
                raise Failure(f"pw-play did not finish:\n{daemon.log('play')}")
            check(player.returncode == 0, f"pw-play failed ({player.returncode}):\n{daemon.log('play')}")
            time.sleep(0.5)
            daemon.stop(recorder)

            check(daemon.daemon.poll() is None,
                  f"the daemon did not survive the plug-in (exit {daemon.daemon.returncode}):\n{daemon.log('daemon')}")
        finally:
            daemon.stop_all()

        reference_host = Host(options, work / "home")
        reference_host.run(["--plugin", str(bundle), "--float", *sum((["--set", s] for s in RENDER_SETTINGS), []),
                            work / "in.wav", work / "reference.wav"])
        _, _, reference = read_wav(work / "reference.wav")

        _, encoding, recorded = read_wav(work / "recorded.wav")
        check(encoding == "float" and len(recorded) == 2, f"the recording is {encoding} with {len(recorded)} channels")

        # Align the starts: before the sound, both are exact zeros (the filters' state is zero).
        offset, reference_start = first_sound(recorded), first_sound(reference)
        check(RATE // 2 <= reference_start < RATE // 2 + 48, f"the reference starts sounding at sample {reference_start}")
        check(offset < len(recorded[0]), "the recording is silent: nothing came through the Pellar sink")
        compared = RATE // 2 + 2 * RATE - reference_start
        check(len(recorded[0]) - offset >= compared,
              f"the recording holds {len(recorded[0]) - offset} samples after the start, expected {compared}")

        worst, where = 0.0, None
        for channel in range(2):
            for i in range(compared):
                difference = abs(recorded[channel][offset + i] - reference[channel][reference_start + i])
                if difference > worst:
                    worst, where = difference, (channel, i)
        print(f"{compared} samples per channel compared after aligning the start (recording offset {offset}): "
              f"largest difference {worst:.3g} at {where}; daemon alive after playback")
        check(worst <= TOLERANCE, f"the Pellar sink differs from pellar-render by {worst:.3g} (channel, sample {where})")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--render", required=True)
    parser.add_argument("--lv2", required=True)
    parser.add_argument("--lv2-uri", required=True)
    parser.add_argument("--config", required=True)
    options = parser.parse_args()
    try:
        return run(options)
    except Failure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
