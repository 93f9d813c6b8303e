"""`run --fake-pad` plays a deterministic fake gamepad into the hub: a static
destination hears, through `oscdump`, the pad become active first, then its
sticks as they move (each value with its 0..1 form), the same in two runs;
`list_pads` lists the pad as read. Without the fake, a hub that runs without
real devices refuses game controllers in its own words and publishes nothing
of a pad."""

import json
import shutil
import time
import unittest

import zelmor_e2e as e2e
from test_midi import OscDump

PAD = "/zelmor/local/pad/fake-pad/"


def lx_values(lines) -> list[float]:
    """The left stick's values as they changed: a refresh repeats the value
    of the moment, at a step that depends on how loaded the machine is."""
    heard = [float(rest.split()[1]) for _, a, rest in lines if a == PAD + "lx"]
    return [v for i, v in enumerate(heard) if i == 0 or v != heard[i - 1]]


@unittest.skipUnless(shutil.which("oscdump"), "liblo-tools is not installed")
class FakePadTest(unittest.TestCase):
    def setUp(self):
        self.home = e2e.Home()
        self.addCleanup(self.home.cleanup)
        _, self.osc_port, self.console = self.home.write_ports_config()
        self.port = self.home.write_static_destination("/zelmor/local/pad/")

    def start(self, *args: str) -> e2e.Running:
        hub = e2e.Running(["run", *args], home=self.home, env={"ZELMOR_LOG": "info"})
        self.addCleanup(hub.__exit__)
        hub.wait_stdout(e2e.BANNER)
        return hub

    def dump(self) -> OscDump:
        dump = OscDump(self.port)
        self.addCleanup(dump.close)
        return dump

    def test_the_fake_pad_is_active_first_then_moves_its_sticks_the_same_each_run(self):
        runs = []
        for run in range(2):
            dump = self.dump()
            hub = self.start("--fake-pad")
            lines = dump.until(lambda got: len(lx_values(got)) >= 30)
            if run == 0:
                listed = e2e.run(["ctl", "list_pads", "--console", f"127.0.0.1:{self.console}"], home=self.home)
                self.assertEqual(listed.status, 0, listed.stderr)
                self.assertEqual(json.loads(listed.stdout),
                                 {"pads": [{"name": "fake-pad", "controller": "fake pad", "added": False,
                                            "open": True}]})
            done = hub.stop()
            dump.close()
            self.assertIn("pad: fake pad reading", done.stderr)
            self.assertIn("generator pad started", done.stderr)
            self.assertGreater(len(lines), 0)
            self.assertEqual(lines[0][1:], (PAD + "active", "f 1.000000"), lines[:3])
            # Every stick value comes with its 0..1 form next to it.
            for i, (_, address, rest) in enumerate(lines):
                if address == PAD + "lx" and i + 1 < len(lines):  # the last may wait for its pair
                    self.assertEqual(lines[i + 1][1], PAD + "n/lx", lines[i: i + 2])
                    value = float(rest.split()[1])
                    self.assertAlmostEqual(float(lines[i + 1][2].split()[1]), (value + 1) / 2, places=5)
            values = lx_values(lines)
            # A stick moves by at most 0.06 a step.
            self.assertTrue(all(abs(b - a) <= 0.0601 for a, b in zip(values, values[1:])), values)
            runs.append(values[:30])
        self.assertEqual(runs[0], runs[1])

    def test_without_real_devices_game_controllers_are_refused_and_nothing_is_published(self):
        dump = self.dump()
        hub = self.start()
        time.sleep(1.0)
        listed = e2e.run(["ctl", "list_pads", "--console", f"127.0.0.1:{self.console}"], home=self.home)
        done = hub.stop()
        self.assertIn("WARN  zelmor_hub::pad] pad: this hub runs without real devices: game controllers refused (",
                      done.stderr)
        self.assertEqual(json.loads(listed.stdout), {"pads": []})
        self.assertEqual([line for line in dump.lines if line[1].startswith("/zelmor/local/pad/")], [])

    def test_a_switched_off_pad_table_makes_no_fake_either(self):
        inputs = self.home.config_dir / "inputs"
        inputs.mkdir(parents=True, exist_ok=True)
        (inputs / "default.toml").write_text("format = 1\n[pad]\nenabled = false\n")
        dump = self.dump()
        hub = self.start("--fake-pad")
        time.sleep(1.0)
        done = hub.stop()
        self.assertNotIn("generator pad", done.stderr)
        self.assertEqual([line for line in dump.lines if line[1].startswith("/zelmor/local/pad/")], [])


if __name__ == "__main__":
    e2e.main()
