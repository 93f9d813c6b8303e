"""The beat clock end to end: hubs side by side in one Link session, and the clock signals.

A test Link peer (ovanti-link-peer) founds the session, changes its tempo and
starts or stops the transport; on a hub those come from the console.

Beat agreement is judged from receive times: the router sends the clock
signals in bundles tagged "immediately", so the host time each beat was read
at does not reach the destination. Every beat signal is turned into the beat
line's value at time zero (beat − receive time × tempo ÷ 60); the path to the
destination only ever makes a beat look older, so the largest of those values
over a second of signals is the hub's line with most of that path taken out.
Two hubs agree when their lines lie within AGREEMENT_MS of each other. The
bound is five times the target of 1 ms that the benchmark (bench-link)
measures from the hubs' own clocks: what is left here is the router's pass,
the test's own scheduling and the load of the machine around it.
"""

import json
import math
import random
import re
import signal
import socket
import struct
import threading
import time
import unittest

import zelmor_e2e as e2e

# The banner, its extra lines included, up to the empty line that ends it.
BANNER = re.compile(r"  config             → .*\n(?:  .*\n)*\n")
CLOCK = "/zelmor/local/clock/"
AGREEMENT_MS = 5.0
OUTPUTS = "format = 1\n[sync]\nsignal_delay_ms = 0\ntd_round_trip_ms = 0\n"


def joined_line(session: str, bpm: str, peers: str = r"\d+") -> re.Pattern:
    return re.compile(r"link: Joined \(Joined\) in session " + re.escape(session) + rf" at {bpm} BPM, {peers} peer\(s\)")


def by_address(readings, name: str):
    return [(at, m.values()[0]) for at, m in readings if m.address == CLOCK + name]


def line_at_zero(readings) -> tuple[float, float]:
    """(tempo, the beat line's value at time 0) from a run of clock signals."""
    return line_at(readings, 0.0)


def line_at(readings, began: float, bpm: float | None = None) -> tuple[float, float]:
    """(tempo, the beat line's value at the monotonic time `began`): read near
    the signals, a tempo a few millionths off moves the line by no more than
    it does there. With `bpm`, the line runs at that tempo and the signals'
    tempo may wander a thousandth either side of it (a clock fitted to
    another's)."""
    tempos = {round(v, 3) for _, v in by_address(readings, "bpm")}
    if bpm is not None and tempos and all(abs(t - bpm) <= bpm * 0.001 for t in tempos):
        tempos = {bpm}
    if len(tempos) != 1:
        raise AssertionError(f"the tempo changed while the beat was read: {sorted(tempos)}")
    bpm = tempos.pop()
    beats = by_address(readings, "beat")
    if len(beats) < 10:
        raise AssertionError(f"only {len(beats)} beat signals")
    return bpm, max(beat - (at - began) * bpm / 60.0 for at, beat in beats)


class Hub:
    """One `run` hub on ports of its own, with a destination announced for the clock signals."""

    def __init__(self, test: unittest.TestCase, name: str) -> None:
        self.home = e2e.Home()
        test.addCleanup(self.home.cleanup)
        # Announced devices that never say hello again time out after 3 s;
        # these destinations say it once, so the hub keeps them a minute.
        self.osc_port = e2e.free_port("udp")
        self.home.write_config(
            f"[osc]\nlisten_port = {self.osc_port}\ndevice_timeout_ms = 60000\n\n[console]\nport = {e2e.free_port('tcp')}\n"
        )
        (self.home.config_dir / "outputs").mkdir(parents=True, exist_ok=True)
        (self.home.config_dir / "outputs" / "default.toml").write_text(OUTPUTS)
        self.process = e2e.Running(["run"], home=self.home, env={"ZELMOR_LOG": "info"})
        test.addCleanup(self.process.__exit__)
        self.process.wait_stdout(BANNER)
        self.dest = e2e.OscPeer()
        test.addCleanup(self.dest.close)
        self.dest.send(self.osc_port, "/zelmor/hub/hello", name, self.dest.port, CLOCK)
        welcome = self.dest.recv_until(lambda m: m.address == "/zelmor/hub/welcome")
        test.assertIsNotNone(welcome, self.process.stderr)

    def bpm(self, timeout: float = 10) -> float:
        got = self.dest.recv_until(lambda m: m.address == CLOCK + "bpm", timeout)
        if got is None:
            raise AssertionError(f"no bpm signal\n{self.process.stderr}")
        return got.values()[0]

    def drain(self) -> None:
        self.dest.collect(0.05)


