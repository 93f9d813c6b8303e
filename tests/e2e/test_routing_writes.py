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

    def test_a_destinations_filter_edit_is_its_whole_filter_and_leaves_the_rest_as_written(self):
        td = e2e.OscPeer()
        self.addCleanup(td.close)
        self.configure("outputs", f'format = 1\n[[dest]]\nname = "td"\nhost = "127.0.0.1"\nport = {td.port}\n')
        line = 'subscribe = ["/zelmor/local/clock/"]   # the clock, by hand'
        self.routing.write_text(f'format = 1\n\n# ours\n[[dest]]\nname = "td"  # the stage\n{line}\n')
        hub = e2e.ConsoleHub.start(self, self.home, self.console)
        clock = lambda m: m.address.startswith("/zelmor/local/clock/")
        self.assertIsNotNone(td.recv_until(clock, timeout=10), hub.stderr)
        [row] = [d for d in hub.ctl("get_state")["destinations"] if d["name"] == "td"]
        self.assertEqual(row["filter"], ["/zelmor/local/clock/"])

        # The filter the row shows changes nothing: the subscribe line stays
        # byte for byte beside the edit that is saved.
        hub.ctl("update_destination", {"name": "td", "filter": row["filter"], "modes": ["run"]})
        text = e2e.wait_text(self.routing, lambda t: "modes" in t, timeout=15)
        self.assertEqual(text, f'format = 1\n\n# ours\n[[dest]]\nname = "td"  # the stage\n{line}\n'
                               'modes = ["run"]\n')

        # Another filter is the whole filter from now on: the clock is no
        # longer sent, and the file says the same.
        hub.ctl("update_destination", {"name": "td", "filter": ["/fader"]})
        sender = e2e.OscPeer()
        self.addCleanup(sender.close)
        fader = None
        for _ in range(50):
            sender.send(self.osc_port, "/fader", 0.5)
            fader = td.recv_until(lambda m: m.address == "/fader", timeout=0.2)
            if fader is not None:
                break
        self.assertIsNotNone(fader, hub.stderr)
        self.assertEqual([m.address for m in td.collect(1.0) if clock(m)], [])
        text = e2e.wait_text(self.routing, lambda t: "/fader" in t, timeout=15)
        self.assertEqual(text, 'format = 1\n\n# ours\n[[dest]]\nname = "td"  # the stage\nmodes = ["run"]\n'
                               'filter = ["/fader"]\n')

    def test_unmuting_the_last_muted_channel_takes_the_tables_the_hub_wrote(self):
        self.configure("inputs", 'format = 1\n[[input]]\nname = "local"\n[[input.channel]]\nname = "gtr"\n'
                       'source = "rtp:5006"\n')
        self.routing.write_text("format = 1\n")
        hub = e2e.ConsoleHub.start(self, self.home, self.console)
        hub.ctl("update_input", {"input": "gtr", "mute": True})
        e2e.wait_text(self.routing, lambda t: "mute = true" in t, timeout=20)
        hub.ctl("update_input", {"input": "gtr", "mute": False})
        text = e2e.wait_text(self.routing, lambda t: "mute" not in t, timeout=20)
        self.assertEqual(text, "format = 1\n")


if __name__ == "__main__":
    e2e.main()
