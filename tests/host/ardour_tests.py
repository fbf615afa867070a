#!/usr/bin/env python3
"""Pellar in a real DAW: Ardour 7 driven headless through its Lua session tool (ardour7-lua).

A 48 kHz session on the dummy audio backend holds one stereo track with a test take; the
built plug-in (LV2, or the VST3 after Ardour's scanner has seen it) sits on that track, and
every parameter is set through the host's own controls. Checked:

* the export (freewheel) is bit-identical to the take: the plug-in is a monitoring aid;
* a bounce with processing (offline, not freewheel) applies the EQ as pellar-render does,
  and with the host's bypass on leaves the take unchanged;
* the host shows each parameter once, each switch as a toggle, and each LV2 choice in whole
  steps with its value texts (Ardour 7.3 reads no value texts of a VST3 parameter);
* after save and reload the host reads back the restored values.

Each Ardour run does one job (record a stub take; export and bounce; reload): Ardour 7.3's
export code crashes now and then in runs that both roll in real time and export.

Usage: ardour_tests.py --render PATH --vst3 PATH --lv2 PATH --lv2-uri URI FORMAT
Exits 77 (reported as skipped) when Ardour's tools are not installed.
"""

import argparse
import array
import os
import pathlib
import random
import shutil
import struct
import subprocess
import sys
import tempfile

SKIPPED = 77
RATE = 48000
OFFSET = RATE // 2  # where the take sits in the session
ARDOUR_LIB = pathlib.Path("/usr/lib/ardour7")
VST3_SCANNER = ARDOUR_LIB / "ardour-vst3-scanner"

# Ardour's own 32-bit float broadcast WAV format, without dither or normalisation.
FLOAT_WAV_FORMAT_ID = "20b4ab09-6452-4cb3-bd66-b921cdbd2942"
EXPORT_PRESET = f"""<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="5a3e0c1b-7f1d-4d8e-9a57-0c2f7d3e9b11" name="Pellar test float">
  <ExportFormat id="{FLOAT_WAV_FORMAT_ID}"/>
  <ExportFilename>
    <Folder relative="1" path="export"/>
    <Field name="label" enabled="1"/>
    <Field name="session" enabled="0"/>
    <Field name="snapshot" enabled="0"/>
    <Field name="timespan" enabled="0"/>
    <Field name="revision" enabled="0"/>
    <Field name="time" enabled="0" value="T_None"/>
    <Field name="date" enabled="0" value="D_None"/>
  </ExportFilename>
</ExportPreset>
"""

# Parameter names with their value texts in step order, and the restored setting.
PARAMETERS = {
    "Externalization": ["Off", "On"],
    "Earpad Material": ["Faux Leather", "Soft Cloth"],
    "Voicing": ["Strell", "Calde"],
    "Gain Compensation": ["Off", "Equal Loudness", "Safe Mode"],
    "Bypass": ["Off", "On"],
}
SWITCHES = ("Externalization", "Voicing", "Bypass")
RESTORED = {"Earpad Material": "Soft Cloth", "Voicing": "Calde", "Gain Compensation": "Safe Mode",
            "Externalization": "On", "Bypass": "Off"}
PROCESSED = {"Earpad Material": "Soft Cloth", "Voicing": "Calde", "Gain Compensation": "Off",
             "Externalization": "Off", "Bypass": "Off"}


class Failure(Exception):
    pass