class TwoHubsTest(unittest.TestCase):
    def agree(self, a: Hub, b: Hub, seconds: float = 1.0) -> float:
        """Reads both hubs' clock signals together and gives their tempo; fails when the beats disagree."""
        a.drain(), b.drain()
        ra, rb = e2e.collect_timed([a.dest, b.dest], seconds)
        (bpm_a, zero_a), (bpm_b, zero_b) = line_at_zero(ra), line_at_zero(rb)
        self.assertAlmostEqual(bpm_a, bpm_b, places=2)
        apart_ms = abs(zero_a - zero_b) * 60_000.0 / bpm_a
        self.assertLess(apart_ms, AGREEMENT_MS, f"the hubs' beats are {apart_ms:.3f} ms apart")
        return bpm_a

    def wait_bpm(self, hub: Hub, bpm: float, timeout: float = 15) -> None:
        deadline = time.monotonic() + timeout
        seen = None
        while time.monotonic() < deadline:
            seen = hub.bpm()
            if abs(seen - bpm) < 0.01:
                return
        self.fail(f"the hub's bpm stayed {seen}, not {bpm}\n{hub.process.stderr}")

    def test_two_hubs_join_a_session_agree_follow_it_and_go_on_when_the_others_leave(self):
        a, b = Hub(self, "a"), Hub(self, "b")

        # Before any session each hub keeps its own beat at the configured tempo, and says it waits.
        for hub in (a, b):
            hub.process.wait_stderr("link: waiting for a Link session to join (own beat at 120 BPM until then), quantum 4")
            hub.process.wait_stderr("link: Waiting (Searching) in session - at 120.00 BPM, 0 peer(s)")
            self.assertEqual(hub.bpm(), 120.0)
        time.sleep(0.5)  # two waiting hubs never make a session between them
        self.assertNotIn("link: Joined", a.process.stderr + b.process.stderr)

        with e2e.LinkPeer() as peer:
            self.assertEqual(peer.ask("found 130"), "ok")
            for hub in (a, b):
                hub.process.wait_stderr(joined_line(peer.node, "130.00"), timeout=10)
            self.assertEqual(self.agree(a, b), round(float(peer.state()["tempo"]), 3))

            self.assertEqual(peer.ask("tempo 90"), "ok")
            for hub in (a, b):
                self.wait_bpm(hub, 90.0)
            self.agree(a, b)

            # The stopped hub says goodbye: the peer sees it go long before its 5 s would run out.
            self.assertEqual(peer.state()["peers"], "2")
            stopped_at = time.monotonic()
            b.process.stop(signal.SIGTERM)
            while peer.state()["peers"] != "1":
                self.assertLess(time.monotonic() - stopped_at, 4.0, "the stopped hub was never seen to leave")
                time.sleep(0.02)
            a.process.wait_stderr(joined_line(peer.node, "90.00", peers="1"))
            self.assertAlmostEqual(a.bpm(), 90.0, places=2)

            # When the peer leaves too, the hub goes back to its own beat without a jump.
            a.drain()
            (before,) = e2e.collect_timed([a.dest], 1.0)
            self.assertEqual(peer.ask("leave"), "ok")
            a.process.wait_stderr("link: everyone else has left the session — waiting for the next one")
            a.process.wait_stderr(re.compile(r"link: Waiting \(Searching\) in session - at 90\.00 BPM, 0 peer\(s\)"))
            a.drain()
            (after,) = e2e.collect_timed([a.dest], 1.0)
        (bpm_before, zero_before), (bpm_after, zero_after) = line_at_zero(before), line_at_zero(after)
        self.assertEqual(bpm_before, bpm_after)
        jump_ms = abs(zero_before - zero_after) * 60_000.0 / bpm_after
        self.assertLess(jump_ms, AGREEMENT_MS, f"the beat jumped by {jump_ms:.3f} ms")
        self.assertTrue(a.process.alive())


