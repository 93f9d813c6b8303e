"""Routing switches that bring plug-ins, on a running hub through `ctl`, heard
by an outside receiver of the hub's RTP stream: the new routing's effect is
loaded before the bar it was asked for and heard from that bar on, a plug-in
that fails to load passes dry with why and the switch lands all the same, and
switches replaced or called off while their loads are out leave the running
effect playing as it was. The same with the installed zam-plugins, read
sample by sample: the new effect takes over in the block the bar line falls
in, and a switch called off once armed, or replaced by another, leaves the
running instance playing as it was. And a plug-in that comes or goes at any
point of the path (bypassed, unloaded, brought or taken away by a switch)
crossfades there, read sample by sample: the sound never steps."""

import math
import os
import re
import struct
import socket
import threading
import time
import unittest
from pathlib import Path

import zelmor_e2e as e2e
from test_audio_send import Rtp
from test_mix_edits import write_tone

FIXTURES = Path(os.environ.get("ZELMOR_PLUGIN_FIXTURES", "/nonexistent"))
ZAM = Path("/usr/lib/clap")
BPM = 120.0
RATE = 48000
BAR_MS = 2000  # a bar at 120 BPM, and the clip's loop
BLOCK = 256  # the hub's audio block (`[audio] packet_frames`)


class Stream:
    """Every packet of the hub's RTP stream, as (arrival on this clock, peak)."""

    def __init__(self, case: unittest.TestCase) -> None:
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.packets: list[tuple[float, float]] = []
        self.frames: list[tuple[int, tuple[int, ...]]] = []
        self.lock = threading.Lock()
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()
        case.addCleanup(self.close)

    def run(self) -> None:
        while not self.stopped.is_set():
            try:
                data = self.sock.recv(65536)
            except OSError:
                continue
            packet = Rtp(data)
            peak = max((abs(s) for s in packet.samples), default=0) / 32768
            with self.lock:
                self.packets.append((time.monotonic(), peak))
                self.frames.append((packet.timestamp, packet.samples))

    def close(self) -> None:
        self.stopped.set()
        self.thread.join(2)
        self.sock.close()

    def since(self, t: float) -> list[tuple[float, float]]:
        with self.lock:
            return [p for p in self.packets if p[0] >= t]

    def milliseconds(self) -> list[float]:
        """The peak of every millisecond of the stream so far, each sample
        placed by its packet's RTP timestamp (stereo, 48 kHz)."""
        with self.lock:
            frames = list(self.frames)
        first = frames[0][0]
        peaks = [0.0] * ((((frames[-1][0] - first) & 0xFFFFFFFF) + BLOCK) // 48 + 1)
        for timestamp, samples in frames:
            at = (timestamp - first) & 0xFFFFFFFF
            for i in range(0, len(samples), 2):
                ms = (at + i // 2) // 48
                peaks[ms] = max(peaks[ms], abs(samples[i]) / 32768, abs(samples[i + 1]) / 32768)
        return peaks

    def arrival_at(self, ms: int) -> float:
        """When the packet holding millisecond `ms` of `milliseconds` came."""
        with self.lock:
            first = self.frames[0][0]
            for (at, _), (timestamp, _) in zip(self.packets, self.frames):
                if ((timestamp - first) & 0xFFFFFFFF) + BLOCK > ms * 48:
                    return at
        raise AssertionError(f"the stream has not reached {ms} ms yet")

    def until(self, accept, what: str, hub, packets: int = 20, timeout: float = 30, since: float = 0.0) -> float:
        """The arrival of the first of `packets` packets in a row, come at or
        after `since`, whose peak `accept` takes, once they have come."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self.lock:
                got = [p for p in self.packets if p[0] >= since]
            run = 0
            for i, (at, peak) in enumerate(got):
                run = run + 1 if accept(peak) else 0
                if run == packets:
                    return got[i - packets + 1][0]
            time.sleep(0.05)
        raise AssertionError(f"the stream never carried {what}\n--- hub\n{hub.stderr}")


FULL = lambda peak: 0.4 < peak < 0.6  # noqa: E731
HALF = lambda peak: 0.2 < peak < 0.3  # noqa: E731
EIGHTH = lambda peak: 0.1 < peak < 0.15  # noqa: E731
# Through an effect that halves the tone or more, its bar starts marked
# lower still: never dry, never silent.
THROUGH = lambda peak: 0.05 < peak < 0.3  # noqa: E731
# ZamEQ2's Master Gain (-12..12 dB): at -6.02 dB it halves the tone, at
# +3.52 dB it takes it to one and a half.
MASTER = 10
HALVED, RAISED = -6.0206, 3.5218


def write_marked_tone(path, seconds: float = 2.0) -> None:
    """A 1 kHz sine at 0.5 whose first 10 ms are at 0.3: where each bar of
    its loop begins can be seen in what the hub sends."""
    frames = bytearray()
    for n in range(int(seconds * RATE)):
        amplitude = 0.3 if n < RATE // 100 else 0.5
        v = int(round(amplitude * 32767 * math.sin(2 * math.pi * 1000 * n / RATE)))
        frames += struct.pack("<hh", v, v)
    e2e.write_wav(path, bytes(frames), RATE)


class SwitchCase(unittest.TestCase):
    """A hub whose one input is a tone looped on the bar, sent as RTP to the
    case's receiver, with routings of the case's own."""

    def make_home(self, write_clip) -> None:
        self.home = e2e.Home()
        self.addCleanup(self.home.cleanup)
        _, _, self.console = self.home.write_ports_config()
        config = self.home.config_dir
        clip = self.home.root / "tone.wav"
        write_clip(clip)
        (config / "inputs").mkdir(parents=True)
        (config / "inputs" / "default.toml").write_text(
            "format = 1\n[[input]]\nname = \"local\"\n[[input.channel]]\n"
            f"name = \"tone\"\nkind = \"audio\"\nsource = \"clip:{clip}\"\nbpm = 120.0\nbars = 1\n")
        self.stream = Stream(self)
        (config / "outputs").mkdir(parents=True)
        (config / "outputs" / "default.toml").write_text(
            "format = 1\n[[dest]]\nname = \"stream\"\nhost = \"127.0.0.1\"\n"
            f"rtp_port = {self.stream.port}\n")
        self.routings = self.home.music / "ovanti.audio" / "zelmor" / "routing"

    def start(self):
        hub = e2e.ConsoleHub.start(self, self.home, self.console)
        hub.ctl("link_set_playing", {"playing": True})
        return hub

    def routing(self, name: str, text: str) -> None:
        (self.routings / name).mkdir(parents=True, exist_ok=True)
        (self.routings / name / "routing.toml").write_text("format = 1\n" + text)

    def slot(self, name: str, path: Path, gain: float | None = None, extra: str = "", param: int = 1,
             at: str = 'mix = "main"') -> str:
        params = f"params = {{ {param} = {gain} }}\n" if gain is not None else ""
        return f"\n[[plugin]]\nname = \"{name}\"\n{at}\npath = \"{path}\"\n{params}{extra}"

    def effect_onset(self) -> tuple[list[float], int, list[int]]:
        """The stream's peaks by the millisecond, the onset of the effect
        that halves the marked tone (the millisecond after the last heard at
        the tone's full level: the effect fades in from there) and the bar
        starts heard dry before it (the marked starts dip below 0.4, through
        the effect below 0.2)."""
        ms = self.stream.milliseconds()
        onset = max(i for i, peak in enumerate(ms) if peak >= 0.48) + 1
        starts = [i for i in range(1, onset - 8) if ms[i] < 0.4 <= ms[i - 1]]
        self.assertTrue(starts, "no bar start heard dry")
        return ms, onset, starts

    def assert_onset_on(self, ms: list[float], onset: int, line: int, hub) -> None:
        """The effect came in from the start of the block the bar line at
        millisecond `line` falls in: never after the line, never a block
        before it. (The line shows a millisecond or two into the loop's
        crossfade, where the marked start dips; the effect fading in over
        10 ms reaches its full depth a little after it.)"""
        ahead = line - onset
        self.assertGreaterEqual(ahead, 0, f"the effect came {-ahead} ms after its bar line\n{hub.stderr}")
        self.assertLessEqual(ahead, BLOCK * 1000 // RATE + 3,
                             f"the effect came {ahead} ms before its bar line\n{hub.stderr}")
        self.assertTrue(min(ms[line:line + 9]) < 0.2 <= ms[line - 1] or ahead == 0,
                        f"no bar start at {line} ms through the effect: {ms[line - 8:line + 10]}")

    def hub_clock(self, hub) -> float:
        """This clock's reading at hub-clock 0 (µs since the hub's epoch), from
        the console's level messages: the earliest of several, as each comes
        a little after its stamp."""
        offsets = []
        with e2e.ConsoleSocket(self.console) as page:
            page.recv_until(lambda m: m["t"] == "state")
            page.send({"t": "watch", "addrs": [], "levels": True})
            for _ in range(8):
                levels = page.recv_until(lambda m: m["t"] == "levels", timeout=10)
                offsets.append(time.monotonic() - levels["ts"] / 1e6)
        return min(offsets)


class SwitchWithPluginsTest(SwitchCase):
    def setUp(self):
        self.late = FIXTURES / "clap" / "late-gain.clap"
        self.gain = FIXTURES / "clap" / "gain.clap"
        self.failing = FIXTURES / "clap" / "failing.clap"
        if not self.late.exists() or not self.gain.exists():
            self.skipTest(f"the test plug-ins are not built ({FIXTURES})")

    def test_a_new_effect_is_loaded_before_its_bar_and_heard_from_it_and_a_failed_one_passes_dry(self):
        self.make_home(write_marked_tone)
        failing = self.slot("broken", self.failing, extra="id = \"org.halvo.test.no-activate\"\n")
        self.routing("default", "")
        self.routing("wet", self.slot("verb", self.late, 0.5) + failing)
        hub = self.start()
        self.stream.until(FULL, "the tone dry", hub)
        epoch = self.hub_clock(hub)

        answer = hub.ctl("layer_switch", {"layer": "routing", "name": "wet", "at": "next_bar"})
        self.assertTrue(answer["preparing"], answer)
        self.assertIn("at_beat", answer, answer)
        landed = hub.wait_stderr(re.compile(r"plane: routing wet on beat ([0-9.]+)"), timeout=30)
        # The late plug-in takes two seconds to start: prepared in time for
        # the bar asked, or rolled to a later one, never loaded after it.
        beat = float(landed.group(1))
        line = epoch + (answer["at_us"] + (beat - answer["at_beat"]) * 60e6 / BPM) / 1e6
        prepared = hub.wait_stderr(re.compile(r"plane: routing wet prepared in (\d+) ms \((\d+) plugin loads\)"))
        self.assertEqual(prepared.group(2), "1", hub.stderr)
        self.assertGreaterEqual(int(prepared.group(1)), 1900, hub.stderr)

        self.stream.until(HALF, "the tone through the new effect", hub)
        time.sleep(0.5)
        # Heard from the block the bar's line falls in, not two seconds
        # later, once a load made on the line is in. The stream's own time
        # places it; when its packets came only tells which bar start the
        # line is (a busy machine delays them by more than a block).
        ms, onset, starts = self.effect_onset()
        bars = starts + [starts[-1] + k * BAR_MS for k in range(1, (len(ms) - starts[-1]) // BAR_MS + 1)]
        bar = min(bars, key=lambda b: abs(self.stream.arrival_at(b) - line))
        self.assertLess(abs(self.stream.arrival_at(bar) - line), BAR_MS / 2000,
                        f"no bar start in the stream near beat {beat}\n{hub.stderr}")
        self.assert_onset_on(ms, onset, bar, hub)

        state = hub.ctl("get_state")
        self.assertEqual(state["layers"]["routing"]["current"], "wet")
        slots = {p["name"]: p for p in state["plugins"]}
        self.assertEqual((slots["verb"]["status"], slots["verb"]["plugin"]["id"]),
                         ("ready", "org.halvo.test.late-gain"))
        self.assertEqual(slots["broken"]["status"], "failed")
        self.assertIn("activate failed", slots["broken"]["error"])
        self.assertIn("plugins: routing wet's slot broken will pass dry: ", hub.stderr)

    def test_switches_replaced_or_called_off_while_their_loads_are_out_leave_the_running_effect_playing(self):
        self.make_home(lambda clip: write_tone(clip, 1000.0, 0.5, 2.0))
        self.routing("default", self.slot("g", self.gain, 0.5))
        self.routing("a", self.slot("g", self.late, 0.75))
        self.routing("b", self.slot("g", self.late, 1.5) + self.slot("more", self.late))
        hub = self.start()
        hub.state_until(lambda s: [p["status"] for p in s.get("plugins", [])] == ["ready"])
        begun = self.stream.until(HALF, "the tone through the running gain", hub)

        hub.ctl("layer_switch", {"layer": "routing", "name": "a"})
        hub.wait_stderr("plane: routing a loading 1 plugins before it lands")
        hub.ctl("layer_switch", {"layer": "routing", "name": "b"})
        hub.wait_stderr("plane: routing b loading 2 plugins before it lands")
        hub.ctl("layer_cancel", {"layer": "routing"})
        self.assertEqual(hub.ctl("get_state")["layers"]["routing"]["current"], "default")
        for name in ("a", "b"):
            hub.wait_stderr(f"plane: routing {name}'s plugins came after its switch was called off: they go",
                            timeout=30)
        # Past the last load and a little more: the running gain never
        # stopped sounding, nor did anything else sound.
        ended = self.stream.until(HALF, "the tone through the running gain after the loads", hub)
        played = [peak for at, peak in self.stream.since(begun) if at <= ended + 0.5]
        self.assertTrue(played and all(HALF(peak) for peak in played),
                        f"{sum(1 for p in played if not HALF(p))} of {len(played)} packets not through the gain\n"
                        f"{hub.stderr}")

        state = hub.ctl("get_state")
        self.assertEqual(state["layers"]["routing"]["current"], "default")
        self.assertEqual([(p["name"], p["status"], p["plugin"]["id"]) for p in state["plugins"]],
                         [("g", "ready", "org.halvo.test.gain")])
        # The instance from before: loaded once, at the start, with its value.
        self.assertEqual(hub.stderr.count("g loaded Gain"), 1, hub.stderr)
        self.assertNotIn("loaded again meanwhile", hub.stderr)
        self.assertAlmostEqual(hub.ctl("plugin_params", {"slot": "g"})["params"][0]["value"], 0.25, places=6)


class ChainFadeTest(SwitchCase):
    """A gain that halves the tone, at each point of the path in turn, while
    the tone plays out by RTP."""

    def setUp(self):
        self.gain = FIXTURES / "clap" / "gain.clap"
        if not self.gain.exists():
            self.skipTest(f"the test plug-ins are not built ({FIXTURES})")

    def largest_step(self, first: int, end: int | None = None) -> float:
        """The largest step from one sample to the next of the stream's
        left channel in packets `first` to `end`, placed by RTP timestamp,
        against the tone's own largest step (1 kHz at 0.5)."""
        with self.stream.lock:
            frames = sorted(self.stream.frames[first:end], key=lambda f: f[0])
        largest, before = 0, None
        for timestamp, samples in frames:
            left = samples[0::2]
            if before is not None and ((timestamp - before[0]) & 0xFFFFFFFF) == len(before[1]):
                largest = max(largest, abs(left[0] - before[1][-1]))
            largest = max([largest] + [abs(b - a) for a, b in zip(left, left[1:])])
            before = (timestamp, left)
        return largest / 32768 / (2 * 0.5 * math.sin(math.pi * 1000 / RATE))

    def test_a_plugin_that_comes_or_goes_crossfades_at_every_point_of_the_path(self):
        # Where the gain stood, a step from processed to dry in one sample
        # was 3.8 times the tone's own; faded over 10 ms it adds a 480th of
        # the level to a step.
        for at in ('mix = "main"', 'channel = "local\u00b7tone"', 'output = "stream"'):
            with self.subTest(at=at):
                self.make_home(lambda clip: write_tone(clip, 1000.0, 0.5, 2.0))
                self.routing("default", self.slot("g", self.gain, 0.5, at=at))
                self.routing("wet", self.slot("g", self.gain, 0.5, at=at))
                self.routing("dry", "")
                hub = self.start()
                hub.state_until(lambda s: [p["status"] for p in s.get("plugins", [])] == ["ready"])
                self.stream.until(HALF, "the tone through the gain", hub)
                marks, steps = [], []
                for what, step, heard in (
                        ("bypassed", lambda: hub.ctl("plugin_bypass", {"slot": "g", "bypass": True}), FULL),
                        ("back in", lambda: hub.ctl("plugin_bypass", {"slot": "g", "bypass": False}), HALF),
                        ("unloaded", lambda: hub.ctl("plugin_unload", {"slot": "g"}), FULL),
                        ("switched in on a bar",
                         lambda: hub.ctl("layer_switch", {"layer": "routing", "name": "wet", "at": "next_bar"}), HALF),
                        ("switched out", lambda: hub.ctl("layer_switch", {"layer": "routing", "name": "dry"}), FULL)):
                    asked = time.monotonic()
                    marks.append((what, len(self.stream.frames)))
                    step()
                    self.stream.until(heard, f"the tone {what}", hub, since=asked)
                    time.sleep(0.2)
                ends = [first for _, first in marks[1:]] + [None]
                steps = {what: round(self.largest_step(first, end), 2) for (what, first), end in zip(marks, ends)}
                self.assertLess(max(steps.values()), 1.1, f"{steps}\n{hub.stderr}")
                hub.stop()


class ZamSwitchTest(SwitchCase):
    """The installed zam-plugins, their sound read millisecond by millisecond
    from the hub's RTP stream, whose bars the tone's marked starts show."""

    def setUp(self):
        self.eq, self.comp = ZAM / "ZamEQ2.clap", ZAM / "ZamComp.clap"
        if not self.eq.exists() or not self.comp.exists():
            self.skipTest(f"zam-plugins is not installed ({ZAM})")
        self.make_home(write_marked_tone)

    def eq_slot(self, name: str, gain: float) -> str:
        return self.slot(name, self.eq, gain, param=MASTER)

    def prepared(self, hub, name: str) -> int:
        """The plug-in loads the preparation of routing `name` counted, once it
        has been prepared."""
        line = hub.wait_stderr(re.compile(rf"plane: routing {name} prepared in \d+ ms \((\d+) plugin loads\)"))
        return int(line.group(1))

    def switch_well_before_its_bar(self, hub, name: str, epoch: float) -> dict:
        """A `next_bar` switch to `name` asked early enough in a bar that what
        follows its preparation happens before its line."""
        while True:
            answer = hub.ctl("layer_switch", {"layer": "routing", "name": name, "at": "next_bar"})
            left = answer["at_us"] / 1e6 - (time.monotonic() - epoch)
            if left > 1.0:
                return answer
            hub.ctl("layer_cancel", {"layer": "routing"})
            time.sleep(left + 0.1)

    def test_a_new_effect_takes_over_in_the_block_its_bar_line_falls_in(self):
        self.routing("default", "")
        self.routing("wet", self.eq_slot("eq", HALVED))
        hub = self.start()
        self.stream.until(FULL, "the tone dry", hub)
        time.sleep(2.2)  # a whole bar of it dry, its start marked

        answer = hub.ctl("layer_switch", {"layer": "routing", "name": "wet", "at": "next_bar"})
        self.assertTrue(answer["preparing"], answer)
        self.assertEqual(self.prepared(hub, "wet"), 1, hub.stderr)
        hub.wait_stderr(re.compile(r"plane: routing wet on beat [0-9.]+"), timeout=30)
        self.stream.until(HALF, "the tone through the new effect", hub)
        time.sleep(0.5)

        ms, onset, starts = self.effect_onset()
        self.assert_onset_on(ms, onset, starts[-1] + round((onset - starts[-1]) / BAR_MS) * BAR_MS, hub)
        self.assertEqual([(p["name"], p["status"], p["plugin"]["id"]) for p in hub.ctl("get_state")["plugins"]],
                         [("eq", "ready", "com.zamaudio.ZamEQ2")])

    def test_a_switch_called_off_once_armed_or_replaced_leaves_the_running_effect_as_it_was(self):
        # default halves the tone; `a` would reload its slot with another
        # plug-in and add one that raises it; `b` keeps the running slot and
        # adds one more half.
        self.routing("default", self.eq_slot("eq", HALVED))
        self.routing("a", self.slot("eq", self.comp) + self.eq_slot("more", RAISED))
        self.routing("b", self.eq_slot("eq", HALVED) + self.eq_slot("more", HALVED))
        hub = self.start()
        hub.state_until(lambda s: [p["status"] for p in s.get("plugins", [])] == ["ready"])
        begun = self.stream.until(HALF, "the tone through the running effect", hub)
        epoch = self.hub_clock(hub)

        def heard_since(since: float, what: str, accept) -> None:
            played = [peak for at, peak in self.stream.since(since)]
            wrong = [peak for peak in played if not accept(peak)]
            self.assertFalse(wrong, f"{len(wrong)} of {len(played)} packets not {what}: {wrong[:10]}\n{hub.stderr}")

        # Called off once prepared and armed, before its bar.
        answer = self.switch_well_before_its_bar(hub, "a", epoch)
        self.assertEqual(self.prepared(hub, "a"), 2, hub.stderr)
        hub.ctl("layer_cancel", {"layer": "routing"})
        time.sleep(max(0.0, answer["at_us"] / 1e6 - (time.monotonic() - epoch)) + 0.5)
        self.assertNotIn("plane: routing a on beat", hub.stderr)
        heard_since(begun, "through the running effect past the bar it was called off for", THROUGH)
        state = hub.ctl("get_state")
        self.assertEqual(state["layers"]["routing"]["current"], "default")
        self.assertEqual([(p["name"], p["status"], p["plugin"]["id"]) for p in state["plugins"]],
                         [("eq", "ready", "com.zamaudio.ZamEQ2")])

        # Replaced by another before its bar: the second lands, the running
        # slot it keeps never dry, nor the first's chains heard.
        replaced = time.monotonic()
        self.switch_well_before_its_bar(hub, "a", epoch)
        self.assertEqual(self.prepared(hub, "a"), 2, hub.stderr)
        hub.ctl("layer_switch", {"layer": "routing", "name": "b", "at": "next_bar"})
        self.assertEqual(self.prepared(hub, "b"), 1, hub.stderr)
        hub.wait_stderr(re.compile(r"plane: routing b on beat [0-9.]+"), timeout=30)
        ended = self.stream.until(EIGHTH, "the tone through both of b's effects", hub)
        heard_since(replaced, "through the running effect or b's", THROUGH)
        self.assertNotIn("plane: routing a on beat", hub.stderr)
        self.assertGreater(ended, replaced)

        state = hub.ctl("get_state")
        self.assertEqual(state["layers"]["routing"]["current"], "b")
        self.assertEqual([(p["name"], p["status"], p["plugin"]["id"]) for p in state["plugins"]],
                         [("eq", "ready", "com.zamaudio.ZamEQ2"), ("more", "ready", "com.zamaudio.ZamEQ2")])
        # The running instance from the start throughout, at its value.
        self.assertEqual(hub.stderr.count("plugins: eq loaded ZamEQ2"), 1, hub.stderr)
        self.assertNotIn("loaded again meanwhile", hub.stderr)
        eq = {p["id"]: p for p in hub.ctl("plugin_params", {"slot": "eq"})["params"]}
        self.assertAlmostEqual(eq[MASTER]["value"], (HALVED + 12) / 24, places=4)


if __name__ == "__main__":
    e2e.main()