class Skip(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


# ----------------------------------------------------------------------------------------
# Mono float WAV files, as Ardour writes a take: one file per channel.

def write_float_wav(path, samples):
    data = array.array("f", samples).tobytes()
    fmt = struct.pack("<HHIIHH", 3, 1, RATE, RATE * 4, 4, 32)
    body = (b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt
            + b"fact" + struct.pack("<II", 4, len(samples))
            + b"data" + struct.pack("<I", len(data)) + data)
    pathlib.Path(path).write_bytes(b"RIFF" + struct.pack("<I", len(body)) + body)


def read_float_wav(path):
    """Per-channel lists of the samples of a 32-bit float WAV (WAVE_FORMAT_EXTENSIBLE too)."""
    raw = pathlib.Path(path).read_bytes()
    check(raw[:4] == b"RIFF" and raw[8:12] == b"WAVE", f"{path} is not a WAV file")
    position, fmt, data = 12, None, None
    while position + 8 <= len(raw):
        chunk, size = raw[position:position + 4], struct.unpack("<I", raw[position + 4:position + 8])[0]
        if chunk == b"fmt ":
            fmt = raw[position + 8:position + 8 + size]
        elif chunk == b"data":
            data = raw[position + 8:position + 8 + size]
        position += 8 + size + (size & 1)
    check(fmt is not None and data is not None, f"{path} has no fmt or data chunk")
    tag, channels, rate, _, _, bits = struct.unpack("<HHIIHH", fmt[:16])
    if tag == 0xFFFE:
        tag = struct.unpack("<H", fmt[24:26])[0]
    check(tag == 3 and bits == 32 and rate == RATE, f"{path}: format {tag}, {bits} bits, {rate} Hz; expected float at {RATE}")
    values = array.array("f")
    values.frombytes(data[:len(data) // (4 * channels) * 4 * channels])
    return [list(values[c::channels]) for c in range(channels)]


def test_take(length):
    """Two different channels: a few tones and some noise, well below full scale."""
    import math
    generator = random.Random(5)
    left = [0.25 * math.sin(2 * math.pi * 97.0 * i / RATE) + 0.2 * math.sin(2 * math.pi * 6600.0 * i / RATE)
            + generator.uniform(-0.05, 0.05) for i in range(length)]
    right = [0.3 * math.sin(2 * math.pi * 1200.0 * i / RATE + 1.0) + generator.uniform(-0.1, 0.1) for i in range(length)]
    # Through a float32 round trip, so the comparison below is with what the file holds.
    return [list(array.array("f", left)), list(array.array("f", right))]


# ----------------------------------------------------------------------------------------
# Lua

LUA_PRELUDE = r"""
AudioEngine:set_backend ("None (Dummy)", "", "")

function say (...)
  local parts = {}
  for _, v in ipairs ({...}) do parts[#parts + 1] = tostring (v) end
  print ("PELLAR " .. table.concat (parts, "\t"))
end

function fail (text)
  say ("FAIL", text)
  close_session ()
  os.exit (1)
end
"""

LUA_FIND_PLUGIN = r"""
function pellar_insert (track)
  local i = 0
  while true do
    local p = track:nth_plugin (i)
    if p:isnil () then return nil end
    if p:to_insert ():plugin (0):name () == "Pellar" then return p end
    i = i + 1
  end
end

-- The host's control of each of the plug-in's parameters, by name.
function pellar_controls (proc)
  local controls = {}
  local automatable = proc:to_automatable ()
  for parameter in automatable:all_automatable_params ():iter () do
    local control = automatable:automation_control (parameter, false)
    if not control:isnil () then
      if controls[control:desc ().label] then say ("twice", control:desc ().label) end
      controls[control:desc ().label] = control
      parameter_of[control:desc ().label] = parameter
    end
  end
  return controls
end

parameter_of = {}

-- What the host's generic editor goes by: the plug-in's own descriptor of a port-based
-- parameter (a VST3's, an LV2 control port's), or the control's descriptor of an LV2 property.
function host_descriptor (proc, name, control)
  local parameter = parameter_of[name]
  if parameter:type () == ARDOUR.AutomationType.PluginAutomation then
    local _, descriptor = proc:to_insert ():plugin (0):get_parameter_descriptor (parameter:id (), ARDOUR.ParameterDescriptor ())
    return descriptor[2], ARDOUR.LuaAPI.desc_scale_points (descriptor[2])
  end
  return control:desc (), {}
end

function describe_controls (proc)
  for name, control in pairs (pellar_controls (proc)) do
    local d, points = host_descriptor (proc, name, control)
    local texts = {}
    local byValue = {}
    for text, value in pairs (points) do byValue[#byValue + 1] = { value, text } end
    table.sort (byValue, function (a, b) return a[1] < b[1] end)
    for _, p in ipairs (byValue) do texts[#texts + 1] = p[2] .. "=" .. string.format ("%.6g", p[1]) end
    say ("control", name, string.format ("%.6g", control:get_value ()), string.format ("%.6g", d.lower),
         string.format ("%.6g", d.upper), tostring (d.toggled), tostring (d.enumeration), table.concat (texts, "|"),
         tostring (d.integer_step))
  end
end

-- Sets a control to the step whose index is given, in the host's own units.
function set_step (control, index, count)
  local d = control:desc ()
  local value = d.lower + (d.upper - d.lower) * index / (count - 1)
  control:set_value (value, PBD.GroupControlDisposition.NoGroup)
end
"""


def lua_string(text):
    return '"' + str(text).replace("\\", "\\\\").replace('"', '\\"') + '"'


class Ardour:
    def __init__(self, options, home, fmt):
        self.options = options
        self.fmt = fmt
        self.home = pathlib.Path(home)
        self.session = self.home / "session"
        self.env = dict(os.environ)
        self.env["HOME"] = str(self.home)
        self.env["XDG_CONFIG_HOME"] = str(self.home / ".config")
        self.env["XDG_CACHE_HOME"] = str(self.home / ".cache")
        self.env.pop("LV2_PATH", None)

    def run_lua(self, name, body):
        script = self.home / f"{name}.lua"
        # Every reference into the session goes before the session does: Lua's garbage
        # collector would otherwise free a route after close_session deleted its session.
        script.write_text(LUA_PRELUDE + LUA_FIND_PLUGIN + "do\n" + body
                          + "\nend\nparameter_of = {}\ncollectgarbage ()\ncollectgarbage ()\nclose_session ()\n")
        # Ardour 7.3 with an LV2 plug-in loaded now and then finds its heap corrupted inside its
        # own export and bounce code (glibc aborts in Ardour's export profile manager or in
        # libsndfile; valgrind shows no invalid access by the plug-in, and the VST3 runs never
        # crash). A run that Ardour ends with a signal is tried again from the same session and
        # an empty export folder, at most twice, and said so; what a run did is checked once.
        before = self.home / f"session-before-{name}"
        if self.session.exists():
            shutil.copytree(self.session, before, symlinks=True)
        for attempt in range(3):
            result = subprocess.run(["ardour7-lua", str(script)], env=self.env, cwd=self.home,
                                    capture_output=True, text=True, timeout=300)
            if result.returncode >= 0:
                break
            print(f"NOTE: Ardour's {name} run ended with signal {-result.returncode} "
                  f"(attempt {attempt + 1}): " + " / ".join(result.stderr.splitlines()[-2:]))
            shutil.rmtree(self.session, ignore_errors=True)
            if before.exists():
                shutil.copytree(before, self.session, symlinks=True)
            for exported in (self.home / "exported").glob("*"):
                shutil.rmtree(exported) if exported.is_dir() else exported.unlink()
        said = [line[len("PELLAR "):].split("\t") for line in result.stdout.splitlines() if line.startswith("PELLAR ")]
        failures = [s for s in said if s[0] == "FAIL"]
        check(result.returncode == 0 and not failures and any(s[0] == "done" for s in said),
              f"Ardour's {name} run failed ({result.returncode}): {failures}\n"
              + "\n".join((result.stdout + result.stderr).splitlines()[-25:]))
        return said

    def plugin_lua(self):
        if self.fmt == "lv2":
            return f'ARDOUR.LuaAPI.new_plugin (Session, {lua_string(self.options.lv2_uri)}, ARDOUR.PluginType.LV2, "")'
        return 'ARDOUR.LuaAPI.new_plugin (Session, "Pellar", ARDOUR.PluginType.VST3, "")'


def install(ardour):
    home = ardour.home
    if ardour.fmt == "lv2":
        shutil.copytree(ardour.options.lv2, home / ".lv2" / "Pellar.lv2", symlinks=True)
    else:
        shutil.copytree(ardour.options.vst3, home / ".vst3" / "Pellar.vst3", symlinks=True)
    preset_folder = home / ".config" / "ardour7" / "export"
    preset_folder.mkdir(parents=True)
    (preset_folder / "pellar-float.preset").write_text(EXPORT_PRESET)

    if ardour.fmt == "vst3":
        # The Lua tool reads only Ardour's plug-in cache, which the scanner writes.
        env = dict(ardour.env)
        env["LD_LIBRARY_PATH"] = str(ARDOUR_LIB)
        scan = subprocess.run([str(VST3_SCANNER), "-v", str(home / ".vst3" / "Pellar.vst3")], env=env,
                              capture_output=True, text=True, timeout=300)
        check(scan.returncode == 0, f"Ardour's VST3 scanner failed ({scan.returncode}): {scan.stderr[-2000:]}")


def record_stub_take(ardour):
    """Ardour's Lua tool can not import audio: record a short take and keep its length."""
    said = ardour.run_lua("record", f"""
assert (create_session ({lua_string(ardour.session)}, "session", {RATE}))
local track = Session:new_audio_track (2, 2, nil, 1, "take", ARDOUR.PresentationInfo.max_order,
                                       ARDOUR.TrackMode.Normal, true):front ()
track:rec_enable_control ():set_value (1, PBD.GroupControlDisposition.NoGroup)
Session:maybe_enable_record (false)
Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep (1500000)
Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep (500000)
track:rec_enable_control ():set_value (0, PBD.GroupControlDisposition.NoGroup)
for region in track:playlist ():region_list ():iter () do
  say ("region", region:position ():samples (), region:length ():samples ())
end
Session:save_state ("", false, false, false, false, false)
say ("done")
""")
    regions = [s for s in said if s[0] == "region"]
    check(len(regions) == 1 and regions[0][1] == "0", f"the stub take: {regions}")
    return int(regions[0][2])


def replace_take(ardour, take):
    """Puts the test take into the files of the stub take, as an import stores it."""
    files = sorted((ardour.session / "interchange").glob("*/audiofiles/*.wav"))
    check([f.name[-6:] for f in files] == ["%L.wav", "%R.wav"], f"the stub take's files: {[f.name for f in files]}")
    for path, samples in zip(files, take):
        write_float_wav(path, samples)
    shutil.rmtree(ardour.session / "peaks", ignore_errors=True)
    (ardour.session / "peaks").mkdir()


def export_and_bounce(ardour, length):
    """The plug-in on the track, set through the host; an export, then bounces of the saved session."""
    set_processed = "\n".join(
        f'set_step (controls[{lua_string(name)}], {PARAMETERS[name].index(text)}, {len(PARAMETERS[name])})'
        for name, text in PROCESSED.items())
    set_restored = "\n".join(
        f'set_step (controls[{lua_string(name)}], {PARAMETERS[name].index(text)}, {len(PARAMETERS[name])})'
        for name, text in RESTORED.items())
    export_folder = ardour.home / "exported"
    export_folder.mkdir()

    said = ardour.run_lua("export", f"""
assert (load_session ({lua_string(ardour.session)}, "session"))
-- Ardour's own fades (region ends, transport start, monitoring changes) would change the take.
Session:cfg ():set_use_region_fades (false)
Session:cfg ():set_use_transport_fades (false)
Session:cfg ():set_use_monitor_fades (false)
local track = Session:route_by_name ("take"):to_track ()
-- Ardour ramps its fader's gain up from silence over the first few thousand samples of an
-- export: the take starts after that.
for region in track:playlist ():region_list ():iter () do
  region:set_position (Temporal.timepos_t ({OFFSET}))
end
local proc = {ardour.plugin_lua()}
if proc:isnil () then fail ("Ardour could not load the plug-in") end
track:add_processor_by_index (proc, 0, nil, true)
local insert = proc:to_insert ()
local controls = pellar_controls (proc)
for _, name in ipairs ({{"Externalization", "Earpad Material", "Voicing", "Gain Compensation", "Bypass"}}) do
  if not controls[name] then fail ("the host shows no control " .. name) end
end
describe_controls (proc)

{set_processed}
-- Let the engine run a while, so every switch has finished its fade before the renders.
ARDOUR.LuaAPI.usleep (300000)

local export = Session:simple_export ()
if not export:set_preset ("5a3e0c1b-7f1d-4d8e-9a57-0c2f7d3e9b11") then fail ("no export preset") end
export:set_folder ({lua_string(export_folder)})
export:set_name ("export")
export:set_range (0, {OFFSET + length})
if not export:run_export () then fail ("the export failed") end
say ("export", {lua_string(export_folder)})
Session:save_state ("", false, false, false, false, false)
say ("done")
""")

    # The bounces run in an Ardour of their own: in one process after an export, Ardour 7.3's
    # heap was now and then found corrupted inside its bounce (valgrind shows no invalid access
    # by the plug-in in either).
    said += ardour.run_lua("bounce", f"""
assert (load_session ({lua_string(ardour.session)}, "session"))
local track = Session:route_by_name ("take"):to_track ()
local proc = pellar_insert (track)
if not proc then fail ("the saved session has no Pellar") end
local insert = proc:to_insert ()
local controls = pellar_controls (proc)

local function bounce (name)
  ARDOUR.LuaAPI.usleep (300000)
  local region = track:bounce_range ({OFFSET}, {OFFSET + length}, ARDOUR.InterThreadInfo (), proc, true, name)
  if region:isnil () then fail ("bounce " .. name .. " made no region") end
  local audio = region:to_audioregion ()
  for i = 0, audio:n_channels () - 1 do
    say ("bounce", name, i, audio:source (i):to_filesource ():path ())
  end
end

bounce ("processed")
set_step (controls["Bypass"], 1, 2)
bounce ("bypass-parameter")
set_step (controls["Bypass"], 0, 2)
insert:enable (false)
bounce ("host-bypass")
say ("host-bypass-state", tostring (insert:enabled ()), string.format ("%.6g", controls["Bypass"]:get_value ()))
insert:enable (true)

{set_restored}
ARDOUR.LuaAPI.usleep (300000)
describe_controls (proc)
Session:save_state ("", false, false, false, false, false)
say ("done")
""")
    return said


def reload(ardour, length):
    return ardour.run_lua("reload", f"""
assert (load_session ({lua_string(ardour.session)}, "session"))
-- An LV2 plug-in tells its host of its values only while it runs, and Ardour runs none while
-- its transport stands: play a moment, as a user would.
Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep (500000)
Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep (300000)
local track = Session:route_by_name ("take"):to_track ()
local proc = pellar_insert (track)
if not proc then fail ("the reloaded session has no Pellar") end
describe_controls (proc)
local region = track:bounce_range ({OFFSET}, {OFFSET} + {length}, ARDOUR.InterThreadInfo (), proc, true, "reloaded")
if region:isnil () then fail ("the bounce after reloading made no region") end
local audio = region:to_audioregion ()
for i = 0, audio:n_channels () - 1 do
  say ("bounce", "reloaded", i, audio:source (i):to_filesource ():path ())
end
say ("done")
""")


def controls_of(said):
    """{name: (value, lower, upper, toggled, enumeration, [(text, value)])} from the last listing."""
    result = {}
    for s in said:
        if s[0] == "control":
            name, value, lower, upper, toggled, enumeration, points, whole_steps = s[1:9]
            texts = [(p.rsplit("=", 1)[0], float(p.rsplit("=", 1)[1])) for p in points.split("|") if p]
            result[name] = (float(value), float(lower), float(upper), toggled == "true", enumeration == "true", texts,
                            whole_steps == "true")
    return result


def listings(said):
    """Every control listing in order (describe_controls runs more than once)."""
    blocks, current = [], {}
    for s in said:
        if s[0] == "control":
            if s[1] in current:
                blocks.append(current)
                current = {}
            current[s[1]] = s
        elif current and s[0] != "control":
            blocks.append(current)
            current = {}
    if current:
        blocks.append(current)
    return [controls_of(list(block.values())) for block in blocks]


def step_of(control, name):
    value, lower, upper = control[0], control[1], control[2]
    count = len(PARAMETERS[name])
    return round((value - lower) / (upper - lower) * (count - 1)) if upper > lower else -1


def check_controls_show_texts(fmt, controls):
    for name, texts in PARAMETERS.items():
        check(name in controls, f"{fmt}: Ardour shows no control {name!r}: {sorted(controls)}")
        value, lower, upper, toggled, enumeration, points, whole_steps = controls[name]
        if name in SWITCHES:
            check(toggled, f"{fmt}: Ardour shows {name} as a slider from {lower} to {upper}, not a toggle")
        elif fmt == "lv2":
            # A control port's choice: its steps, named by the port's scale points.
            expected = [(text, float(i)) for i, text in enumerate(texts)]
            check(enumeration and whole_steps and (lower, upper) == (0.0, len(texts) - 1.0) and points == expected,
                  f"lv2: Ardour shows {name} from {lower} to {upper} (list: {enumeration}, whole steps: "
                  f"{whole_steps}, points {points}), expected the steps {expected}")
        else:
            # Ardour 7.3 shows a VST3 parameter as a toggle when it has one step, else as a
            # slider of normalised values: it reads no list flag and no value texts for it.
            print(f"vst3: Ardour 7.3 shows {name} as toggle={toggled}, from {lower} to {upper}")


def compare(fmt, what, got, expected):
    for channel in range(2):
        check(len(got[channel]) == len(expected[channel]),
              f"{fmt}: {what}: channel {channel} has {len(got[channel])} samples, expected {len(expected[channel])}")
        mismatches = sum(1 for a, b in zip(got[channel], expected[channel]) if a != b)
        check(mismatches == 0, f"{fmt}: {what}: channel {channel} differs from the take in {mismatches} samples")


def run_case(options, home, fmt):
    ardour = Ardour(options, home, fmt)
    install(ardour)
    length = record_stub_take(ardour)
    check(length >= RATE // 2, f"the stub take is only {length} samples long")
    take = test_take(length)
    replace_take(ardour, take)

    said = export_and_bounce(ardour, length)
    shown = listings(said)
    check(len(shown) == 2, f"{fmt}: expected two control listings, got {len(shown)}")
    check_controls_show_texts(fmt, shown[0])

    exports = [s for s in said if s[0] == "export"]
    exported = sorted(pathlib.Path(exports[0][1]).glob("*.wav")) if exports else []
    check(len(exported) == 1, f"{fmt}: the export wrote {[p.name for p in exported]}")
    exported = read_float_wav(exported[0])
    check(all(s == 0.0 for c in exported for s in c[:OFFSET]), f"{fmt}: the export is not silent before the take")
    compare(fmt, "the export (freewheel)", [c[OFFSET:] for c in exported], take)

    bounces = {}
    for s in said:
        if s[0] == "bounce":
            bounces.setdefault(s[1], []).append(read_float_wav(s[3])[0])

    check(sorted(bounces) == ["bypass-parameter", "host-bypass", "processed"], f"{fmt}: bounces {sorted(bounces)}")
    compare(fmt, "the bounce with the host's Bypass parameter on", bounces["bypass-parameter"], take)
    compare(fmt, "the bounce with the plug-in disabled in the host", bounces["host-bypass"], take)
    state = [s for s in said if s[0] == "host-bypass-state"]
    check(state and state[0][1] == "false", f"{fmt}: the host's enable switch reads {state}")
    if fmt == "lv2":
        # The host's enable switch is its own: the plug-in's Bypass parameter stays off.
        check(float(state[0][2]) == 0.0, f"lv2: disabling the plug-in in the host set its Bypass to {state[0][2]}")

    # The processed bounce is what our own host renders with the same settings.
    check_sounds_like_render(options, ardour, fmt, take, bounces["processed"], PROCESSED, "the processed bounce")

    before = shown[1]
    for name, text in RESTORED.items():
        check(step_of(before[name], name) == PARAMETERS[name].index(text),
              f"{fmt}: before saving, {name} reads {before[name][0]}, expected {text}")

    reloaded = reload(ardour, length)
    after = listings(reloaded)
    check(len(after) == 1, f"{fmt}: the reload listed {len(after)} sets of controls")

    # The restored settings are what the plug-in plays: the host wrote no stale value back.
    reloaded_bounce = [read_float_wav(s[3])[0] for s in reloaded if s[0] == "bounce"]
    check(len(reloaded_bounce) == 2, f"{fmt}: the bounce after reloading has {len(reloaded_bounce)} channels")
    check_sounds_like_render(options, ardour, fmt, take, reloaded_bounce, RESTORED, "the bounce after reloading")

    # Each parameter is one control (an LV2 parameter is a control port, not also a property).
    twice = sorted({s[1] for s in said + reloaded if s[0] == "twice"})
    check(not twice, f"{fmt}: Ardour shows these controls twice: {twice}")

    for name, text in RESTORED.items():
        check(step_of(after[0][name], name) == PARAMETERS[name].index(text),
              f"{fmt}: after reloading, Ardour reads {name} = {after[0][name][0]}, expected {text}")


def check_sounds_like_render(options, ardour, fmt, take, bounce, settings, what):
    """The bounce equals what pellar-render makes of the take with the same settings, once
    the switches' 10 ms fades are over (Ardour runs no plug-in while its transport stands and
    the export is offline, so switches set before make their fades in the first bounce)."""
    work = ardour.home
    stereo = work / "take.wav"
    if not stereo.exists():
        write_stereo_float_wav(stereo, take)
    rendered_path = work / f"rendered-{len(list(work.glob('rendered-*.wav')))}.wav"
    arguments = [a for name, text in settings.items() for a in ("--set", f"{name}={text}")]
    render = subprocess.run([options.render, "--plugin", options.lv2 if fmt == "lv2" else options.vst3, "--float",
                             *arguments, str(stereo), str(rendered_path)],
                            env=ardour.env, capture_output=True, text=True, timeout=300)
    check(render.returncode == 0, f"pellar-render failed: {render.stderr}")
    rendered = read_float_wav(rendered_path)
    settled = RATE // 100
    for channel in range(2):
        change = max(abs(a - b) for a, b in zip(bounce[channel], take[channel]))
        difference = max(abs(a - b) for a, b in zip(bounce[channel][settled:], rendered[channel][settled:]))
        check(change > 0.01, f"{fmt}: {what} is the take itself (largest change {change})")
        check(difference < 1e-4, f"{fmt}: {what} differs from pellar-render's by up to {difference}")


def write_stereo_float_wav(path, channels):
    interleaved = array.array("f", (channels[c][i] for i in range(len(channels[0])) for c in range(2)))
    data = interleaved.tobytes()
    fmt = struct.pack("<HHIIHH", 3, 2, RATE, RATE * 8, 8, 32)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    pathlib.Path(path).write_bytes(b"RIFF" + struct.pack("<I", len(body)) + body)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--render", required=True)
    parser.add_argument("--vst3", required=True)
    parser.add_argument("--lv2", required=True)
    parser.add_argument("--lv2-uri", required=True)
    parser.add_argument("format", choices=["lv2", "vst3"])
    options = parser.parse_args()

    missing = [tool for tool in ("ardour7-lua",) if shutil.which(tool) is None]
    if options.format == "vst3" and not VST3_SCANNER.exists():
        missing.append(str(VST3_SCANNER))
    if missing:
        print(f"skipped ardour:{options.format}: {', '.join(missing)} not installed (Debian package ardour)")
        return SKIPPED

    with tempfile.TemporaryDirectory(prefix="pellar-ardour-test-") as home:
        try:
            run_case(options, home, options.format)
        except Failure as failure:
            print(f"FAIL ardour:{options.format}: {failure}")
            return 1

    print(f"ok ardour:{options.format}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