class ClockSignalsTest(unittest.TestCase):
    def test_the_sample_signals_and_onbeat_while_the_transport_runs(self):
        hub = Hub(self, "lights")
        hub.drain()
        got = [m for _, m in e2e.collect_timed([hub.dest], 1.3)[0]]
        samples = [m for m in got if m.address != CLOCK + "onbeat"]
        samples = samples[[m.address for m in samples].index(CLOCK + "bpm") :]
        # Four signals a reading, in order, each with one float32.
        self.assertGreater(len(samples), 40)
        for i in range(0, len(samples) - 3, 4):
            bpm, beat, phase, running = samples[i : i + 4]
            self.assertEqual([m.address for m in (bpm, beat, phase, running)], [CLOCK + n for n in ("bpm", "beat", "phase", "running")])
            self.assertEqual({m.tags() for m in (bpm, beat, phase, running)}, {"f"})
            self.assertEqual(bpm.values(), [120.0])
            self.assertTrue(0.0 <= phase.values()[0] < 1.0)
            apart = abs(phase.values()[0] - (beat.values()[0] - math.floor(beat.values()[0])))
            self.assertLess(min(apart, 1.0 - apart), 1e-4)
            self.assertEqual(running.values(), [1.0])  # the own beat has no transport of its own: it runs

        # One int32 onbeat for each whole beat, close after the last reading below it (a late
        # turn may send a reading just past the beat before the onbeat: a tenth of a beat).
        onbeats = [(i, m) for i, m in enumerate(got) if m.address == CLOCK + "onbeat"]
        self.assertGreaterEqual(len(onbeats), 2, got)
        self.assertEqual({m.tags() for _, m in onbeats}, {"i"})
        numbers = [m.values()[0] for _, m in onbeats]
        self.assertEqual(numbers, list(range(numbers[0], numbers[0] + len(numbers))))
        for index, message in onbeats:
            before = [m.values()[0] for m in got[:index] if m.address == CLOCK + "beat"]
            if before:
                self.assertTrue(message.values()[0] - 0.5 <= before[-1] <= message.values()[0] + 0.1, (before[-1], message))

        # A stopped session stops the transport: running 0.0 and no onbeat, until it plays again.
        with e2e.LinkPeer() as peer:
            self.assertEqual(peer.ask("found 120"), "ok")
            hub.process.wait_stderr(joined_line(peer.node, "120.00"), timeout=10)
            self.assertEqual(peer.ask("stop"), "ok")
            self.assertIsNotNone(hub.dest.recv_until(lambda m: m.address == CLOCK + "running" and m.values() == [0.0], 3))
            stopped = hub.dest.collect(1.2)
            self.assertNotIn(CLOCK + "onbeat", [m.address for m in stopped])
            self.assertEqual({m.values()[0] for m in stopped if m.address == CLOCK + "running"}, {0.0})
            self.assertEqual(peer.ask("play"), "ok")
            onbeat = hub.dest.recv_until(lambda m: m.address == CLOCK + "onbeat", 3)
            self.assertIsNotNone(onbeat, hub.process.stderr)
            self.assertEqual(onbeat.tags(), "i")


class LinkThroughCtlTest(unittest.TestCase):
    def test_the_running_generator_takes_commands_and_reports_its_status(self):
        home = e2e.Home()
        self.addCleanup(home.cleanup)
        _, _, console = home.write_ports_config()
        hub = e2e.ConsoleHub.start(self, home, console)

        def status(accept) -> dict:
            deadline = time.monotonic() + 10
            while True:
                done = hub.call("link_status")
                if done.status == 0 and accept(json.loads(done.stdout)):
                    return json.loads(done.stdout)
                if time.monotonic() > deadline:
                    raise AssertionError(f"link_status: {done.stdout}{done.stderr}\n{hub.stderr}")
                time.sleep(0.2)

        self.assertEqual(status(lambda s: True)["bpm"], 120)
        hub.ctl("link_start")
        self.assertEqual(status(lambda s: s["mode"] == "started")["peers"], 0)
        hub.ctl("link_set_tempo", {"bpm": 96})
        status(lambda s: s["bpm"] == 96)
        hub.ctl("link_set_playing", {"playing": True})
        status(lambda s: s["playing"])

    def test_a_peer_on_this_machine_is_named_by_the_app_holding_its_socket(self):
        # The app is asked of the system only where the hub may use real devices.
        for real_io, app in (("on", "ovanti-link-peer"), ("off", None)):
            with self.subTest(real_io=real_io):
                home = e2e.Home()
                self.addCleanup(home.cleanup)
                _, _, console = home.write_ports_config()
                hub = e2e.ConsoleHub.start(self, home, console, real_io=real_io)
                with e2e.LinkPeer() as peer:
                    self.assertEqual(peer.ask("found 120"), "ok")

                    def peer_row(status):
                        rows = [p for p in status.get("peer_list", []) if p["node"] == peer.node]
                        return rows[0] if rows else None
                    status = hub.answer_until(
                        "link_status", lambda s: peer_row(s) is not None and (app is None or "app" in peer_row(s)))
                    row = peer_row(status)
                    self.assertIsNotNone(row, f"{status}\n{hub.stderr}")
                    if app is None:
                        time.sleep(1.0)
                        row = peer_row(hub.ctl("link_status"))
                    self.assertTrue(row["local"], row)
                    self.assertEqual(row.get("app"), app, row)


