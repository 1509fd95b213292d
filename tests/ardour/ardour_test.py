#!/usr/bin/env python3
"""Merrow in Ardour, headless: what Ardour shows, plays, automates and recalls.

For each plug-in format (LV2, VST3) the test drives ardour7-lua (Dummy backend,
48 kHz) through four steps, each a fresh Ardour process on the same session:

  create  new session, a stereo track, pink noise recorded from the Dummy
          backend, Merrow as the track's first plug-in; report the controls and
          the latency; save; export the track with Merrow inactive (the input);
  set     set parameters through Ardour's controls; save; export;
  auto    an automation lane on a gain, switching at a known time; report
          the control after the switch; export;
  reload  reload the saved session; report the controls; export;
  link    on the saved session (LINK on): MODE L/R and the first deck's
          output trim changed through Ardour's controls; export (not saved);
  preset  on the saved session: list Ardour's presets for the plug-in, load
          one of the factory presets as its preset menu does, report the
          controls; export with output AUTO switched off (not saved).

and checks: the controls' defaults, values and types at load (the LV2's
parameters are control ports, whose values Ardour reads from the plug-in's
manifest and its own session); the export of "set" against merrow-render's
offline render of the same input with the same settings (sample-identical);
the automation heard from the right block on, and the control following the
lane; Ardour's latency against the plug-in's; after reload, the controls and
a bit-identical export; with LINK on, the first deck's change heard on both
channels; every factory preset in Ardour's preset list, the loaded one
setting every control to its values and sounding as merrow-render's
--preset does, sample for sample.

Ardour 7.3 itself aborts now and then during or right after an export, in
sessions without any plug-in too (glibc: "double free or corruption",
"free(): invalid next size", ...; or a segmentation fault soon after). A step
whose process crashes so is run again when it died before its export
finished (at most five times: a crash of ours would repeat), and kept when
the export was complete, whose audio is then checked like any other; every
crash is counted and reported with glibc's message. Death by another signal,
a Lua error, a failed export or a wrong result is a failure, never retried.

Ardour's config and cache live in a temporary folder (HOME, XDG_CONFIG_HOME,
XDG_CACHE_HOME), and its plug-in paths list only the bundles under test.

Usage: ardour_test.py --lv2 BUNDLE --vst3 BUNDLE --render MERROW_RENDER
                      [--formats lv2,vst3] [--keep DIR]
Exit status: 0 passed, 1 failed, 77 skipped (no ardour7-lua).
"""
import argparse
import array
import math
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

HERE = pathlib.Path(__file__).resolve().parent
RATE = 48000
BLOCK = 512
INPUT_LENGTH = 4 * RATE         # the input exported: inside the recorded region
RECORD_LENGTH = INPUT_LENGTH + RATE
COMPARE_LENGTH = 3 * RATE        # the exports compared with renders
AUTO_AT = 3 * RATE // 2          # where the automation lane switches
AUTO_RAMP = BLOCK // 4          # the lane rises over these samples before it
AUTO_TARGET = "lMid1Gain"     # a band the settings leave switched on
STEP_ATTEMPTS = 5
# Ardour 7.3 corrupts its heap now and then in and after exports; glibc then
# aborts with one of these messages, or the process faults a little later.
# Printed with each crash. Deaths by other signals fail.
CRASH_SIGNALS = {6: "abort", 11: "segmentation fault"}
HEAP_ABORT = re.compile(r"double free or corruption[^\n]*|free\(\): [^\n]*|corrupted [^\n]*|malloc\(\): [^\n]*|munmap_chunk\(\): [^\n]*")
STEP_TIMEOUT = 300

# The "link" step's changes on top of SETTINGS: L/R, so that each deck plays
# one channel, and the first deck's trim (LINK is on by default).
LINK_TRIM = "-6"
LINK_SETTINGS = [("mode", "L/R"), ("lTrim", LINK_TRIM)]

# The settings made through Ardour's controls, in merrow-render's words.
# Output AUTO is off: it follows a gain change slowly, which would hide the
# automation check's comparison with a render made at the new gain.
SETTINGS = [("lLowGain", "+6"), ("lMid2Gain", "-4"), ("lMid1Oct", "5"),
            ("lHighOn", "off"), ("mode", "M/S"), ("tuneKey", "D"), ("auto_output", "off")]

