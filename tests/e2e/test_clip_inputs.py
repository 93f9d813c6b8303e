"""Clip inputs added one by one through `ctl add_input` to a running hub
each sound in `ctl levels` at their own level, under their own name: with
the fake MIDI controller playing beside them or not, added in any order,
after another was removed. A clip's sound keeps its own tempo: a clip of
60 BPM plays twice as fast on a hub at 120, heard in the take. Two channels
of one clip each keep their own offset, heard at an RTP receiver."""

import math
import re
import struct
import time
import tomllib
import unittest
import wave
from pathlib import Path

import zelmor_e2e as e2e
from test_audio_send import Rtp, tone_of
from test_mix_edits import write_tone

# Each clip's own peak, so that a meter read under another's name shows.
LEVELS = {"vocals": 0.2, "guitar": 0.35, "keys": 0.5, "bass": 0.65}


def hub_running(*extra: str) -> type:
    """A console hub started with `run` and `extra`."""

    class Hub(e2e.ConsoleHub):
        def __init__(self, home: e2e.Home, console: int) -> None:
            e2e.Running.__init__(self, ["run", *extra], home=home, env={"ZELMOR_LOG": "info"})
            self.home = home
            self.console = console

    return Hub


FakeMidiHub = hub_running("--fake-midi")
RecordingHub = hub_running("--record", "Clip")


class ClipInputsTest(unittest.TestCase):
    def setUp(self):
        self.home = e2e.Home()
        self.addCleanup(self.home.cleanup)
        _, _, self.console = self.home.write_ports_config()

    def add_clip(self, hub: e2e.ConsoleHub, name: str) -> None:
        clip = self.home.root / f"{name}.wav"
        if not clip.exists():
            write_tone(clip, 220.0 * (1 + list(LEVELS).index(name)), LEVELS[name], 2.0)
        hub.ctl("add_input", {"name": name, "kind": "audio", "source": f"clip:{clip}"})

    def peaks_once_right(self, hub: e2e.ConsoleHub, names) -> dict:
        """The clips' peaks by name once each is at its own level, or as they are after 20 s."""
        def peaks(answer):
            got = {c["channel"]: c["peak"] for c in answer["channels"]}
            return {n: round(got.get(f"local\u00b7{n}", 0.0), 3) for n in names}
        right = lambda answer: all(abs(p - LEVELS[n]) < 0.05 for n, p in peaks(answer).items())  # noqa: E731
        return peaks(hub.answer_until("levels", right, timeout=20))

    def test_every_clip_added_sounds_at_its_own_level_under_its_own_name(self):
        # (case, hub, steps: a name adds that clip, "-name" removes it)
        cases = [
            ("plain, four", e2e.ConsoleHub, ["vocals", "guitar", "keys", "bass"]),
            ("fake MIDI, three", FakeMidiHub, ["vocals", "guitar", "keys"]),
            ("fake MIDI, keys first", FakeMidiHub, ["keys", "vocals", "guitar", "bass"]),
            ("plain, one removed first", e2e.ConsoleHub, ["vocals", "guitar", "-vocals", "keys", "bass"]),
        ]
        for label, kind, steps in cases:
            with self.subTest(label):
                hub = kind.start(self, self.home, self.console)
                hub.call("link_set_playing", {"playing": True})
                for step in steps:
                    if step.startswith("-"):
                        hub.ctl("remove_input", {"input": step[1:]})
                    else:
                        self.add_clip(hub, step)
                names = [s for s in steps if not s.startswith("-") and "-" + s not in steps]
                peaks = self.peaks_once_right(hub, names)
                hub.stop()
                for path in (self.home.config_dir / "inputs").glob("*.toml"):
                    path.unlink()
                wrong = {n: p for n, p in peaks.items() if abs(p - LEVELS[n]) >= 0.05}
                self.assertEqual(wrong, {}, f"peaks {peaks}, meant {LEVELS}\n--- hub\n{hub.stderr}")

    def test_a_clip_keyed_past_a_byte_sounds_in_levels(self):
        # Every channel the hub has seen keeps its key, so a hub that had many
        # keys its channels past 255: 300 rows of the table (off) come first.
        clip = self.home.root / "vocals.wav"
        write_tone(clip, 220.0, LEVELS["vocals"], 2.0)
        spares = "".join(f'[[input.channel]]\nname = "spare {i}"\nkind = "audio"\nsource = "clip:{clip}"\n'
                         "enabled = false\n" for i in range(300))
        (self.home.config_dir / "inputs").mkdir(parents=True, exist_ok=True)
        (self.home.config_dir / "inputs" / "default.toml").write_text(
            f'format = 1\n[[input]]\nname = "local"\n{spares}')
        hub = e2e.ConsoleHub.start(self, self.home, self.console)
        hub.call("link_set_playing", {"playing": True})
        self.add_clip(hub, "vocals")
        keys = {c["id"]: c["key"] for i in hub.ctl("get_state")["inputs"] for c in i["channels"]}
        self.assertGreater(keys["local\u00b7vocals"], 255, keys)
        peaks = self.peaks_once_right(hub, ["vocals"])
        self.assertAlmostEqual(peaks["vocals"], LEVELS["vocals"], delta=0.05, msg=f"--- hub\n{hub.stderr}")


def take_frames(folder: Path) -> int:
    meta = folder / "take.toml"
    return tomllib.loads(meta.read_text()).get("frames", 0) if meta.exists() else 0


