"""`vibe_try` on a running hub: a take recorded from `main` while a player
sends a tone into the channel `local·audio` and a controller moves, tried
through `ctl` against the running routing and another of the routing folder.
The answer measures `main` and `replays` and counts the take's events each
routing would send; the same call twice gives the same hashes, and a try
changes nothing in the hub."""

import json
import re
import time
import unittest
from pathlib import Path

import zelmor_e2e as e2e
from test_audio_send import ToneSender
from test_takes import read_events

BANNER = re.compile(r"  config             → .*\n(?:  .*\n)*\n")
SENT = [("/fader", 0.25), ("/fader", 0.75), ("/knob/1", 3)]
RATE = 48000


class VibeTryTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = e2e.Home()
        _, cls.osc_port, cls.console = cls.home.write_ports_config()
        config = cls.home.config_dir
        (config / "outputs").mkdir(parents=True, exist_ok=True)
        (config / "outputs" / "default.toml").write_text(
            "format = 1\n[sync]\nsignal_delay_ms = 0\ntd_round_trip_ms = 0\n"
            f'[[dest]]\nname = "out"\nhost = "127.0.0.1"\nport = {e2e.free_port("udp")}\n')
        source = e2e.free_port("udp")
        (config / "inputs").mkdir(parents=True, exist_ok=True)
        (config / "inputs" / "default.toml").write_text(
            f'format = 1\n[[input]]\nname = "local"\n[[input.channel]]\nname = "osc"\nkind = "osc"\n'
            f'[[input.channel]]\nname = "audio"\nkind = "audio"\nsource = "rtp:{source}"\n')
        routings = cls.home.music / "ovanti.audio" / "zelmor" / "routing"
        (routings / "default").mkdir(parents=True)
        (routings / "default" / "routing.toml").write_text(
            'format = 1\n[[dest]]\nname = "out"\nsubscribe = ["/fader"]\n')
        # Another routing: the knobs go out, and `replays` hears the take's channel at half.
        (routings / "knobs").mkdir(parents=True)
        (routings / "knobs" / "routing.toml").write_text(
            'format = 1\n[[mix]]\nname = "replays"\ngains = { "local·audio" = 0.5 }\n'
            '[[dest]]\nname = "out"\nsubscribe = ["/knob/"]\n[[plugin]]\nname = "room"\nmix = "main"\n')

        player = ToneSender(source, 1000.0, 0.5)
        try:
            hub = e2e.Running(["run", "--record", "Trial"], home=cls.home, env={"ZELMOR_LOG": "info"})
            try:
                cls.take = Path(hub.wait_stderr(re.compile(r"record: recording → (.+)\n")).group(1))
                hub.wait_stdout(BANNER)
                time.sleep(1.0)
                sender = e2e.OscPeer()
                for address, value in SENT:
                    sender.send(cls.osc_port, address, value)
                    time.sleep(0.3)
                time.sleep(1.5)
                hub.stop()
            finally:
                hub.__exit__()
        finally:
            player.close()

    @classmethod
    def tearDownClass(cls):
        cls.home.cleanup()

    def setUp(self):
        self.hub = e2e.ConsoleHub.start(self, self.home, self.console)

    def test_a_take_tried_on_a_running_hub_answers_its_figures_the_same_each_time(self):
        # Once the hub has settled (its player gone quiet), nothing changes unless asked.
        def settled(state):
            local = next(i for i in state["inputs"] if i["name"] == "local")
            audio = next(c for c in local["channels"] if c["name"] == "audio")
            return "waiting for RTP" in (audio.get("status") or "")

        before = self.hub.state_until(settled, timeout=90)
        local = next(i for i in before["inputs"] if i["name"] == "local")
        self.assertTrue(settled(before), f"the player never went quiet: {local['channels']}\n{self.hub.stderr}")
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            time.sleep(1.0)
            now = self.hub.ctl("get_state")
            if now["rev"] == before["rev"]:
                break
            before = now
        rev = before["rev"]
        tried = self.hub.ctl("vibe_try", {"take": self.take.name})
        self.assertEqual(set(tried), {"vibe", "routing", "take", "seconds", "sample_rate", "channels", "frames",
                                      "outputs", "events"}, tried)
        self.assertEqual((tried["routing"], tried["take"]), ("default", self.take.name))
        self.assertEqual((tried["sample_rate"], tried["channels"]), (RATE, 2))
        self.assertGreater(tried["seconds"], 2.0)
        self.assertEqual(tried["frames"], round(tried["seconds"] * RATE))
        main, replays = tried["outputs"]
        self.assertEqual((main["name"], replays["name"]), ("main", "replays"))
        # The tone the take recorded, through `main`; `replays` hears a network player at unity too.
        self.assertAlmostEqual(main["peak"], 0.5, delta=0.02)
        self.assertAlmostEqual(main["rms"], 0.5 / 2 ** 0.5, delta=0.05)
        self.assertEqual(replays["peak"], main["peak"], tried)
        self.assertRegex(main["hash"], r"^[0-9a-f]{16}$")
        self.assertGreaterEqual(tried["events"]["played"], len(SENT), tried)
        self.assertEqual(tried["events"]["routed"], 2, tried)  # the faders go out, the knob does not

        again = self.hub.ctl("vibe_try", {"take": self.take.name})
        self.assertEqual(again, tried)
        # Nothing changed: no revision.
        self.assertEqual(self.hub.ctl("get_state")["rev"], rev, [self.hub.ctl("changes_since", {"cursor": rev}), before["inputs"]])

        # A second of it: the start of the same render.
        second = self.hub.ctl("vibe_try", {"take": self.take.name, "seconds": 1})
        self.assertEqual((second["frames"], second["seconds"]), (RATE, 1.0))
        self.assertNotEqual(second["outputs"][0]["hash"], main["hash"])

    def test_the_take_holds_every_event_sent(self):
        _, events, anchors = read_events(self.take / "events.bin")
        held = [(m.address, m.values()) for _, _, m in events if m.address in ("/fader", "/knob/1")]
        self.assertEqual(held, [(address, [value]) for address, value in SENT],
                         ([(t, m.address) for t, _, m in events], anchors))

    def test_another_routing_of_the_folder_plays_as_its_file_says(self):
        tried = self.hub.ctl("vibe_try", {"take": self.take.name, "routing": "knobs"})
        self.assertEqual(tried["routing"], "knobs")
        main, replays = tried["outputs"]
        self.assertAlmostEqual(replays["peak"], main["peak"] / 2, delta=0.01)
        self.assertEqual(tried["events"]["routed"], 1, tried)
        self.assertEqual(tried["notes"],
                         ["plugin slot room not run: a try plays the vibe without its plugins yet"])
        self.assertEqual(self.hub.ctl("vibe_try", {"take": self.take.name, "routing": "knobs"}), tried)
        # The running routing is still the running one.
        self.assertEqual(self.hub.ctl("vibe_try", {"take": self.take.name})["events"]["routed"], 2)

    def test_what_cannot_be_tried_is_refused_in_words(self):
        cases = [
            ({"take": self.take.name, "seconds": 0}, "seconds 0 is not a length: give a number above 0"),
            ({"take": "no such take"}, 'no take "no such take" in '),
            ({"take": self.take.name, "routing": "gone"}, "gone"),
            ({"take": self.take.name, "vibe": "gone"}, "gone"),
        ]
        for params, words in cases:
            with self.subTest(params=params):
                self.assertIn(words, self.hub.refusal("vibe_try", params))

    def test_a_take_still_recording_is_not_tried(self):
        self.hub.stop()
        hub = e2e.Running(["run", "--record", "Now"], home=self.home, env={"ZELMOR_LOG": "info"})
        self.addCleanup(hub.__exit__)
        live = Path(hub.wait_stderr(re.compile(r"record: recording → (.+)\n")).group(1))
        hub.wait_stdout(BANNER)
        done = e2e.run(["ctl", "vibe_try", json.dumps({"take": live.name}), "--console", f"127.0.0.1:{self.console}"],
                       home=self.home)
        self.assertEqual(done.status, 1, done.stdout)
        self.assertIn(f'take "{live.name}" is still recording', done.stderr)
        hub.stop()


if __name__ == "__main__":
    e2e.main()
