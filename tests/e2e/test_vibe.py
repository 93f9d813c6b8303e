"""`run` starts in the vibe the configuration names: its tempo is the hub's own beat; a value of it
that does not read costs only its entry, at start and on reload. A vibe switched to brings its bar:
the clock reports it and the next bar line falls by it."""

import json
import re
import time
import unittest

import zelmor_e2e as e2e

# The banner, its extra lines included, up to the empty line that ends it.
BANNER = re.compile(r"  config             → .*\n(?:  .*\n)*\n")


class VibeTest(unittest.TestCase):
    def setUp(self):
        self.home = e2e.Home()
        self.addCleanup(self.home.cleanup)
        self.vibes = self.home.music / "ovanti.audio" / "zelmor" / "vibes"

    def start(self, vibe: str | None, text: str | None = None):
        osc, console = e2e.free_port("udp"), e2e.free_port("tcp")
        layers = f'[layers]\nvibe = "{vibe}"\n\n' if vibe else ""
        self.home.write_config(f"{layers}[osc]\nlisten_port = {osc}\n\n[console]\nport = {console}\n")
        if text is not None:
            (self.vibes / vibe).mkdir(parents=True)
            (self.vibes / vibe / "vibe.toml").write_text(text)
        self.console = console
        hub = e2e.Running(["run"], home=self.home, env={"ZELMOR_LOG": "info"})
        self.addCleanup(hub.__exit__)
        hub.wait_stdout(BANNER)
        return hub

    def call(self, method: str, params: dict | None = None):
        args = ["ctl", method, *([json.dumps(params)] if params is not None else [])]
        return e2e.run([*args, "--console", f"127.0.0.1:{self.console}"], home=self.home)

    def ctl(self, method: str, params: dict | None = None) -> dict:
        done = self.call(method, params)
        self.assertEqual(done.status, 0, done.stderr)
        return json.loads(done.stdout)

    def status_until(self, accept, timeout: float = 10) -> dict:
        """The Link status once `accept` takes it (Link reports a moment after the start)."""
        deadline = time.monotonic() + timeout
        while True:
            done = self.call("link_status")
            if done.status == 0 and accept(json.loads(done.stdout)) or time.monotonic() > deadline:
                self.assertEqual(done.status, 0, done.stderr)
                return json.loads(done.stdout)
            time.sleep(0.2)

    def test_the_named_vibes_tempo_and_quantum_are_the_own_beat(self):
        hub = self.start("slow", "format = 3\n[link]\ntempo = 97.5\nquantum = 3\n")
        hub.wait_stderr(f"vibe: slow ({self.vibes / 'slow' / 'vibe.toml'})")
        hub.wait_stderr("link: waiting for a Link session to join (own beat at 97.5 BPM until then), quantum 3")

    def test_a_vibe_switched_to_brings_its_bar_to_the_clock(self):
        (self.vibes / "seven").mkdir(parents=True)
        (self.vibes / "seven" / "vibe.toml").write_text("format = 3\n[link]\nquantum = 7\n")
        self.start("three", "format = 3\n[link]\nquantum = 3\n")
        self.assertEqual(self.status_until(lambda s: True)["quantum"], 3)
        self.ctl("layer_switch", {"layer": "vibe", "name": "seven"})
        self.assertEqual(self.status_until(lambda s: s["quantum"] == 7)["quantum"], 7)
        landing = self.ctl("layer_switch", {"layer": "vibe", "name": "three", "at": "bar"})
        self.assertEqual(landing["at_beat"] % 7, 0, landing)

    def test_without_a_named_vibe_the_shipped_default_runs(self):
        hub = self.start(None)
        hub.wait_stderr("vibe: default (the shipped default)")
        hub.wait_stderr("(own beat at 120 BPM until then), quantum 4")

    def test_a_vibe_value_that_does_not_read_costs_only_its_entry_and_the_vibe_runs(self):
        text = "format = 3\n\n# tonight\n[link]\ntempo = \"fast\"\nquantum = 3\n"
        hub = self.start("late", text)
        path = self.vibes / "late" / "vibe.toml"
        hub.wait_stderr(f"vibe: late ({path})")
        hub.wait_stderr("(own beat at 120 BPM until then), quantum 3")
        why = ("link.tempo could not be read: invalid type: a string, expected a number for key `link.tempo` at "
               "line 5 column 9")
        self.assertIn(f"  left out           → {path}: {why}.", hub.stdout)
        self.assertEqual(path.read_text(), text)
        self.assertEqual(list(path.parent.glob("*.unreadable-*")), [])
        # A reload of the file edited by hand leaves out the same way.
        config = (self.home.config_dir / "zelmor.toml").read_text()
        console = int(re.search(r"port = (\d+)", config.split("[console]")[1]).group(1))
        path.write_text("format = 3\n[link]\ntempo = 97.5\nquantum = \"three\"\n")
        deadline = time.monotonic() + 20
        while True:
            done = e2e.run(["ctl", "reload", "--console", f"127.0.0.1:{console}"], home=self.home)
            if done.status == 0 or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        self.assertEqual(done.status, 0, done.stderr)
        self.assertIn(f"left out {path}: link.quantum could not be read: invalid type: a string, expected a number "
                      "for key `link.quantum` at line 4 column 11. zelmor runs the rest of the file without it and "
                      "leaves the file as it is. Mend the entry, then `reload`", json.loads(done.stdout)["skipped"])

    def test_the_keys_a_vibe_holds_that_this_hub_does_not_read_are_said_once_with_its_file(self):
        text = "format = 4\n[link]\ntempo = 97.5\nswing = 0.2\n[extra]\nkeep = 1\n"
        hub = self.start("later", text)
        path = self.vibes / "later" / "vibe.toml"
        hub.wait_stderr(f"vibe: later ({path})")
        ignored = "ignored keys this hub doesn't read, left in the file: link.swing, extra"
        self.assertEqual([line.split("] ", 1)[1] for line in hub.stderr.splitlines() if ignored in line],
                         [f"{path}: {ignored}"])
        self.assertEqual(hub.stderr.count("format 4 is newer than this hub's 3: it plays, and is never written"), 1)
        start_log = (self.home.logs_dir / "start.log").read_text()
        self.assertEqual(start_log.count(ignored), 1, start_log)
        self.assertEqual(path.read_text(), text)

    def test_an_unreadable_vibe_is_set_aside_and_the_shipped_default_runs(self):
        hub = self.start("broken", "format = 3\n[link\n")
        hub.wait_stderr("could not be read and was set aside as")
        hub.wait_stderr("vibe: default (the shipped default)")
        kept = list((self.vibes / "broken").glob("vibe.toml.unreadable-*"))
        self.assertEqual(len(kept), 1)
        self.assertEqual(kept[0].read_text(), "format = 3\n[link\n")
        self.assertFalse((self.vibes / "broken" / "vibe.toml").exists())


if __name__ == "__main__":
    e2e.main()