def pitch(path: Path, first: int, last: int) -> float:
    """The left channel's frequency over frames [first, last), from its whole
    periods: a block that a starved machine played silent (read short, which
    the channel's row says) breaks a period and is no change of pitch."""
    with wave.open(str(path), "rb") as take:
        rate = take.getframerate()
        take.setpos(first)
        data = take.readframes(last - first)
    return tone_of(memoryview(data).cast("h")[::2].tolist(), rate)[0]


class ClipTempoTest(unittest.TestCase):
    def test_a_clips_sound_plays_at_the_speed_its_tempo_asks(self):
        # A 1 kHz clip of 60 BPM on the hub's own beat of 120 plays at twice
        # its speed; set to 240 BPM while it plays, at half.
        home = e2e.Home()
        self.addCleanup(home.cleanup)
        _, _, console = home.write_ports_config()
        clip = home.root / "tone.wav"
        write_tone(clip, 1000.0, 0.5, 2.0)
        (home.config_dir / "inputs").mkdir(parents=True, exist_ok=True)
        (home.config_dir / "inputs" / "default.toml").write_text(
            'format = 1\n[[input]]\nname = "local"\n[[input.channel]]\n'
            f'name = "tone"\nkind = "audio"\nsource = "clip:{clip}"\nbpm = 60.0\n')
        hub = RecordingHub.start(self, home, console)
        folder = Path(hub.wait_stderr(re.compile(r"record: recording → (.+)\n")).group(1))
        e2e.wait_take_frames(folder, 5 * 48000)
        changed = take_frames(folder)
        hub.ctl("update_input", {"input": "tone", "clip": {"bpm": 240.0}})
        e2e.wait_take_frames(folder, changed + 5 * 48000)
        done = hub.stop()
        audio = folder / "audio.wav"
        heard = {"60 BPM": pitch(audio, changed - 2 * 48000, changed - 48000 // 2),
                 "240 BPM": pitch(audio, take_frames(folder) - 2 * 48000, take_frames(folder))}
        for label, hz in (("60 BPM", 2000.0), ("240 BPM", 500.0)):
            with self.subTest(label):
                self.assertAlmostEqual(heard[label], hz, delta=hz * 0.03, msg=f"{heard}\n--- hub\n{done.stderr}")


def write_clicks(path: Path, rate: int = 48000) -> None:
    """Two seconds of stereo clicks, one every 100 ms, each a sharp onset
    that decays within 4 ms."""
    frames = bytearray()
    for n in range(2 * rate):
        k = n % (rate // 10)
        v = int(0.8 * 32767 * math.exp(-k / 20.0)) if k < 200 else 0
        frames += struct.pack("<hh", v, v)
    e2e.write_wav(path, bytes(frames), rate)


def onsets(samples: list[int]) -> list[int]:
    """Where each click begins: the first loud sample after 100 quiet ones."""
    return [i for i in range(100, len(samples))
            if abs(samples[i]) > 3000 and max(abs(v) for v in samples[i - 100:i]) <= 3000]


class OneClipTwoChannelsTest(unittest.TestCase):
    def test_two_channels_of_one_clip_each_keep_their_own_offset(self):
        # `early` and `late` play the same file, `late` said to arrive 20 ms
        # late: the hub reads it 20 ms (960 frames) before `early`. Panned
        # apart, the right channel's clicks lead the left's by that much. Both
        # read one tape, whose cell held the last channel's lateness for both,
        # so the offset went unheard.
        home = e2e.Home()
        self.addCleanup(home.cleanup)
        _, osc, console = home.write_ports_config()
        clip = home.root / "clicks.wav"
        write_clicks(clip)
        rows = "".join(f'[[input.channel]]\nname = "{name}"\nkind = "audio"\nsource = "clip:{clip}"\n'
                       f"bpm = 120.0\nbars = 1\noffset_ms = {offset}\n" for name, offset in (("early", 0), ("late", 20)))
        (home.config_dir / "inputs").mkdir(parents=True, exist_ok=True)
        (home.config_dir / "inputs" / "default.toml").write_text(f'format = 1\n[[input]]\nname = "local"\n{rows}')
        receiver = e2e.udp_receiver(self)
        (home.config_dir / "outputs").mkdir(parents=True, exist_ok=True)
        (home.config_dir / "outputs" / "default.toml").write_text(
            f'format = 1\n[[dest]]\nname = "speakers"\nhost = "127.0.0.1"\nrtp_port = {receiver.getsockname()[1]}\n')
        hub = e2e.ConsoleHub.start(self, home, console)
        peer = e2e.OscPeer()
        self.addCleanup(peer.close)

        # Half-second windows until one holds both clicks apart on their own
        # sides, then the lag of the right channel after the left, by click.
        # The pans go again with each window, in case the first came early.
        deadline, lags = time.monotonic() + 30, []
        while time.monotonic() < deadline:
            for name, side in (("early", 0.0), ("late", 1.0)):
                peer.send(osc, f"/zelmor/action/mix/main/channel/{name}/pan", side)
            left, right = [], []
            while len(left) < 24000:
                samples = Rtp(receiver.recv(65536)).samples
                left += samples[0::2]
                right += samples[1::2]
            a, b = onsets(left), onsets(right)
            if len(a) < 3 or len(b) < 3 or max(abs(v) for v in left) < 3000:
                continue
            lags = sorted(min((j - i for j in b), key=abs) for i in a)
            if abs(lags[len(lags) // 2] + 960) <= 8:
                break
        self.assertTrue(lags, f"no clicks on both sides\n--- hub\n{hub.stderr}")
        self.assertAlmostEqual(lags[len(lags) // 2], -960, delta=8, msg=f"lags {lags}\n--- hub\n{hub.stderr}")


if __name__ == "__main__":
    e2e.main()
