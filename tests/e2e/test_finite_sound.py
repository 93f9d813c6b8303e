"""A float clip whose middle holds samples that are no number (NaN, ±inf)
is heard as silence there and whole everywhere else: the rest of the clip
and a second channel beside it, with and without the limiter on `main` and
through a plug-in on the channel, at an RTP receiver, in a take and in the
meters a page gets."""

import math
import os
import re
import struct
import time
import unittest
import wave
from pathlib import Path

import zelmor_e2e as e2e
from test_audio_send import Rtp
from test_clip_inputs import RecordingHub
from test_mix_edits import write_tone

RATE = 48000
FIXTURES = Path(os.environ.get("ZELMOR_PLUGIN_FIXTURES", "/nonexistent"))
TONE_HZ, HUM_HZ = 440.0, 1000.0
WINDOW = RATE // 20  # 50 ms: whole periods of both tones
# Longer than the two-second loop: a stretch this long holds the bad run once.
STRETCH = 44
TONE = "local\u00b7tone"


def write_float_tone(path: Path, hz: float, amplitude: float, seconds: float, bad_at: float, bad_frames: int) -> None:
    """A stereo 32-bit float WAV of one sine whose `bad_frames` frames from
    `bad_at` seconds on are NaN, +inf and -inf by turns."""
    bad = (float("nan"), float("inf"), float("-inf"))
    first = int(bad_at * RATE)
    data = bytearray()
    for n in range(int(seconds * RATE)):
        v = bad[n % 3] if first <= n < first + bad_frames else amplitude * math.sin(2 * math.pi * hz * n / RATE)
        data += struct.pack("<ff", v, v)
    fmt = struct.pack("<HHIIHH", 3, 2, RATE, RATE * 8, 8, 32)  # IEEE float
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    path.write_bytes(b"RIFF" + struct.pack("<I", len(body)) + body)


def bins(hz: float) -> list[tuple[float, float]]:
    w = 2 * math.pi * hz / RATE
    return [(math.cos(w * n), math.sin(w * n)) for n in range(WINDOW)]


BINS = {hz: bins(hz) for hz in (TONE_HZ, HUM_HZ)}


def window(samples: list[float]) -> tuple[float, float, float]:
    """(tone, hum, peak) of one 50 ms window: each tone's amplitude by its DFT bin."""
    def amplitude(hz: float) -> float:
        re_ = sum(s * c for s, (c, _) in zip(samples, BINS[hz]))
        im = sum(s * z for s, (_, z) in zip(samples, BINS[hz]))
        return 2 * math.hypot(re_, im) / WINDOW
    return amplitude(TONE_HZ), amplitude(HUM_HZ), max(abs(s) for s in samples)


class Whole:
    """Windows heard one after another, until STRETCH of them in a row are
    whole: the hum at its level in every one, nothing louder than the two
    tones together, and the tone there in all but the two windows the bad
    run may touch."""

    def __init__(self) -> None:
        self.run: list[tuple[float, float, float]] = []
        self.seen: list[tuple[float, float, float]] = []

    def add(self, w: tuple[float, float, float]) -> bool:
        self.seen.append(w)
        tone, hum, peak = w
        if hum < 0.2 or peak > 0.55:
            self.run = []
            return False
        self.run.append(w)
        while sum(1 for t, _, _ in self.run[-STRETCH:] if t < 0.2) > 2:
            self.run.pop(0)
        return len(self.run) >= STRETCH

    def story(self) -> str:
        odd = [f"{i}: tone {t:.2f} hum {h:.2f} peak {p:.2f}" for i, (t, h, p) in enumerate(self.seen)
               if t < 0.2 or h < 0.2 or p > 0.55]
        return "\n".join(odd[:40])


def left_of(samples, scale: float) -> list[float]:
    return [s / scale for s in samples[0::2]]


