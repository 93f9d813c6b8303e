"""`run` starts in the vibe the configuration names: its tempo is the hub's own beat."""

import re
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
        hub = e2e.Running(["run"], home=self.home, env={"ZELMOR_LOG": "info"})
        self.addCleanup(hub.__exit__)
        hub.wait_stdout(BANNER)
        return hub

    def test_the_named_vibes_tempo_and_quantum_are_the_own_beat(self):
        hub = self.start("slow", "format = 3\n[link]\ntempo = 97.5\nquantum = 3\n")
        hub.wait_stderr(f"vibe: slow ({self.vibes / 'slow' / 'vibe.toml'})")
        hub.wait_stderr("link: waiting for a Link session to join (own beat at 97.5 BPM until then), quantum 3")

    def test_without_a_named_vibe_the_shipped_default_runs(self):
        hub = self.start(None)
        hub.wait_stderr("vibe: default (the shipped default)")
        hub.wait_stderr("(own beat at 120 BPM until then), quantum 4")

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
