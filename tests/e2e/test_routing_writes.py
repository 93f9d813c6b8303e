"""A routing file written by hand keeps what the hand wrote when the hub
saves an edit into it: only the keys the edit changes move."""

import unittest

import zelmor_e2e as e2e


class RoutingWritesTest(unittest.TestCase):
    def setUp(self):
        self.home = e2e.Home()
        self.addCleanup(self.home.cleanup)
        _, self.osc_port, self.console = self.home.write_ports_config()
        folder = self.home.music / "ovanti.audio" / "zelmor" / "routing" / "default"
        folder.mkdir(parents=True)
        self.routing = folder / "routing.toml"

    def configure(self, name: str, text: str) -> None:
        folder = self.home.config_dir / name
        folder.mkdir(parents=True, exist_ok=True)
        (folder / "default.toml").write_text(text)

    def test_unmuting_a_channel_takes_only_mute_from_its_hand_written_table(self):
        self.configure("inputs", 'format = 1\n[[input]]\nname = "local"\n[[input.channel]]\nname = "gtr"\n'
                       'source = "rtp:5006"\n[[input.channel]]\nname = "bass"\nsource = "rtp:5008"\n')
        local = '[[input]]\nname = "local"\n# my note on the local machine\n'
        gtr = '[[input.channel]]\n# the guitar, by hand\nname = "gtr"\n'
        bass = '[[input.channel]]\nname = "bass"\ncolour = "red"  # mine\n'
        self.routing.write_text(f"format = 1\n\n{local}{gtr}mute = true\n{bass}mute = true\n")
        hub = e2e.ConsoleHub.start(self, self.home, self.console)
        for name in ("gtr", "bass"):
            hub.ctl("update_input", {"input": name, "mute": False})
        text = e2e.wait_text(self.routing, lambda t: "mute" not in t, timeout=20)
        self.assertEqual(text, f"format = 1\n\n{local}{gtr}{bass}")


if __name__ == "__main__":
    e2e.main()