def write_clicks(path, bpm: float, seconds: float, rate: int = 48000) -> None:
    """A stereo 16-bit WAV of short noise bursts on every beat."""
    noise = random.Random(1)
    period = round(rate * 60.0 / bpm)
    frames = bytearray()
    for n in range(int(seconds * rate)):
        since = (n % period) / rate
        v = int(0.8 * 32767 * math.exp(-since * 150) * (noise.random() * 2 - 1)) if since < 0.03 else 0
        frames += struct.pack("<hh", v, v)
    e2e.write_wav(path, bytes(frames), rate)


def click_frames(bpm: float, beats: int, rate: int = 48000) -> bytes:
    """`beats` beats of stereo L16 (big-endian) with a noise burst on each, to loop."""
    noise = random.Random(1)
    period = round(rate * 60.0 / bpm)
    frames = bytearray()
    for n in range(period * beats):
        since = (n % period) / rate
        v = int(0.8 * 32767 * math.exp(-since * 150) * (noise.random() * 2 - 1)) if since < 0.03 else 0
        frames += struct.pack(">hh", v, v)
    return bytes(frames)


class RtpClicks(threading.Thread):
    """Sends a loop of clicks to an RTP input in real time, 5 ms a packet. Unlike
    a clip, which plays at the hub's tempo, this keeps its own."""

    def __init__(self, port: int, bpm: float) -> None:
        super().__init__(daemon=True)
        self.port, self.loop, self.stopped = port, click_frames(bpm, 3), threading.Event()

    def run(self) -> None:
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as out:
            packet, sent, began = 240 * 4, 0, time.monotonic()
            while not self.stopped.is_set():
                at = (sent * 4) % len(self.loop)
                body = (self.loop + self.loop[:packet])[at : at + packet]
                out.sendto(struct.pack(">BBHII", 0x80, 96, (sent // 240) & 0xFFFF, sent & 0xFFFFFFFF, 7) + body,
                           ("127.0.0.1", self.port))
                sent += 240
                ahead = began + sent / 48000 - time.monotonic()
                if ahead > 0:
                    time.sleep(ahead)


class BeatFollowTest(unittest.TestCase):
    def test_following_an_audio_input_hears_its_beat(self):
        home = e2e.Home()
        self.addCleanup(home.cleanup)
        _, _, console = home.write_ports_config()
        clip = home.root / "clicks.wav"
        write_clicks(clip, 120.0, 8.0)
        hub = e2e.ConsoleHub.start(self, home, console)
        hub.ctl("add_input", {"name": "clicks", "kind": "audio", "source": f"clip:{clip}"})
        patch = hub.ctl("set_beat_follow", {"source": "clicks"})
        self.assertIn({"path": "beat_follow/source", "value": "local\u00b7clicks"}, patch["changes"])

        status = hub.answer_until("link_status", lambda s: s.get("follow", {}).get("locked"), timeout=20)
        self.assertIn("follow", status, f"nothing heard from the input\n{hub.stderr}")
        self.assertTrue(status["follow"]["locked"], status)
        self.assertAlmostEqual(status["follow"]["bpm"], 120.0, delta=1.0)
        self.assertTrue(status["follow"]["steers"])  # the hub's own beat, no session

        # The Link commands answer the session as it stands, with what is heard in it.
        answer = hub.ctl("link_set_playing", {"playing": True})
        self.assertEqual(sorted(answer["follow"]), ["bpm", "confidence", "locked", "nudge_ms", "steers"])

    def test_the_configured_follow_is_read_as_set_beat_follow_takes_it(self):
        # Written by hand: blanks around `main`, a channel by its name.
        for written, shown in ((" main ", "main"), ("clicks", "local\u00b7clicks")):
            with self.subTest(written=written):
                home = e2e.Home()
                self.addCleanup(home.cleanup)
                path, _, console = home.write_ports_config()
                path.write_text(path.read_text() + f'\n[link]\nfollow = "{written}"\n')
                (home.config_dir / "inputs").mkdir(parents=True)
                (home.config_dir / "inputs" / "default.toml").write_text(
                    'format = 1\n[[input]]\nname = "local"\n[[input.channel]]\nname = "clicks"\n'
                    'kind = "audio"\nsource = "tone:440"\n')
                with e2e.ConsoleHub(home, console) as hub:
                    hub.wait_stdout(e2e.BANNER)
                    self.assertEqual(hub.ctl("get_state")["beat_follow"], {"source": shown, "proposes": False})
                    # Taken: a tap answers the Link session (while not following it is refused).
                    self.assertIn("bpm", hub.ctl("beat_tap"))

    def test_a_beat_of_its_own_moves_the_clock_and_goes_into_a_session_only_when_proposed(self):
        home = e2e.Home()
        self.addCleanup(home.cleanup)
        osc, console = e2e.free_port("udp"), e2e.free_port("tcp")
        home.write_config(f"[osc]\nlisten_port = {osc}\ndevice_timeout_ms = 60000\n\n[console]\nport = {console}\n")
        (home.config_dir / "outputs").mkdir(parents=True, exist_ok=True)
        (home.config_dir / "outputs" / "default.toml").write_text(OUTPUTS)
        hub = e2e.ConsoleHub.start(self, home, console)
        dest = e2e.OscPeer()
        self.addCleanup(dest.close)
        dest.send(osc, "/zelmor/hub/hello", "lights", dest.port, CLOCK)
        self.assertIsNotNone(dest.recv_until(lambda m: m.address == "/zelmor/hub/welcome"), hub.stderr)
        rtp = e2e.free_port("udp")
        clicks = RtpClicks(rtp, 90.0)
        clicks.start()
        self.addCleanup(clicks.stopped.set)
        hub.ctl("add_input", {"name": "drums", "kind": "audio", "source": f"rtp:{rtp}"})
        hub.ctl("set_beat_follow", {"source": "drums"})

        # The first lock may come a little off on a loaded machine (the clicks' sender is a thread here) and settle.
        status = hub.answer_until("link_status", lambda s: s.get("follow", {}).get("locked")
                                  and abs(s["follow"].get("bpm", 0) - 90.0) <= 0.5, timeout=20)
        self.assertAlmostEqual(status.get("follow", {}).get("bpm", 0), 90.0, delta=0.5, msg=f"{status}\n{hub.stderr}")
        # The hub's own beat goes to the heard tempo, and its clock signals say so.
        got = dest.recv_until(lambda m: m.address == CLOCK + "bpm" and abs(m.values()[0] - 90.0) < 0.5, 5)
        self.assertIsNotNone(got, hub.stderr)

        with e2e.LinkPeer() as peer:
            self.assertEqual(peer.ask("found 130"), "ok")
            joined = hub.answer_until("link_status", lambda s: s["mode"] == "joined", timeout=10)
            self.assertFalse(joined["follow"]["steers"], joined)
            time.sleep(1.5)  # the heard beat is not proposed: the session keeps its tempo
            self.assertAlmostEqual(float(peer.state()["tempo"]), 130.0, places=2)

            hub.ctl("set_beat_follow", {"source": "drums", "proposes": True})
            deadline = time.monotonic() + 10
            while abs(float(peer.state()["tempo"]) - 90.0) > 0.5:
                self.assertLess(time.monotonic(), deadline, f"the session never took the heard tempo\n{hub.stderr}")
                time.sleep(0.2)
            self.assertTrue(hub.ctl("link_status")["follow"]["steers"])

if __name__ == "__main__":
    e2e.main()
