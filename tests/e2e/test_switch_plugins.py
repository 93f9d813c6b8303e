"""Routing switches that bring plug-ins, on a running hub through `ctl`, heard
by an outside receiver of the hub's RTP stream: the new routing's effect is
loaded before the bar it was asked for and heard from that bar on, a plug-in
that fails to load passes dry with why and the switch lands all the same, and
switches replaced or called off while their loads are out leave the running
effect playing as it was."""

import os
import re
import socket
import threading
import time
import unittest
from pathlib import Path

import zelmor_e2e as e2e
from test_audio_send import Rtp
from test_mix_edits import write_tone

FIXTURES = Path(os.environ.get("ZELMOR_PLUGIN_FIXTURES", "/nonexistent"))
BPM = 120.0


class Stream:
    """Every packet of the hub's RTP stream, as (arrival on this clock, peak)."""

    def __init__(self, case: unittest.TestCase) -> None:
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.packets: list[tuple[float, float]] = []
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

    def close(self) -> None:
        self.stopped.set()
        self.thread.join(2)
        self.sock.close()

    def since(self, t: float) -> list[tuple[float, float]]:
        with self.lock:
            return [p for p in self.packets if p[0] >= t]

    def until(self, accept, what: str, hub, packets: int = 20, timeout: float = 30) -> float:
        """The arrival of the first of `packets` packets in a row whose peak
        `accept` takes, once they have come."""
        deadline, seen = time.monotonic() + timeout, 0
        while time.monotonic() < deadline:
            with self.lock:
                got = self.packets[seen:]
            run = 0
            for i, (at, peak) in enumerate(got):
                run = run + 1 if accept(peak) else 0
                if run == packets:
                    return got[i - packets + 1][0]
            time.sleep(0.05)
        raise AssertionError(f"the stream never carried {what}\n--- hub\n{hub.stderr}")


FULL = lambda peak: 0.4 < peak < 0.6  # noqa: E731
HALF = lambda peak: 0.2 < peak < 0.3  # noqa: E731


class SwitchWithPluginsTest(unittest.TestCase):
    def setUp(self):
        self.late = FIXTURES / "clap" / "late-gain.clap"
        self.gain = FIXTURES / "clap" / "gain.clap"
        self.failing = FIXTURES / "clap" / "failing.clap"
        if not self.late.exists() or not self.gain.exists():
            self.skipTest(f"the test plug-ins are not built ({FIXTURES})")
        self.home = e2e.Home()
        self.addCleanup(self.home.cleanup)
        _, _, self.console = self.home.write_ports_config()
        config = self.home.config_dir
        clip = self.home.root / "tone.wav"
        write_tone(clip, 1000.0, 0.5, 2.0)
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

    def routing(self, name: str, text: str) -> None:
        (self.routings / name).mkdir(parents=True, exist_ok=True)
        (self.routings / name / "routing.toml").write_text("format = 1\n" + text)

    def slot(self, name: str, path: Path, gain: float | None = None, extra: str = "") -> str:
        params = f"params = {{ 1 = {gain} }}\n" if gain is not None else ""
        return f"\n[[plugin]]\nname = \"{name}\"\nmix = \"main\"\npath = \"{path}\"\n{params}{extra}"

    def start(self):
        hub = e2e.ConsoleHub.start(self, self.home, self.console)
        hub.ctl("link_set_playing", {"playing": True})
        return hub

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

    def test_a_new_effect_is_loaded_before_its_bar_and_heard_from_it_and_a_failed_one_passes_dry(self):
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

        heard = self.stream.until(HALF, "the tone through the new effect", hub)
        # Heard from the bar's first blocks (the stream's own latency aside),
        # not two seconds later, once a load made on the line is in.
        self.assertLess(heard - line, 0.6, f"heard {heard - line:.3f} s after the bar\n{hub.stderr}")
        self.assertGreater(heard - line, -0.3, f"heard {line - heard:.3f} s before the bar\n{hub.stderr}")

        state = hub.ctl("get_state")
        self.assertEqual(state["layers"]["routing"]["current"], "wet")
        slots = {p["name"]: p for p in state["plugins"]}
        self.assertEqual((slots["verb"]["status"], slots["verb"]["plugin"]["id"]),
                         ("ready", "org.halvo.test.late-gain"))
        self.assertEqual(slots["broken"]["status"], "failed")
        self.assertIn("activate failed", slots["broken"]["error"])
        self.assertIn("plugins: routing wet's slot broken will pass dry: ", hub.stderr)

    def test_switches_replaced_or_called_off_while_their_loads_are_out_leave_the_running_effect_playing(self):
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


if __name__ == "__main__":
    e2e.main()
