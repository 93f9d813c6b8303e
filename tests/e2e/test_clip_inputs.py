"""Clip inputs added one by one through `ctl add_input` to a running hub
each sound in `ctl levels` at their own level, under their own name: with
the fake MIDI controller playing beside them or not, added in any order,
after another was removed."""

import unittest

import zelmor_e2e as e2e
from test_mix_edits import write_tone

# Each clip's own peak, so that a meter read under another's name shows.
LEVELS = {"vocals": 0.2, "guitar": 0.35, "keys": 0.5, "bass": 0.65}


class FakeMidiHub(e2e.ConsoleHub):
    """A console hub started with `run --fake-midi`."""

    def __init__(self, home: e2e.Home, console: int) -> None:
        e2e.Running.__init__(self, ["run", "--fake-midi"], home=home, env={"ZELMOR_LOG": "info"})
        self.home = home
        self.console = console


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


if __name__ == "__main__":
    e2e.main()