# The factory preset the "preset" step loads (a name with a space, and one
# that moves several bands of both decks). Its export is made with output AUTO
# off, for the reason above.
PRESET_NAME = "Gentle Smile"
PRESET_SETS = [("auto_output", "off")]

PRESET_ID = "7a3e9c21-0f4b-4d58-b6e2-93c1a5d8f702"
FORMAT_ID = "5d1b2f4e-8c3a-4f7e-9a61-2b0c7d9e4a11"
EXPORT_FORMAT = f"""<?xml version="1.0" encoding="UTF-8"?>
<ExportFormatSpecification name="Merrow test float WAV" id="{FORMAT_ID}" with-cue="false" with-toc="false" with-mp4chaps="false" command="" analyse="false" soundcloud-upload="false">
  <Encoding id="F_WAV" type="T_Sndfile" extension="wav" name="WAV" has-sample-format="true" channel-limit="256"/>
  <SampleRate rate="1"/>
  <SRCQuality quality="SRC_SincBest"/>
  <EncodingOptions>
    <Option name="sample-format" value="SF_Float"/>
    <Option name="dithering" value="D_None"/>
    <Option name="tag-metadata" value="false"/>
    <Option name="tag-support" value="false"/>
    <Option name="broadcast-info" value="false"/>
  </EncodingOptions>
  <Processing>
    <Normalize enabled="false" loudness="no" dbfs="0" lufs="-23" dbtp="-1"/>
    <Silence>
      <Start><Trim enabled="false"/><Add enabled="false"><Duration format="Timecode" hours="0" minutes="0" seconds="0" frames="0"/></Add></Start>
      <End><Trim enabled="false"/><Add enabled="false"><Duration format="Timecode" hours="0" minutes="0" seconds="0" frames="0"/></Add></End>
    </Silence>
  </Processing>
</ExportFormatSpecification>
"""
EXPORT_PRESET = f"""<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="{PRESET_ID}" name="Merrow test">
  <ExportFormat id="{FORMAT_ID}"/>
  <ExportFilename>
    <Folder relative="1" path="export"/>
    <Field name="label" enabled="0"/>
    <Field name="session" enabled="0"/>
    <Field name="snapshot" enabled="0"/>
    <Field name="timespan" enabled="1"/>
    <Field name="revision" enabled="0"/>
    <Field name="time" enabled="0" value="T_None"/>
    <Field name="date" enabled="0" value="D_None"/>
  </ExportFilename>
</ExportPreset>
"""


class Failure(Exception):
    pass


# ---------------------------------------------------------------------------
# Audio files