class NotANumberTest(unittest.TestCase):
    def setUp(self):
        self.home = e2e.Home()
        self.addCleanup(self.home.cleanup)
        _, _, self.console = self.home.write_ports_config()
        config = self.home.config_dir
        tone, hum = self.home.root / "tone.wav", self.home.root / "hum.wav"
        # Two seconds, one bar at 120 BPM: 20 ms of bad samples in the middle.
        write_float_tone(tone, TONE_HZ, 0.25, 2.0, 1.0, 960)
        write_tone(hum, HUM_HZ, 0.25, 2.0)
        rows = "".join(f'[[input.channel]]\nname = "{name}"\nkind = "audio"\nsource = "clip:{clip}"\n'
                       "bpm = 120.0\nbars = 1\n" for name, clip in (("tone", tone), ("hum", hum)))
        (config / "inputs").mkdir(parents=True)
        (config / "inputs" / "default.toml").write_text(f'format = 1\n[[input]]\nname = "local"\n{rows}')
        self.receiver = e2e.udp_receiver(self)
        (config / "outputs").mkdir(parents=True)
        (config / "outputs" / "default.toml").write_text(
            f'format = 1\n[[dest]]\nname = "stream"\nhost = "127.0.0.1"\nrtp_port = {self.receiver.getsockname()[1]}\n')

    def heard_whole(self, what: str, hub: e2e.ConsoleHub, timeout: float = 30) -> None:
        whole, left = Whole(), []
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            left += left_of(Rtp(self.receiver.recv(65536)).samples, 32768)
            while len(left) >= WINDOW:
                if whole.add(window(left[:WINDOW])):
                    return
                left = left[WINDOW:]
        self.fail(f"{what}: never {STRETCH} windows in a row heard whole\n{whole.story()}\n--- hub\n{hub.stderr}")

    def meters_read_numbers(self, hub: e2e.ConsoleHub) -> None:
        """What a page watching the levels gets over more than a loop: every
        meter a number, the tone's channel never over its own peak."""
        blocks, levels = [], []
        with e2e.ConsoleSocket(self.console, origin=f"http://127.0.0.1:{self.console}") as page:
            page.recv_until(lambda m: m["t"] == "state")
            page.send({"t": "watch", "addrs": [], "levels": True})
            first = None
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline:
                m = page.recv()
                if m["t"] == "levels":
                    levels.append(m)
                elif m["t"] == "audio":
                    blocks += m.get("blocks", [])
                    first = first or m["ts"]
                    if m["ts"] - first > 2_500_000:  # µs
                        break
        self.assertGreater(len(blocks), 300, f"the page got {len(blocks)} audio blocks")
        self.assertEqual([b for b in blocks if None in b], [])
        tone = [c for m in levels for c in m.get("channels", []) if c["channel"] == TONE]
        self.assertTrue(tone, levels)
        self.assertEqual([c for c in tone if not c["peak"] < 0.3 or not c["rms"] > 0.1], [])
        mains = [x for m in levels for x in m.get("mixes", []) if x["mix"] == "main"]
        self.assertEqual([x for x in mains if not x["rms"] > 0.1], [])

    def test_the_bad_run_is_silence_and_everything_else_is_heard_whole(self):
        hub = e2e.ConsoleHub.start(self, self.home, self.console)
        hub.call("link_set_playing", {"playing": True})
        hub.ctl("set_mix_limiter", {"mix": "main", "on": False})
        with self.subTest("main without its limiter"):
            self.heard_whole("main without its limiter", hub)
        with self.subTest("the meters"):
            self.meters_read_numbers(hub)
        # A limiter that met a NaN held on to it: main fell silent after every bad run.
        hub.ctl("set_mix_limiter", {"mix": "main", "on": True})
        with self.subTest("main through its limiter"):
            self.heard_whole("main through its limiter", hub)
        gain = FIXTURES / "clap" / "gain.clap"
        with self.subTest("a plug-in on the channel"):
            if not gain.exists():
                self.skipTest(f"the test plug-ins are not built ({FIXTURES})")
            hub.ctl("plugin_load", {"channel": TONE, "path": str(gain)})
            hub.state_until(lambda s: [p["status"] for p in s.get("plugins", [])] == ["ready"])
            self.heard_whole("the tone through a plug-in", hub)
        self.assertTrue(hub.alive())

    def test_a_take_holds_the_bad_run_as_silence(self):
        hub = RecordingHub.start(self, self.home, self.console)
        folder = Path(hub.wait_stderr(re.compile(r"record: recording → (.+)\n")).group(1))
        e2e.wait_take_frames(folder, 6 * RATE)
        done = hub.stop()
        with wave.open(str(folder / "audio.wav"), "rb") as take:
            self.assertEqual(take.getsampwidth(), 2)
            data = take.readframes(take.getnframes())
        left = left_of(memoryview(data).cast("h").tolist(), 32768)
        whole = Whole()
        found = any(whole.add(window(left[i:i + WINDOW])) for i in range(0, len(left) - WINDOW + 1, WINDOW))
        self.assertTrue(found, f"the take never held {STRETCH} windows in a row whole\n{whole.story()}\n"
                               f"--- hub\n{done.stderr}")


if __name__ == "__main__":
    e2e.main()
