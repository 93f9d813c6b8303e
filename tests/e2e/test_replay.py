"""`replay` plays a recorded take back into a hub as if live: an outside OSC
receiver (oscdump when installed) hears the recorded signals in their order,
spaced as they were recorded, over and over on the take's bar grid, and an
RTP receiver hears its audio as it was recorded. A running hub replays a
take through `ctl` (`replay_start`, `replay_stop`) the same way."""

import json
import re
import shutil
import socket
import statistics
import struct
import subprocess
import threading
import time
import tomllib
import unittest
import wave
from pathlib import Path

import zelmor_e2e as e2e
from test_audio_send import Rtp, ToneSender, tone_of
from test_takes import read_events

BANNER = re.compile(r"  config             → .*\n(?:  .*\n)*\n")
SENT = [("/fader", 0.25), ("/fader", 0.75), ("/knob/1", 3)]
GAP = 0.3  # seconds between the recorded signals
RATE = 48000
BLOCK = RATE // 10  # frames in one tenth of a second


def loud_blocks(left: list[int]) -> list[tuple[float, float]]:
    """(frequency, peak) of every tenth of a second that holds a tone, leaving
    out the first and last of each run, where it fades in or out."""
    blocks = [left[i:i + BLOCK] for i in range(0, len(left) - BLOCK + 1, BLOCK)]
    loud = [max(abs(s) for s in b) > 0.25 * 32768 for b in blocks]
    kept = []
    for i, block in enumerate(blocks):
        if 0 < i < len(blocks) - 1 and loud[i - 1] and loud[i] and loud[i + 1]:
            kept.append(tone_of(block, RATE))
    return kept


class OscDump:
    """oscdump on a port, each line stamped with when it arrived."""

    def __init__(self, port: int) -> None:
        self.lines: list[tuple[float, str]] = []
        self.proc = subprocess.Popen(["oscdump", "-L", str(port)], stdout=subprocess.PIPE, text=True,
                                     env=e2e.environment(None))
        threading.Thread(target=self._read, daemon=True).start()
        e2e.wait_udp_bound(port)

    def _read(self) -> None:
        for line in self.proc.stdout:
            self.lines.append((time.monotonic(), line.strip()))

    def heard(self) -> list[tuple[float, str, float]]:
        """(arrival, address, first value) of every message."""
        out = []
        for at, line in self.lines:
            parts = line.split()
            # "<address> <types> <values…>", after a time tag for bundles
            while parts and not parts[0].startswith("/"):
                parts = parts[1:]
            if len(parts) >= 3:
                out.append((at, parts[0], float(parts[2])))
        return out

    def close(self) -> None:
        self.proc.terminate()
        self.proc.wait(5)


class PeerDump:
    """The same from the harness's own OSC peer, where oscdump is missing."""

    def __init__(self, port: int) -> None:
        self.peer = e2e.OscPeer(port)
        self.got: list[tuple[float, str, float]] = []
        self.running = True
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self) -> None:
        while self.running:
            packet = self.peer.recv(0.2)
            if packet is None:
                continue
            for m in e2e.messages_of(packet):
                values = m.values()
                if values and isinstance(values[0], (int, float)):
                    self.got.append((time.monotonic(), m.address, float(values[0])))

    def heard(self) -> list[tuple[float, str, float]]:
        return list(self.got)

    def close(self) -> None:
        self.running = False


def drain(sock: socket.socket, timeout: float) -> None:
    """Drops what `sock` holds, then reads with `timeout`."""
    sock.setblocking(False)
    try:
        while sock.recv(65536):
            pass
    except BlockingIOError:
        pass
    sock.settimeout(timeout)


