"""Action messages and OSC mappings on a running hub: `/zelmor/action/…` from
the network mutes a channel live and publishes its state, sends to the first
OSC output, and an OSC input's mapping forwards its rows through their range."""

import re
import time
import unittest

import zelmor_e2e as e2e

BANNER = re.compile(r"  config             → .*\n(?:  .*\n)*\n")


class ActionsTest(unittest.TestCase):
    def setUp(self):
        self.home = e2e.Home()
        self.addCleanup(self.home.cleanup)

    def peer(self) -> e2e.OscPeer:
        peer = e2e.OscPeer()
        self.addCleanup(peer.close)
        return peer

    def start(self, lights: e2e.OscPeer, td_port: int):
        self.osc_port = e2e.free_port("udp")
        path = self.home.write_config(f'[layers]\nvibe = "live"\n\n[osc]\nlisten_port = {self.osc_port}\n\n'
                                      f'[console]\nport = {e2e.free_port("tcp")}\n')
        vibe = self.home.music / "ovanti.audio" / "zelmor" / "vibes" / "live"
        vibe.mkdir(parents=True)
        (vibe / "vibe.toml").write_text('format = 3\n[[offer]]\nname = "drop"\nkind = "knob"\n')
        config = self.home.config_dir
        (config / "outputs").mkdir(parents=True, exist_ok=True)
        (config / "outputs" / "default.toml").write_text(
            "format = 1\n[sync]\nsignal_delay_ms = 0\ntd_round_trip_ms = 0\n"
            f'[[dest]]\nname = "lights"\nhost = "127.0.0.1"\nport = {lights.port}\n')
        (config / "inputs").mkdir(parents=True, exist_ok=True)
        (config / "inputs" / "default.toml").write_text(
            'format = 1\n[[input]]\nname = "local"\n'
            '[[input.channel]]\nname = "drums"\nkind = "audio"\nsource = "rtp:9300"\n'
            f'[[input.channel]]\nname = "td"\nkind = "osc"\nport = {td_port}\n')
        routing = self.home.music / "ovanti.audio" / "zelmor" / "routing" / "default"
        routing.mkdir(parents=True, exist_ok=True)
        (routing / "routing.toml").write_text(
            'format = 1\n[[dest]]\nname = "lights"\nsubscribe = ["/zelmor/action/", "/zelmor/local/knob/"]\n')
        mappings = path.parent / "mappings" / "default"
        mappings.mkdir(parents=True, exist_ok=True)
        (mappings / "td.toml").write_text(
            'model = "osc"\n[[map]]\ncontrol = "/slider/1"\naction = "osc/#1/x"\nrange = [1.0, 0.0]\n')
        hub = e2e.Running(["run"], home=self.home, env={"ZELMOR_LOG": "info"})
        self.addCleanup(hub.__exit__)
        hub.wait_stdout(BANNER)
        return hub

    def until(self, peer: e2e.OscPeer, address: str, hub, timeout: float = 10) -> e2e.Message:
        got = peer.recv_until(lambda m: m.address == address, timeout)
        self.assertIsNotNone(got, f"no {address}\n{hub.stderr}")
        return got

    def test_actions_from_the_network_mute_send_and_publish_their_state(self):
        lights, sender = self.peer(), self.peer()
        td_port = e2e.free_port("udp")
        hub = self.start(lights, td_port)
        time.sleep(0.5)

        sender.send(self.osc_port, "/zelmor/action/mix/main/channel/#1/mute", 0.6)
        active = "/zelmor/action/mix/main/channel/drums/mute/active"
        got = lights.recv_until(lambda m: m.address == active and m.values() == [1], 10)
        self.assertIsNotNone(got, hub.stderr)
        sender.send(self.osc_port, "/zelmor/action/mix/main/channel/#1/mute", 0.5)
        got = lights.recv_until(lambda m: m.address == active and m.values() == [0], 10)
        self.assertIsNotNone(got, hub.stderr)

        sender.send(self.osc_port, "/zelmor/action/osc/#1/foo/bar", 0.25)
        self.assertEqual(self.until(lights, "/foo/bar", hub).values(), [0.25])

        # A state report sent back is not run, and a text that is no action
        # changes nothing.
        sender.send(self.osc_port, active, 1.0)
        sender.send(self.osc_port, "/zelmor/action/scene/x", 1.0)
        self.assertEqual([m for m in lights.collect(0.5) if m.address == active], [])

        # A knob the running vibe offers is published; one it does not, not.
        sender.send(self.osc_port, "/zelmor/action/knob/nope", 0.7)
        sender.send(self.osc_port, "/zelmor/action/knob/drop", 0.7)
        got = self.until(lights, "/zelmor/local/knob/drop", hub)
        self.assertAlmostEqual(got.values()[0], 0.7, places=6)

        # The OSC input's row forwards its first number through [1, 0].
        sender.send(td_port, "/slider/1", 0.25)
        self.assertEqual(self.until(lights, "/x", hub).values(), [0.75])


if __name__ == "__main__":
    e2e.main()