def read_float_wav(path: pathlib.Path):
    """Returns (rate, channels as arrays of float) of a 32-bit float WAV."""
    data = path.read_bytes()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise Failure(f"{path.name}: not a WAV file")
    pos, fmt, frames = 12, None, None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], int.from_bytes(data[pos + 4:pos + 8], "little")
        body = data[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            tag = int.from_bytes(body[0:2], "little")
            channels = int.from_bytes(body[2:4], "little")
            rate = int.from_bytes(body[4:8], "little")
            bits = int.from_bytes(body[14:16], "little")
            if tag == 0xFFFE:
                tag = int.from_bytes(body[24:26], "little")
            fmt = (tag, channels, rate, bits)
        elif cid == b"data":
            frames = body
        pos += 8 + size + (size & 1)
    if fmt is None or frames is None:
        raise Failure(f"{path.name}: incomplete WAV file")
    tag, channels, rate, bits = fmt
    if tag != 3 or bits != 32:
        raise Failure(f"{path.name}: not 32-bit float")
    samples = array.array("f")
    samples.frombytes(frames[: len(frames) // 4 * 4])
    if sys.byteorder != "little":
        samples.byteswap()
    return rate, [samples[c::channels] for c in range(channels)]


def wav_is_complete(path: pathlib.Path, length: int) -> bool:
    try:
        _, chans = read_float_wav(path)
    except (OSError, Failure):
        return False
    return len(chans) == 2 and len(chans[0]) == length


def level_db(x, start: int, end: int) -> float:
    """RMS level of x over [start, end), in dB."""
    energy = sum(v * v for v in x[start:end]) / max(1, end - start)
    return 10.0 * math.log10(energy) if energy > 0 else -math.inf


def first_difference(a, b, n: int, tolerance: float = 0.0):
    for c in range(2):
        x, y = a[c], b[c]
        for i in range(n):
            if abs(x[i] - y[i]) > tolerance:
                yield i
                break


def residual_db(a, b, start: int, end: int) -> float:
    """Level of a - b relative to b over [start, end), in dB."""
    err = ref = 0.0
    for c in range(2):
        for i in range(start, end):
            d = a[c][i] - b[c][i]
            err += d * d
            ref += b[c][i] * b[c][i]
    if err == 0.0:
        return -math.inf
    return 10.0 * math.log10(err / ref)


# ---------------------------------------------------------------------------
# The parameter set, as merrow-render and the LV2 manifest describe it

class Parameter:
    def __init__(self, pid, default_text, values_text):
        self.id = pid
        self.label = None
        self.default_text = default_text
        self.values_text = values_text
        self.choices = []
        if values_text == "on or off":
            self.kind, self.lo, self.hi = "bool", 0, 1
        elif values_text.startswith("one of "):
            self.kind = "choice"
            self.choices = [c.strip() for c in values_text[len("one of "):].split(",")]
            self.lo, self.hi = 0, len(self.choices) - 1
        elif values_text.startswith("a whole number from "):
            m = re.match(r"a whole number from (-?\d+) to (-?\d+)", values_text)
            self.kind, self.lo, self.hi = "int", int(m.group(1)), int(m.group(2))
        elif values_text.endswith("dB"):
            self.kind, self.lo, self.hi = "float", -12.0, 12.0
        elif "or off" in values_text:
            self.kind = "hpf" if values_text.startswith("12 ") else "lpf"
            self.lo = self.hi = None   # taken from the manifest
        else:
            self.kind = "other"

    @property
    def steps(self):
        return int(self.hi - self.lo + 1) if self.kind in ("bool", "choice", "int") else 0

    def plain(self, text: str) -> float:
        t = text.strip()
        if self.kind == "bool":
            return 1.0 if t.lower() == "on" else 0.0
        if self.kind == "choice":
            return float(self.choices.index(t))
        if self.kind in ("hpf", "lpf") and t.lower() == "off":
            return self.lo if self.kind == "hpf" else self.hi
        return float(t)

    def normalised(self, plain: float) -> float:
        if self.kind == "hpf" and plain == self.lo:
            return 0.0
        if self.kind == "lpf" and plain == self.hi:
            return 1.0
        return (plain - self.lo) / (self.hi - self.lo)


def lv2_ports(lv2_bundle: pathlib.Path):
    """The control ports of the LV2 manifest: symbol -> (name, minimum, maximum)."""
    ttl = (lv2_bundle / "dsp.ttl").read_text()
    ports = {}
    for body in re.findall(r"\[\n((?:\t\t.*\n)+)\t\]", ttl):
        if "lv2:ControlPort" not in body or "lv2:InputPort" not in body:
            continue
        symbol = re.search(r'lv2:symbol "([^"]*)"', body)
        name = re.search(r'lv2:name "([^"]*)"', body)
        lo = re.search(r"lv2:minimum (\S+) ;", body)
        hi = re.search(r"lv2:maximum (\S+) ;", body)
        if symbol and name and lo and hi:
            ports[symbol.group(1)] = (name.group(1), float(lo.group(1)), float(hi.group(1)))
    return ports


def parameter_table(render: str, lv2_bundle: pathlib.Path):
    out = subprocess.run([render, "--list-parameters"], check=True, capture_output=True,
                         text=True, env=dict(os.environ, LC_ALL="C")).stdout
    params = {}
    for line in out.splitlines()[1:]:
        m = re.match(r"(\S+)\s+(\S+)\s+(\S+)\s+(.*)$", line)
        if m:
            # The tool describes the ASSIST trigger by its use; it is a switch.
            values = "on or off" if m.group(1) == "assist_run" else m.group(4).strip()
            params[m.group(1)] = Parameter(m.group(1), m.group(3), values)
    for symbol, (name, lo, hi) in lv2_ports(lv2_bundle).items():
        p = params.get(symbol)
        if p is None:
            continue
        p.label = name
        if p.kind in ("hpf", "lpf"):
            p.lo, p.hi = lo, hi
    missing = [p.id for p in params.values() if p.label is None or p.kind == "other"]
    if missing:
        raise Failure(f"parameters not understood: {', '.join(missing)}")
    return params


# ---------------------------------------------------------------------------
# Running Ardour

class Ardour:
    def __init__(self, root: pathlib.Path, fmt: str, bundle: pathlib.Path):
        self.root = root
        self.fmt = fmt
        self.crashes = 0
        home = root / "home"
        (home / "config" / "ardour7" / "export").mkdir(parents=True, exist_ok=True)
        (home / "cache").mkdir(parents=True, exist_ok=True)
        (home / "config" / "ardour7" / "export" / "merrow-test.format").write_text(EXPORT_FORMAT)
        (home / "config" / "ardour7" / "export" / "merrow-test.preset").write_text(EXPORT_PRESET)
        plugins = root / "plugins"
        plugins.mkdir(exist_ok=True)
        (plugins / bundle.name).symlink_to(bundle.resolve())
        self.env = dict(os.environ, HOME=str(home), XDG_CONFIG_HOME=str(home / "config"),
                        XDG_CACHE_HOME=str(home / "cache"), LC_ALL="C", LIBC_FATAL_STDERR_="1",
                        LV2_PATH=str(plugins) if fmt == "LV2" else str(root / "none"),
                        VST3_PATH=str(plugins) if fmt == "VST3" else str(root / "none"))
        # The plug-ins open an X display when they load. Without one of its
        # own, the framework falls back to ":0.0" (whatever server runs there);
        # give each Ardour process a private one when possible, and otherwise
        # a name that no server answers to.
        self.env["DISPLAY"] = "merrow-no-display:0"
        if fmt == "VST3":
            # Headless Ardour reads VST3 plug-ins from its scan cache only:
            # fill it with Ardour's own scanner, in the same private folders.
            scanner = next((p for p in ("/usr/lib/ardour7/ardour-vst3-scanner",
                                        "/usr/lib/x86_64-linux-gnu/ardour7/ardour-vst3-scanner")
                            if os.path.exists(p)), None)
            if scanner is None:
                raise Failure("Ardour's VST3 scanner is missing")
            env = dict(self.env, LD_LIBRARY_PATH=os.path.dirname(scanner))
            scan = subprocess.run(display() + [scanner, "-f", "-q", str(plugins / bundle.name)], env=env,
                                  capture_output=True, text=True, timeout=STEP_TIMEOUT)
            if scan.returncode != 0:
                raise Failure(f"Ardour's VST3 scanner failed: {scan.stdout}{scan.stderr}")
        self.session = root / "session"
        self.exports = root / "export"
        self.log = root / "ardour.log"

    def step(self, name: str, cfg: dict, export_name: str, export_length: int):
        cfg = dict(cfg, step=name, dir=str(self.session), name="merrow", ptype=self.fmt,
                   block=BLOCK, record_samples=RECORD_LENGTH,
                   export={"name": export_name, "folder": str(self.exports),
                           "preset": PRESET_ID, "length": export_length})
        script = self.root / f"{name}.lua"
        script.write_text("CFG = " + lua(cfg) + "\n" + (HERE / "merrow_session.lua").read_text())
        wav = self.exports / f"{export_name}.wav"
        for attempt in range(1, STEP_ATTEMPTS + 1):
            if name == "create" and self.session.exists():
                shutil.rmtree(self.session)
            wav.unlink(missing_ok=True)
            try:
                proc = subprocess.run(display() + ["ardour7-lua", str(script)], env=self.env, cwd=self.root,
                                      capture_output=True, text=True, errors="replace",
                                      timeout=STEP_TIMEOUT)
            except subprocess.TimeoutExpired:
                raise Failure(f"{self.fmt} {name}: Ardour did not finish within {STEP_TIMEOUT} s")
            with self.log.open("a") as log:
                log.write(f"==== {name} attempt {attempt} (exit {proc.returncode})\n{proc.stdout}\n{proc.stderr}\n")
            lines = [l.split("\t")[1:] for l in proc.stdout.splitlines() if l.startswith("MERROW\t")]
            exported = any(l[:3] == ["export-done", export_name, "1"] for l in lines)
            if any(l[:3] == ["export-done", export_name, "0"] for l in lines):
                raise Failure(f"{self.fmt} {name}: Ardour's export failed (see {self.log})")
            lua_error = re.search(r"^Error: .*$", proc.stdout + proc.stderr, re.M)
            if lua_error and not exported:
                raise Failure(f"{self.fmt} {name}: {lua_error.group(0)}")
            died = proc.returncode < 0 or proc.returncode >= 128
            signal = -proc.returncode if proc.returncode < 0 else proc.returncode - 128
            if died and signal not in CRASH_SIGNALS:
                raise Failure(f"{self.fmt} {name}: Ardour died of signal {signal}; see {self.log}")
            if died:
                self.crashes += 1
                why = HEAP_ABORT.search(proc.stderr + proc.stdout)
                print(f"  [{self.fmt} {name}: Ardour crashed ({CRASH_SIGNALS[signal]}"
                      f"{', ' + why.group(0) if why else ''}), "
                      f"{'export complete, kept' if exported else 'before its export; again'}]")
            if exported and wav_is_complete(wav, export_length):
                return lines
            if exported:
                raise Failure(f"{self.fmt} {name}: the export {wav.name} is incomplete")
            if not died:
                raise Failure(f"{self.fmt} {name}: Ardour stopped without exporting (exit "
                              f"{proc.returncode}; see {self.log})")
        raise Failure(f"{self.fmt} {name}: Ardour crashed {STEP_ATTEMPTS} times before exporting")


def display():
    xvfb = shutil.which("xvfb-run")
    return [xvfb, "-a", "-s", "-screen 0 640x480x24"] if xvfb else []


def lua(value) -> str:
    if isinstance(value, dict):
        return "{ " + ", ".join(f"{k} = {lua(v)}" for k, v in value.items()) + " }"
    if isinstance(value, (list, tuple)):
        return "{ " + ", ".join(lua(v) for v in value) + " }"
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, (int, float)):
        return repr(value)
    return '"' + str(value).replace("\\", "\\\\").replace('"', '\\"') + '"'


def controls(lines):
    result = {}
    for l in lines:
        if l[0] == "control":
            label, kind, value, normal, lower, upper, toggled, integer, enum, steps = l[1:11]
            result[label] = dict(kind=kind, value=float(value), normal=float(normal), lower=float(lower),
                                 upper=float(upper), toggled=toggled == "1", integer=integer == "1",
                                 enumeration=enum == "1", rangesteps=int(float(steps)))
    return result


def latency(lines):
    for l in lines:
        if l[0] == "latency":
            return int(l[1])
    raise Failure("no latency reported")


# ---------------------------------------------------------------------------

class Report:
    def __init__(self):
        self.failures = []
        self.notes = []

    def check(self, ok: bool, what: str):
        print(f"  {'ok  ' if ok else 'FAIL'} {what}")
        if not ok:
            self.failures.append(what)
        return ok


def render(args, inp: pathlib.Path, out: pathlib.Path, sets, live=False, preset=None):
    cmd = [args.render, str(inp), str(out), "--bits", "32f", "--block", str(BLOCK),
           "--plugin", str(args.vst3)]
    if preset is not None:
        cmd += ["--preset", preset]
    for pid, text in sets:
        cmd += ["--set", f"{pid}={text}"]
    if live:
        cmd.append("--live")
    proc = subprocess.run(cmd, capture_output=True, text=True, env=dict(os.environ, LC_ALL="C"))
    if proc.returncode != 0:
        raise Failure(f"merrow-render failed: {proc.stderr.strip()}")
    m = re.search(r"latency (\d+) samples", proc.stderr)
    return int(m.group(1)) if m else None


def factory_presets(render_tool: str):
    """The names merrow-render --list-presets shows."""
    out = subprocess.run([render_tool, "--list-presets"], check=True, capture_output=True,
                         text=True, env=dict(os.environ, LC_ALL="C")).stdout
    return [re.split(r"\s{2,}", l.strip())[0] for l in out.splitlines() if l.strip()]


def preset_values(render_tool: str, name: str, folder: pathlib.Path):
    """Every parameter of a factory preset in its own units: id -> value, read
    from the state merrow-render saves (the framework's binary form: a magic
    number, the length, then the XML)."""
    state = folder / "preset.state"
    subprocess.run([render_tool, "--preset", name, "--save-state", str(state)], check=True,
                   capture_output=True, env=dict(os.environ, LC_ALL="C"))
    data = state.read_bytes()
    size = int.from_bytes(data[4:8], "little")
    xml = ET.fromstring(data[8:8 + size].rstrip(b"\0"))
    return {e.get("id"): float(e.get("value")) for e in xml.iter("PARAM")}


def ardour_version() -> tuple:
    out = subprocess.run(["ardour7-lua", "--version"], capture_output=True, text=True).stdout
    m = re.search(r"(\d+)\.(\d+)", out)
    return (int(m.group(1)), int(m.group(2))) if m else (0, 0)


def run_format(args, fmt: str, params, root: pathlib.Path, report: Report, version):
    bundle = args.lv2 if fmt == "LV2" else args.vst3
    ardour = Ardour(root, fmt, bundle)
    lv2 = fmt == "LV2"
    by_label = {p.label: p for p in params.values()}

    def host_value(p, plain):
        return plain if lv2 else p.normalised(plain)

    def check_types(ctl, what):
        bad = []
        for p in params.values():
            c = ctl.get(p.label)
            if c is None:
                bad.append(f"{p.id}: no control")
                continue
            if lv2:
                ok = (c["kind"] == "port"
                      and c["toggled"] == (p.kind == "bool")
                      and c["integer"] == (p.kind in ("int", "choice"))
                      and c["enumeration"] == (p.kind in ("int", "choice"))
                      and abs(c["lower"] - p.lo) < 1e-3 and abs(c["upper"] - p.hi) < 1e-3)
            else:
                # Ardour shows a VST3 parameter of two steps as a switch,
                # one of more steps as a stepped control.
                ok = (c["toggled"] == (p.steps == 2)
                      and (c["rangesteps"] == p.steps if p.steps > 2 else c["rangesteps"] <= 1))
            if not ok:
                bad.append(f"{p.id} ({p.kind}): {c}")
        report.check(not bad, f"{fmt} {what}: every control's range and type" + (": " + "; ".join(bad) if bad else ""))

    def check_values(ctl, expected, what, against_plugin=True):
        wrong_default, wrong_value = [], []
        for p in params.values():
            c = ctl[p.label]
            want = host_value(p, expected.get(p.id, p.plain(p.default_text)))
            if abs(c["normal"] - host_value(p, p.plain(p.default_text))) > 1e-4:
                wrong_default.append(f"{p.id} {c['normal']:g} (want {host_value(p, p.plain(p.default_text)):g})")
            if abs(c["value"] - want) > 1e-4:
                wrong_value.append(f"{p.id} {c['value']:g} (want {want:g})")
        report.check(not wrong_default, f"{fmt} {what}: every control's default"
                     + (": " + ", ".join(wrong_default) if wrong_default else ""))
        report.check(not wrong_value, f"{fmt} {what}: every control's value"
                     + (": " + ", ".join(wrong_value) if wrong_value else ""))

    print(f"{fmt}:")
    t0 = time.monotonic()

    lines = ardour.step("create", {"plugin": "urn:fenworth:merrow" if lv2 else "Merrow"}, "input", INPUT_LENGTH)
    regions = [int(l[2]) for l in lines if l[0] == "region"]
    if not regions or regions[0] < INPUT_LENGTH:
        raise Failure(f"{fmt} create: the recording is {regions} samples long, {INPUT_LENGTH} needed")
    ctl = controls(lines)
    report.check(len([l for l in ctl if l in by_label]) == len(params),
                 f"{fmt} at load: Ardour shows all {len(params)} parameters ({len(ctl)} controls)")
    check_types(ctl, "at load")
    check_values(ctl, {}, "at load")
    rest_latency = latency(lines)

    sets = {pid: params[pid].plain(text) for pid, text in SETTINGS}
    lines = ardour.step("set", {"sets": [{"label": params[pid].label, "value": host_value(params[pid], v)}
                                         for pid, v in sets.items()]}, "set", COMPARE_LENGTH)
    ctl = controls(lines)
    wrong = [f"{pid} {ctl[params[pid].label]['value']:g}" for pid, v in sets.items()
             if abs(ctl[params[pid].label]["value"] - host_value(params[pid], v)) > 1e-4]
    report.check(not wrong, f"{fmt} set: the controls hold what was set" + (": " + ", ".join(wrong) if wrong else ""))

    target = params[AUTO_TARGET]
    lines = ardour.step("auto", {"auto": {"label": target.label, "at": AUTO_AT, "ramp": AUTO_RAMP,
                                          "before": host_value(target, 0.0),
                                          "after": host_value(target, 12.0),
                                          "look": AUTO_AT + RATE // 2}}, "auto", COMPARE_LENGTH)
    moved = [float(l[2]) for l in lines if l[0] == "auto-control"]
    report.check(len(moved) == 1 and abs(moved[0] - host_value(target, 12.0)) < 1e-4,
                 f"{fmt} auto: the control follows the lane ({moved} after the switch, "
                 f"want {host_value(target, 12.0):g})")

    lines = ardour.step("reload", {}, "reload", COMPARE_LENGTH)
    ctl = controls(lines)
    check_types(ctl, "after reload")
    check_values(ctl, sets, "after reload")

    ardour.step("link", {"sets": [{"label": params[pid].label, "value": host_value(params[pid], params[pid].plain(text))}
                                  for pid, text in LINK_SETTINGS]}, "link", COMPARE_LENGTH)
    elapsed = time.monotonic() - t0

    # The references: merrow-render on Ardour's own input.
    inp = ardour.exports / "input.wav"
    ref_set = root / "render-set.wav"
    ref_auto = root / "render-auto.wav"
    render(args, inp, ref_set, SETTINGS)
    render(args, inp, ref_auto, SETTINGS + [(AUTO_TARGET, "+12")])
    live_latency = render(args, inp, root / "render-live.wav", [], live=True)

    _, a_set = read_float_wav(ardour.exports / "set.wav")
    _, a_auto = read_float_wav(ardour.exports / "auto.wav")
    _, a_reload = read_float_wav(ardour.exports / "reload.wav")
    _, r_set = read_float_wav(ref_set)
    _, r_auto = read_float_wav(ref_auto)
    _, a_in = read_float_wav(inp)

    diffs = list(first_difference(a_set, r_set, COMPARE_LENGTH))
    report.check(not diffs, f"{fmt} set: the export equals merrow-render's offline render, sample for sample"
                 + (f" (first difference at sample {min(diffs)})" if diffs else ""))
    diffs = list(first_difference(a_set, a_in, COMPARE_LENGTH))
    report.check(bool(diffs), f"{fmt} set: the plug-in changed the sound")

    diffs = list(first_difference(a_auto, a_set, COMPARE_LENGTH, 1e-7))
    first = min(diffs) if diffs else None
    report.check(first is not None and AUTO_AT - AUTO_RAMP - BLOCK <= first <= AUTO_AT + BLOCK,
                 f"{fmt} auto: the automation is heard from sample {first} "
                 f"(lane rises from {AUTO_AT - AUTO_RAMP} to {AUTO_AT}; one block either side allowed)")
    tail = residual_db(a_auto, r_auto, AUTO_AT + RATE // 2, COMPARE_LENGTH)
    report.check(tail < -80.0, f"{fmt} auto: after the switch the export follows the +12 dB render "
                 f"(residual {tail:.1f} dB)")

    report.check(rest_latency == live_latency,
                 f"{fmt} latency: Ardour reports {rest_latency} samples, the plug-in {live_latency}")

    diffs = list(first_difference(a_reload, a_set, COMPARE_LENGTH))
    report.check(not diffs, f"{fmt} reload: the export equals the one before saving, bit for bit"
                 + (f" (first difference at sample {min(diffs)})" if diffs else ""))

    # LINK on: the first deck's trim, changed by the host, is heard on the
    # second channel too (in L/R the second deck plays the right channel).
    ref_lr = root / "render-lr.wav"
    ref_link = root / "render-link.wav"
    lr = [(pid, text) for pid, text in SETTINGS if pid != "mode"] + [("mode", "L/R")]
    render(args, inp, ref_lr, lr)
    render(args, inp, ref_link, lr + [("lTrim", LINK_TRIM)])
    _, a_link = read_float_wav(ardour.exports / "link.wav")
    _, r_lr = read_float_wav(ref_lr)
    _, r_link = read_float_wav(ref_link)
    diffs = list(first_difference(a_link, r_link, COMPARE_LENGTH))
    report.check(not diffs, f"{fmt} link: the export equals merrow-render's render with LINK on"
                 + (f" (first difference at sample {min(diffs)})" if diffs else ""))
    steady = (RATE // 2, COMPARE_LENGTH)
    drops = [level_db(a_link[c], *steady) - level_db(r_lr[c], *steady) for c in range(2)]
    report.check(all(abs(d - float(LINK_TRIM)) < 0.5 for d in drops),
                 f"{fmt} link: the first deck's trim of {LINK_TRIM} dB is heard on both channels "
                 f"({drops[0]:+.2f} dB, {drops[1]:+.2f} dB)")

    # The preset menu: every factory preset listed; the chosen one sets every
    # control (ASSIST's trigger aside) and sounds as merrow-render's.
    names = factory_presets(args.render)
    want = preset_values(args.render, PRESET_NAME, root)
    lines = ardour.step("preset", {"preset": PRESET_NAME, "names": names,
                                   "sets": [{"label": params[pid].label, "value": host_value(params[pid], params[pid].plain(text))}
                                            for pid, text in PRESET_SETS]}, "preset", COMPARE_LENGTH)
    listed = [l[1] for l in lines if l[0] == "preset-listed"]
    missing = [n for n in names if n not in listed]
    report.check(len(names) >= 8 and not missing,
                 f"{fmt} preset: Ardour lists the {len(names)} factory presets ({len(listed)} listed"
                 + (f"; missing: {', '.join(missing)}" if missing else "") + ")")
    report.check(any(l[:3] == ["preset-load", PRESET_NAME, "1"] for l in lines),
                 f"{fmt} preset: Ardour loads \"{PRESET_NAME}\"")
    ctl = controls(lines)
    wrong = [f"{p.id} {ctl[p.label]['value']:g} (want {host_value(p, want[p.id]):g})"
             for p in params.values() if p.id != "assist_run" and p.id in want
             and abs(ctl[p.label]["value"] - host_value(p, want[p.id])) > 1e-4]
    report.check(bool(want) and not wrong, f"{fmt} preset: every control holds \"{PRESET_NAME}\"'s value"
                 + (": " + ", ".join(wrong) if wrong else ""))
    ref_preset = root / "render-preset.wav"
    render(args, inp, ref_preset, PRESET_SETS, preset=PRESET_NAME)
    _, a_preset = read_float_wav(ardour.exports / "preset.wav")
    _, r_preset = read_float_wav(ref_preset)
    diffs = list(first_difference(a_preset, r_preset, COMPARE_LENGTH))
    report.check(not diffs, f"{fmt} preset: the export equals merrow-render --preset \"{PRESET_NAME}\", sample for sample"
                 + (f" (first difference at sample {min(diffs)})" if diffs else ""))

    print(f"  {fmt}: Ardour steps took {elapsed:.1f} s; Ardour crashed {ardour.crashes} time(s)")
    report.notes.append(f"{fmt}: Ardour crashed {ardour.crashes} time(s)")
    return ardour.crashes


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--lv2", type=pathlib.Path, required=True)
    ap.add_argument("--vst3", type=pathlib.Path, required=True)
    ap.add_argument("--render", required=True)
    ap.add_argument("--formats", default="lv2,vst3")
    ap.add_argument("--keep", type=pathlib.Path)
    args = ap.parse_args()

    if shutil.which("ardour7-lua") is None:
        print("ardour7-lua is not installed: skipped")
        return 77
    version = ardour_version()
    print(f"Ardour {version[0]}.{version[1]}")

    started = time.monotonic()
    report = Report()
    params = parameter_table(args.render, args.lv2)
    work = pathlib.Path(tempfile.mkdtemp(prefix="merrow-ardour-"))
    crashes = 0
    try:
        for fmt in [f.strip().upper() for f in args.formats.split(",") if f.strip()]:
            root = work / fmt.lower()
            root.mkdir()
            try:
                crashes += run_format(args, fmt, params, root, report, version)
            except Failure as e:
                report.check(False, str(e))
    finally:
        if args.keep:
            if args.keep.exists():
                shutil.rmtree(args.keep)
            shutil.copytree(work, args.keep, symlinks=True)
        if report.failures:
            print(f"sessions, exports and Ardour's output kept in {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)

    print(f"Ardour crashed {crashes} time(s) in all; the test took {time.monotonic() - started:.0f} s")
    if report.failures:
        print(f"FAILED: {len(report.failures)} check(s)")
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
