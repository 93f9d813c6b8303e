"""A take keeps the beat clock's timeline, the layer switches made while it
records and the documents in force at its start; a replay plays on the
take's own tempo and makes its switches again."""

import json
import re
import time
import tomllib
import unittest
from pathlib import Path

import zelmor_e2e as e2e

TEMPO = 90.0


class TakeGridTest(unittest.TestCase):
    def setUp(self):
        self.home = e2e.Home()
        self.addCleanup(self.home.cleanup)
        osc, self.console = e2e.free_port("udp"), e2e.free_port("tcp")
        self.home.write_config(f'[layers]\nvibe = "warm"\n\n[osc]\nlisten_port = {osc}\n\n'
                               f"[console]\nport = {self.console}\n")
        self.vibes = vibes = self.home.music / "ovanti.audio" / "zelmor" / "vibes"
        for name in ("warm", "cold"):
            (vibes / name).mkdir(parents=True)
            (vibes / name / "vibe.toml").write_text(f"format = 3\n# {name}\n")
        self.takes = self.home.music / "ovanti.audio" / "zelmor" / "takes"

    def vibe(self, hub: e2e.ConsoleHub) -> str:
        return hub.ctl("get_state")["layers"]["vibe"]["current"]

    def wait_vibe(self, hub: e2e.ConsoleHub, name: str, timeout: float = 30) -> None:
        state = hub.state_until(lambda s: s["layers"]["vibe"]["current"] == name, timeout)
        self.assertEqual(state["layers"]["vibe"]["current"], name, hub.stderr)

    def record(self, hub: e2e.ConsoleHub) -> Path:
        hub.ctl("link_set_tempo", {"bpm": TEMPO})
        deadline = time.monotonic() + 10
        while abs(hub.ctl("link_status")["bpm"] - TEMPO) > 0.01 and time.monotonic() < deadline:
            time.sleep(0.1)
        started = hub.ctl("record_start", {"name": "grid"})
        folder = Path(started["path"])
        time.sleep(1.0)
        hub.ctl("layer_switch", {"layer": "vibe", "name": "cold"})
        self.wait_vibe(hub, "cold")
        hub.wait_stderr('record: vibe switched to "cold" in the take')
        time.sleep(1.5)
        hub.ctl("record_stop")
        return folder

    def test_a_take_replays_on_its_tempo_and_switches_as_it_did(self):
        hub = e2e.ConsoleHub.start(self, self.home, self.console)
        folder = self.record(hub)

        meta = tomllib.loads((folder / "take.toml").read_text())
        self.assertEqual(meta["vibe"], "warm")
        self.assertEqual((meta["layers"]["vibe"], meta["layers"]["routing"]), ("warm", "default"))
        [switch] = meta["switch"]
        self.assertEqual((switch["layer"], switch["name"]), ("vibe", "cold"))
        self.assertGreater(switch["t_us"], 500_000)
        self.assertLess(switch["t_us"], meta["duration_us"])
        self.assertAlmostEqual(meta["quantum"], 4.0)
        # The documents in force at the start are copied beside the take:
        # the vibe with the tempo set before it (a tempo is kept in the vibe).
        self.assertEqual((folder / "vibe.toml").read_text(), (self.vibes / "warm" / "vibe.toml").read_text())
        self.assertIn(f"tempo = {TEMPO}", (folder / "vibe.toml").read_text())
        for name in ("inputs.toml", "outputs.toml", "routing.toml"):
            self.assertTrue((folder / name).is_file(), name)
        # The take list shows the switch too.
        [take] = [t for t in hub.ctl("list_takes")["takes"] if t["name"] == folder.name]
        self.assertEqual([(s["layer"], s["name"]) for s in take["switches"]], [("vibe", "cold")])

        # Back in the warm vibe at 120 BPM, the replay leads Link at the
        # take's 90 and switches to cold where the take did.
        hub.ctl("layer_switch", {"layer": "vibe", "name": "warm"})
        self.wait_vibe(hub, "warm")
        hub.ctl("link_set_tempo", {"bpm": 120.0})
        hub.ctl("replay_start", {"take": folder.name})
        hub.wait_stderr(f"replay: no Link session — founding one at {TEMPO:.2f} BPM\n", timeout=30)
        deadline = time.monotonic() + 20
        bpm = None
        while time.monotonic() < deadline:
            status = hub.ctl("link_status")
            bpm = status["bpm"]
            if status["mode"] == "joined" and abs(bpm - TEMPO) < 0.01:
                break
            time.sleep(0.2)
        self.assertAlmostEqual(bpm, TEMPO, delta=0.01, msg=hub.stderr)
        self.wait_vibe(hub, "cold")
        hub.ctl("replay_stop", {"source": "replay"})
        self.assertTrue(hub.alive())

    def test_a_take_started_with_run_record_carries_the_documents_in_force(self):
        hub = e2e.Running(["run", "--record", "at start"], home=self.home, env={"ZELMOR_LOG": "info"})
        self.addCleanup(hub.__exit__)
        folder = Path(hub.wait_stderr(re.compile(r"record: recording → (.+)\n")).group(1))
        hub.wait_stdout(re.compile(r"  recording +→ .*at-start \(console: Stop\)\n"))
        done = e2e.run(["ctl", "record_stop", "--console", f"127.0.0.1:{self.console}"], home=self.home)
        self.assertEqual(done.status, 0, done.stderr)
        self.assertEqual(json.loads(done.stdout)["on"], False)
        meta = tomllib.loads((folder / "take.toml").read_text())
        self.assertEqual(meta["layers"]["vibe"], "warm")
        self.assertEqual((folder / "vibe.toml").read_text(), "format = 3\n# warm\n")


if __name__ == "__main__":
    e2e.main()