class ReplayTest(unittest.TestCase):
    def setUp(self):
        self.home = e2e.Home()
        self.addCleanup(self.home.cleanup)
        _, self.osc_port, self.console = self.home.write_ports_config()
        self.dest_port = e2e.free_port("udp")
        outputs = self.home.config_dir / "outputs"
        outputs.mkdir(parents=True, exist_ok=True)
        (outputs / "default.toml").write_text(
            "format = 1\n[sync]\nsignal_delay_ms = 0\ntd_round_trip_ms = 0\n"
            f'[[dest]]\nname = "out"\nhost = "127.0.0.1"\nport = {self.dest_port}\n'
        )
        routing = self.home.music / "ovanti.audio" / "zelmor" / "routing" / "default"
        routing.mkdir(parents=True)
        (routing / "routing.toml").write_text('format = 1\n[[dest]]\nname = "out"\nsubscribe = ["/"]\n')

    def record(self) -> Path:
        hub = e2e.Running(["run", "--record", "Late set"], home=self.home, env={"ZELMOR_LOG": "info"})
        self.addCleanup(hub.__exit__)
        folder = Path(hub.wait_stderr(re.compile(r"record: recording → (.+)\n")).group(1))
        hub.wait_stdout(BANNER)
        sender = e2e.OscPeer()
        for address, value in SENT:
            sender.send(self.osc_port, address, value)
            time.sleep(GAP)
        time.sleep(0.3)
        hub.stop()
        return folder

    def test_a_recorded_take_replays_in_order_and_on_time(self):
        folder = self.record()
        dump = OscDump(self.dest_port) if shutil.which("oscdump") else PeerDump(self.dest_port)
        self.addCleanup(dump.close)
        hub = e2e.Running(["replay", folder.name, "--replay-link", "off"], home=self.home,
                          env={"ZELMOR_LOG": "info"})
        self.addCleanup(hub.__exit__)
        hub.wait_stderr(re.compile(r"replay: playing as replay\n"))
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline and sum(a == "/knob/1" for _, a, _ in dump.heard()) < 2:
            time.sleep(0.2)
        done = hub.stop()
        self.assertNotIn("panic", done.stderr)

        wanted = {address for address, _ in SENT}
        heard = [(at, address, value) for at, address, value in dump.heard() if address in wanted]
        values = [(address, value) for _, address, value in heard]
        self.assertGreaterEqual(len(heard), 2 * len(SENT), heard)
        first = values.index(("/fader", 0.25))
        # Each pass keeps the gaps the take was recorded with. The recording
        # stamps arrivals, so a loaded machine moves them a little off the
        # sender's own gap; both passes come from the same stamps.
        passes = []
        for n in range(2):
            at = first + n * len(SENT)
            self.assertEqual(values[at:at + len(SENT)], [(a, float(v)) for a, v in SENT], values)
            times = [t for t, _, _ in heard[at:at + len(SENT)]]
            gaps = [later - earlier for earlier, later in zip(times, times[1:])]
            for gap in gaps:
                self.assertAlmostEqual(gap, GAP, delta=0.2)
            passes.append(gaps)
        for once, again in zip(*passes):
            self.assertAlmostEqual(once, again, delta=0.15)
        # the take repeats on its bar grid: whole bars of 2 s at the default 120 BPM
        seam = heard[first + len(SENT)][0] - heard[first][0]
        self.assertGreaterEqual(seam, 1.9)
        self.assertAlmostEqual(seam / 2, round(seam / 2), delta=0.1)


    def tone_take(self) -> tuple[Path, socket.socket]:
        """A take of `main` while a player sends a 1 kHz tone at 0.5 into the
        network input `drums`; the hubs of this case play to the RTP
        destination `speakers`, heard by the socket given back with it."""
        speakers = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        speakers.bind(("127.0.0.1", 0))
        speakers.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 22)
        self.addCleanup(speakers.close)
        outputs = self.home.config_dir / "outputs" / "default.toml"
        outputs.write_text(outputs.read_text() +
                           f'[[dest]]\nname = "speakers"\nhost = "127.0.0.1"\nrtp_port = {speakers.getsockname()[1]}\n')
        source = e2e.free_port("udp")
        (self.home.config_dir / "inputs").mkdir(parents=True, exist_ok=True)
        (self.home.config_dir / "inputs" / "default.toml").write_text(
            f'format = 1\n[[input]]\nname = "local"\n[[input.channel]]\nname = "drums"\nkind = "audio"\n'
            f'source = "rtp:{source}"\n')
        player = ToneSender(source, 1000.0, 0.5)
        self.addCleanup(player.close)
        hub = e2e.Running(["run", "--record", "Tone"], home=self.home, env={"ZELMOR_LOG": "info"})
        self.addCleanup(hub.__exit__)
        folder = Path(hub.wait_stderr(re.compile(r"record: recording → (.+)\n")).group(1))
        hub.wait_stdout(BANNER)
        time.sleep(3.5)
        hub.stop()
        player.close()
        return folder, speakers

    def test_the_takes_audio_plays_through_main_as_it_was_recorded(self):
        folder, speakers = self.tone_take()
        with wave.open(str(folder / "audio.wav")) as wav:
            self.assertEqual((wav.getframerate(), wav.getnchannels(), wav.getsampwidth()), (RATE, 2, 2))
            data = wav.readframes(wav.getnframes())
        recorded = loud_blocks(list(struct.unpack(f"<{len(data) // 2}h", data))[::2])
        self.assertGreaterEqual(len(recorded), 10, "the take holds less than a second of the tone")
        recorded_hz = statistics.median(hz for hz, _ in recorded)
        recorded_peak = statistics.median(peak for _, peak in recorded)
        self.assertAlmostEqual(recorded_hz, 1000.0, delta=5.0)

        # What the recording run sent is not the replay's.
        drain(speakers, timeout=15)

        hub = e2e.Running(["replay", folder.name, "--replay-link", "off"], home=self.home,
                          env={"ZELMOR_LOG": "info"})
        self.addCleanup(hub.__exit__)
        hub.wait_stderr(re.compile(r"replay: playing as replay\n"))
        # Six seconds of `main`: the whole take at least once, its bar-grid gap included.
        samples: list[int] = []
        while len(samples) < 6 * RATE * 2:
            samples += Rtp(speakers.recv(65536)).samples
        done = hub.stop()
        self.assertNotIn("panic", done.stderr)
        replayed = loud_blocks(samples[::2])
        self.assertGreaterEqual(len(replayed), 10, done.stderr)
        self.assertAlmostEqual(statistics.median(hz for hz, _ in replayed), recorded_hz, delta=5.0)
        self.assertAlmostEqual(statistics.median(peak for _, peak in replayed), recorded_peak, delta=0.03)

    def test_a_running_hub_replays_a_take_through_ctl_until_it_is_stopped(self):
        # Recorded with a signal delay: the take's audio replays at it.
        outputs = self.home.config_dir / "outputs" / "default.toml"
        outputs.write_text(outputs.read_text().replace("signal_delay_ms = 0", "signal_delay_ms = 40"))
        folder = self.record()
        dump = PeerDump(self.dest_port)
        self.addCleanup(dump.close)
        hub = e2e.Running(["run"], home=self.home, env={"ZELMOR_LOG": "info"})
        self.addCleanup(hub.__exit__)
        hub.wait_stdout(BANNER)

        def ctl(*args, status=0):
            done = e2e.run(["ctl", *args, "--console", f"127.0.0.1:{self.console}"], home=self.home)
            self.assertEqual(done.status, status, done.stderr)
            return done if status else json.loads(done.stdout) if done.stdout.strip() else None

        def replay_input():
            return next((i for i in ctl("get_state")["inputs"] if i["name"] == "replay"), None)

        def knobs():
            return sum(a == "/knob/1" for _, a, _ in dump.heard())

        started = ctl("replay_start", json.dumps({"take": folder.name, "link": "off"}))
        self.assertEqual((started["source"], started["take"]), ("replay", folder.name))
        hub.wait_stderr(f"replay: {folder.name} plays {folder} as replay\n", timeout=30)
        # The answer names what plays: the replay's channels as its row lists
        # them, and the take's bars as its clock counts them.
        self.assertIn("replay\u00b7audio", started["channels"])
        self.assertEqual(started["channels"], [c["id"] for c in replay_input()["channels"]])
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and knobs() < 2:
            time.sleep(0.2)
        self.assertGreaterEqual(knobs(), 2, hub.stderr)
        heard = [(a, v) for _, a, v in dump.heard() if a in {"/fader", "/knob/1"}]
        first = heard.index(("/fader", 0.25))
        self.assertEqual(heard[first:first + len(SENT)], [(a, float(v)) for a, v in SENT])

        # A console page sees the replay's clock with its status: before the
        # take's first bar line its bar is below 1, then it counts from 1.
        with e2e.ConsoleSocket(self.console) as page:
            frame = page.recv_until(lambda m: m["t"] == "link" and "replay" in m, timeout=20)
            self.assertEqual(list(frame["replay"]), ["take", "bar", "bars"])
            self.assertEqual(frame["replay"]["take"], folder.name)
            self.assertEqual(frame["replay"]["bars"], started["bars"], frame)
            frame = page.recv_until(
                lambda m: m["t"] == "link" and m.get("replay", {}).get("bar", 0) >= 1.0, timeout=20)

        # The live channel it plays in place of says so.
        def live_osc():
            local = next(i for i in ctl("get_state")["inputs"] if i["name"] == "local")
            return next(c for c in local["channels"] if c["name"] == "osc")
        replaced = live_osc()
        self.assertEqual(replaced.get("replaced_by"), "replay", replaced)
        self.assertTrue(replaced["source"].endswith(" \u00b7 replaced by take replay"), replaced["source"])

        # Its audio channel's route is an edit: undo puts it back.
        audio = next(c for c in replay_input()["channels"] if c["name"] == "audio")
        self.assertEqual((audio.get("route"), audio["offset_ms"]), ("mix", 40), audio)
        # Only an audio channel has a route; the replay names the ones it has.
        for name in ("osc", "phone"):
            refused = ctl("set_replay_route", json.dumps({"channel": f"replay\u00b7{name}", "route": "swap"}), status=1)
            self.assertIn(f'Error: set_replay_route: replay has no audio channel "{name}"; its audio: audio',
                          refused.stderr)
        ctl("set_replay_route", json.dumps({"channel": audio["id"], "route": "swap"}))
        self.assertEqual(next(c for c in replay_input()["channels"] if c["name"] == "audio")["route"], "swap")
        ctl("undo")
        self.assertEqual(next(c for c in replay_input()["channels"] if c["name"] == "audio")["route"], "mix")

        stopped = ctl("replay_stop", json.dumps({"source": "replay"}))
        self.assertEqual(stopped["source"], "replay")
        hub.wait_stderr("replay: replay stopped\n")
        self.assertIsNone(replay_input())
        self.assertNotIn("replaced_by", live_osc())
        # Nothing more comes once a whole pass (two bars of 2 s) has gone by.
        time.sleep(1.0)
        before = knobs()
        time.sleep(4.5)
        self.assertEqual(knobs(), before)
        again = ctl("replay_stop", json.dumps({"source": "replay"}), status=1)
        self.assertTrue(again.stderr.startswith('Error: replay_stop: no replay "replay"; playing: none'), again.stderr)
        self.assertTrue(hub.alive())

    def test_a_replays_channel_muted_goes_silent_and_shows_it_is_muted(self):
        folder, speakers = self.tone_take()
        hub = e2e.ConsoleHub.start(self, self.home, self.console)
        hub.ctl("replay_start", {"take": folder.name, "link": "off"})
        replayed = "replay\u00b7audio"

        def peaks(seconds: float):
            """The peak of each packet `speakers` gets for `seconds`, from now."""
            drain(speakers, timeout=5)
            end = time.monotonic() + seconds
            while time.monotonic() < end:
                yield max(abs(s) for s in Rtp(speakers.recv(65536)).samples) / 32768

        def heard_loud(what: str) -> None:
            self.assertTrue(any(peak > 0.3 for peak in peaks(15)), f"no {what}\n--- hub\n{hub.stderr}")

        def muted() -> bool:
            replay = next(i for i in hub.ctl("get_state")["inputs"] if i["name"] == "replay")
            return next(c for c in replay["channels"] if c["id"] == replayed)["mute"]

        heard_loud("replayed tone")
        self.assertFalse(muted())
        hub.ctl("update_input", {"input": replayed, "mute": True})
        # Silent for a whole pass of the take (two bars of 2 s, its gap
        # included) once the mute is heard.
        deadline = time.monotonic() + 20
        while max(peaks(4.5)) >= 0.001:
            self.assertLess(time.monotonic(), deadline, f"the muted replay is heard\n--- hub\n{hub.stderr}")
        # What every page and agent reads says what plays: the channel is muted.
        self.assertTrue(muted())
        hub.ctl("update_input", {"input": replayed, "mute": False})
        heard_loud("replayed tone once unmuted")
        self.assertFalse(muted())

    def test_a_replays_gain_in_main_is_heard_and_shown_alike_through_undo_and_redo(self):
        folder, speakers = self.tone_take()
        hub = e2e.ConsoleHub.start(self, self.home, self.console)
        hub.ctl("replay_start", {"take": folder.name, "link": "off"})
        replayed = "replay\u00b7audio"
        watcher = e2e.ConsoleSocket(self.console)
        self.addCleanup(watcher.close)
        watcher.recv_until(lambda m: m["t"] == "state")

        def loudest() -> float:
            """The loudest packet of a whole pass of the take (two bars of 2 s, its gap included)."""
            drain(speakers, timeout=5)
            end, top = time.monotonic() + 4.5, 0.0
            while time.monotonic() < end:
                top = max(top, max(abs(s) for s in Rtp(speakers.recv(65536)).samples) / 32768)
            return top

        def heard_at(want: float) -> None:
            deadline = time.monotonic() + 30
            while abs((top := loudest()) - want) > 0.05:
                self.assertLess(time.monotonic(), deadline, f"heard {top}, not {want}\n--- hub\n{hub.stderr}")

        def in_main(gains: list[dict]) -> float | None:
            return next((g["gain"] for g in gains if g["channel"] == replayed), None)

        def shown() -> tuple[float, object]:
            state = hub.ctl("get_state")
            row = next(c for i in state["inputs"] for c in i["channels"] if c["id"] == replayed)
            main = next(m for m in state["mixes"] if m["name"] == "main")
            return in_main(main["gains"]), row.get("main_gain")

        def patched(gain: float) -> None:
            """Waits for a patch to the watching page that shows the replay at `gain` in `main`."""
            watcher.recv_until(lambda m: m["t"] == "state_patch" and any(
                c["path"] == "mixes/main/gains" and in_main(c["value"]) == gain for c in m["changes"]))

        hub.state_until(lambda s: any(c["id"] == replayed for i in s["inputs"] for c in i["channels"]))
        heard_at(0.5)
        self.assertEqual(shown(), (1.0, None))
        answer = hub.ctl("set_mix_gain", {"mix": "main", "input": replayed, "gain": 0.5})
        self.assertIn(0.5, [in_main(c["value"]) for c in answer["changes"] if c["path"] == "mixes/main/gains"], answer)
        patched(0.5)
        heard_at(0.25)
        # The row keeps no gain of its own: main's entry shows it.
        self.assertEqual(shown(), (0.5, None))
        for move, gain in (("undo", 1.0), ("redo", 0.5)):
            with self.subTest(move=move):
                hub.ctl(move)
                patched(gain)
                heard_at(0.5 * gain)
                self.assertEqual(shown(), (gain, None))

    def test_a_replays_osc_channel_takes_a_filter_and_shows_it(self):
        folder = self.record()
        dump = PeerDump(self.dest_port)
        self.addCleanup(dump.close)
        hub = e2e.ConsoleHub.start(self, self.home, self.console)
        hub.ctl("replay_start", {"take": folder.name, "link": "off"})
        replayed = "replay\u00b7osc"

        def heard_since(at: float) -> set[str]:
            return {a for t, a, _ in dump.heard() if t >= at and a in {"/fader", "/knob/1"}}

        deadline = time.monotonic() + 30
        while heard_since(0) != {"/fader", "/knob/1"} and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertEqual(heard_since(0), {"/fader", "/knob/1"}, hub.stderr)
        hub.ctl("update_input", {"input": replayed, "filter": ["/knob/"], "offset_ms": 7})
        # Two whole passes of the take (two bars of 2 s each) bring the knob
        # and no fader.
        since = time.monotonic() + 0.5
        time.sleep(8.5)
        self.assertEqual(heard_since(since), {"/knob/1"})
        # What every page and agent reads says what plays.
        replay = next(i for i in hub.ctl("get_state")["inputs"] if i["name"] == "replay")
        row = next(c for c in replay["channels"] if c["id"] == replayed)
        self.assertEqual((row["filter"], row["offset_ms"]), (["/knob/"], 7), row)

    def test_a_replays_channel_keeps_its_place_in_a_mix_through_a_routing_switch(self):
        # A replay's channels are never written to a routing: one that lands
        # while the take plays keeps them in the mixes it also has.
        folder = self.record()
        routing = self.home.music / "ovanti.audio" / "zelmor" / "routing"
        for name in ("default", "late"):
            (routing / name).mkdir(exist_ok=True)
            (routing / name / "routing.toml").write_text(
                'format = 1\n[[dest]]\nname = "out"\nsubscribe = ["/"]\n[[mix]]\nname = "band"\n')
        hub = e2e.ConsoleHub.start(self, self.home, self.console)
        hub.ctl("replay_start", {"take": folder.name, "link": "off"})
        hub.state_until(lambda s: any(i["name"] == "replay" for i in s["inputs"]))
        replayed = "replay\u00b7audio"
        hub.ctl("add_to_mix", {"mix": "band", "input": replayed})
        hub.ctl("set_mix_gain", {"mix": "band", "input": replayed, "gain": 0.5})
        hub.ctl("set_mix_mute", {"mix": "band", "input": replayed, "mute": True})
        hub.ctl("layer_save", {"layer": "routing"})
        self.assertNotIn("replay", (routing / "default" / "routing.toml").read_text())

        hub.ctl("layer_switch", {"layer": "routing", "name": "late"})
        state = hub.state_until(lambda s: s["layers"]["routing"]["current"] == "late")
        self.assertEqual(state["layers"]["routing"]["current"], "late", state["layers"])
        band = next(m for m in state["mixes"] if m["name"] == "band")
        self.assertEqual([(g["channel"], g["gain"], g.get("mute", False)) for g in band["gains"]],
                         [(replayed, 0.5, True)], band)

    def test_a_take_recorded_while_a_replay_plays_holds_what_was_live_only(self):
        folder = self.record()
        dump = PeerDump(self.dest_port)
        self.addCleanup(dump.close)
        hub = e2e.Running(["run", "--record", "Over it"], home=self.home, env={"ZELMOR_LOG": "info"})
        self.addCleanup(hub.__exit__)
        again = Path(hub.wait_stderr(re.compile(r"record: recording → (.+)\n")).group(1))
        hub.wait_stdout(BANNER)
        done = e2e.run(["ctl", "replay_start", json.dumps({"take": folder.name, "link": "off"}),
                        "--console", f"127.0.0.1:{self.console}"], home=self.home)
        self.assertEqual(done.status, 0, done.stderr)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and not any(a == "/knob/1" for _, a, _ in dump.heard()):
            time.sleep(0.2)
        self.assertIn("/knob/1", [a for _, a, _ in dump.heard()], hub.stderr)
        # The live channel the replay is swapped in for is recorded, and heard
        # by nobody while the replay plays.
        e2e.OscPeer().send(self.osc_port, "/live/x", 1)
        e2e.wait_text(again / "take.toml", lambda text: tomllib.loads(text or "").get("events", 0) >= 1)
        stopped = hub.stop()
        self.assertNotIn("panic", stopped.stderr)
        _, events, _ = read_events(again / "events.bin")
        self.assertEqual([m.address for _, _, m in events], ["/live/x"], stopped.stderr)
        self.assertNotIn("/live/x", [a for _, a, _ in dump.heard()])

    def test_a_replay_without_a_console_plays_at_once_and_a_missing_bar_stops_either_start(self):
        folder = self.record()
        dump = PeerDump(self.dest_port)
        self.addCleanup(dump.close)
        self.home.write_config(f"[osc]\nlisten_port = {self.osc_port}\n\n[console]\nenabled = false\n")
        hub = e2e.Running(["replay", folder.name, "--replay-link", "off"], home=self.home,
                          env={"ZELMOR_LOG": "info"})
        self.addCleanup(hub.__exit__)
        lines = int(hub.wait_stderr(re.compile(r"replay: (\d+) bar line\(s\) in the take\n")).group(1))
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline and not any(a == "/knob/1" for _, a, _ in dump.heard()):
            time.sleep(0.2)
        done = hub.stop()
        self.assertNotIn("playing as", done.stderr)
        self.assertIn("/knob/1", [a for _, a, _ in dump.heard()])

        # Bars the take has not, or that no take has: the same reason, in the
        # flags' words, whether the take starts at once or through the
        # console's plane.
        refusals = [
            (["--from", "99"], f"the take has {lines} bar line(s); there is no bar 99"),
            (["--from", "0"], f"the take has {lines} bar line(s); there is no bar 0"),
            (["--loop", "3..3"], "--loop wants <bar>..<bar>, first < second, from 1"),
            (["--loop", "1..3", "--from", "3"], "--from must lie before the loop's end"),
        ]
        for console in ("enabled = false", f"port = {self.console}"):
            self.home.write_config(f"[osc]\nlisten_port = {self.osc_port}\n\n[console]\n{console}\n")
            for bars, reason in refusals:
                with self.subTest(console=console, bars=bars):
                    failed = e2e.run(["replay", folder.name, "--replay-link", "off", *bars], home=self.home)
                    self.assertEqual(failed.status, 1, failed.stderr)
                    self.assertTrue(failed.stderr.endswith(f"Error: {reason}\n"), failed.stderr)

    def test_a_replay_that_fails_once_its_take_is_read_keeps_its_channels_listed(self):
        folder = self.record()
        hub = e2e.ConsoleHub.start(self, self.home, self.console)
        for params, reason in (({"from_bar": 99}, "there is no bar 99"), ({"from_bar": 0}, "there is no bar 0"),
                               ({"swap_audio": ["nope"]}, 'has no audio channel "nope"; its audio: audio')):
            with self.subTest(params=params):
                started = hub.ctl("replay_start", {"take": folder.name, "link": "off", **params})
                source = started["source"]
                row = hub.state_until(lambda s: any(i["name"] == source and i["source"].get("state") == "failed"
                                                    for i in s["inputs"]))
                row = next(i for i in row["inputs"] if i["name"] == source)
                self.assertIn(reason, row["source"]["error"])
                self.assertIn(f"{source}\u00b7audio", [c["id"] for c in row["channels"]], row)
                hub.wait_stderr(f"replay: {source} not started: ")

    def test_a_take_that_is_not_there_ends_the_replay_with_the_reason(self):
        done = e2e.run(["replay", "latest"], home=self.home)
        self.assertEqual(done.status, 1)
        takes = self.home.music / "ovanti.audio" / "zelmor" / "takes"
        self.assertTrue(done.stderr.endswith(f"Error: no takes in {takes}\n"), done.stderr)


if __name__ == "__main__":
    e2e.main()
