"""Action messages and OSC mappings on a running hub: `/zelmor/action/…` from
the network mutes a channel live and publishes its state, sends to the first
OSC output, and an OSC input's mapping forwards its rows through their range."""

import json
import math
import re
import socket
import time
import unittest

import zelmor_e2e as e2e
from test_audio_send import Rtp
from test_mix_edits import write_tone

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
        self.osc_port, self.console = e2e.free_port("udp"), e2e.free_port("tcp")
        path = self.home.write_config(f'[layers]\nvibe = "live"\n\n[osc]\nlisten_port = {self.osc_port}\n\n'
                                      f'[console]\nport = {self.console}\n')
        vibes = self.home.music / "ovanti.audio" / "zelmor" / "vibes"
        for name, text in (("live", 'format = 3\n[[offer]]\nname = "drop"\nkind = "knob"\n'), ("calm", "format = 3\n")):
            (vibes / name).mkdir(parents=True)
            (vibes / name / "vibe.toml").write_text(text)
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

    def ctl(self, method: str, params: dict | None = None) -> dict:
        done = e2e.run(["ctl", method, json.dumps(params or {}), "--console", f"127.0.0.1:{self.console}"],
                       home=self.home)
        self.assertEqual(done.status, 0, done.stderr)
        return json.loads(done.stdout)

    def test_a_vibe_waiting_for_its_bar_shows_armed_until_it_lands(self):
        lights, sender = self.peer(), self.peer()
        hub = self.start(lights, e2e.free_port("udp"))
        self.ctl("link_set_playing", {"playing": True})
        # Pressed early in a bar (2 s at 120 BPM), so that the switch waits
        # for the next one.
        deadline = time.monotonic() + 10
        while not 0.2 < self.ctl("link_status")["beat"] % 4 < 1.5 and time.monotonic() < deadline:
            time.sleep(0.05)
        lights.collect(0.1)
        sender.send(self.osc_port, "/zelmor/action/vibe/calm", 1.0)
        armed, active = ("/zelmor/action/vibe/calm/armed", [1]), ("/zelmor/action/vibe/calm/active", [1])
        landed = ("/zelmor/action/vibe/calm/armed", [0])
        heard: list[tuple[str, list]] = []
        deadline = time.monotonic() + 10
        while not (active in heard and landed in heard[heard.index(active):]) and time.monotonic() < deadline:
            packet = lights.recv(max(0.05, deadline - time.monotonic()))
            if packet is None:
                break
            heard += [(m.address, m.values()) for m in e2e.messages_of(packet)]
        # Armed while it waits for its bar; on the bar it runs, and nothing
        # waits any more.
        self.assertIn(armed, heard, hub.stderr)
        self.assertIn(active, heard, hub.stderr)
        self.assertLess(heard.index(armed), heard.index(active), heard)
        self.assertIn(landed, heard[heard.index(active):], heard)


class ActionsOnTheMixTest(unittest.TestCase):
    """Actions heard in `main` at an outside RTP receiver, and a layer switch
    asked by a button's presses."""

    def setUp(self):
        self.home = e2e.Home()
        self.addCleanup(self.home.cleanup)
        self.osc_port, console = e2e.free_port("udp"), e2e.free_port("tcp")
        self.home.write_config(f'[layers]\nvibe = "one"\n\n[set]\nvibes = ["one", "two", "three"]\n\n'
                               f"[osc]\nlisten_port = {self.osc_port}\n\n[console]\nport = {console}\n")
        for name in ("one", "two", "three"):
            vibe = self.home.music / "ovanti.audio" / "zelmor" / "vibes" / name
            vibe.mkdir(parents=True)
            (vibe / "vibe.toml").write_text("format = 3\n")
        config = self.home.config_dir
        clip = self.home.root / "tone.wav"
        write_tone(clip, 1000.0, 0.5, 2.0)
        (config / "inputs").mkdir(parents=True, exist_ok=True)
        (config / "inputs" / "default.toml").write_text(
            "format = 1\n[[input]]\nname = \"local\"\n[[input.channel]]\n"
            f"name = \"tone\"\nkind = \"audio\"\nsource = \"clip:{clip}\"\nbpm = 120.0\nbars = 1\n")
        self.receiver = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.receiver.bind(("127.0.0.1", 0))
        self.receiver.settimeout(5)
        self.addCleanup(self.receiver.close)
        (config / "outputs").mkdir(parents=True, exist_ok=True)
        (config / "outputs" / "default.toml").write_text(
            "format = 1\n[[dest]]\nname = \"stream\"\nhost = \"127.0.0.1\"\n"
            f"rtp_port = {self.receiver.getsockname()[1]}\n")
        self.hub = e2e.ConsoleHub.start(self, self.home, console)
        self.hub.call("link_set_playing", {"playing": True})
        self.sender = e2e.OscPeer()
        self.addCleanup(self.sender.close)

    def level(self, accept, what: str, packets: int = 20, timeout: float = 30) -> float:
        """The peak of `packets` packets in a row that `accept` takes."""
        deadline, run, peak = time.monotonic() + timeout, 0, 0.0
        while run < packets and time.monotonic() < deadline:
            packet = Rtp(self.receiver.recv(65536))
            now = max(abs(s) for s in packet.samples) / 32768
            run, peak = (run + 1, max(peak, now)) if accept(now) else (0, 0.0)
        self.assertEqual(run, packets, f"the stream never carried {what}\n--- hub\n{self.hub.stderr}")
        return peak

    def action(self, path: str, value: float) -> None:
        self.sender.send(self.osc_port, f"/zelmor/action/{path}", value)

    def test_a_mute_silences_main_and_a_gain_past_its_range_stays_at_the_top(self):
        self.level(lambda peak: peak > 0.1, "the tone in main")
        self.action("mix/main/channel/#1/mute", 0.6)
        self.level(lambda peak: peak < 0.001, "silence with the tone muted")
        self.action("mix/main/channel/#1/mute", 0.5)
        self.level(lambda peak: peak > 0.1, "the tone unmuted")

        self.action("mix/main/channel/#1/gain", 1.0)
        top = self.level(lambda peak: peak > 0.1, "the tone at the top of its gain")
        self.action("mix/main/channel/#1/gain", 0.0)
        self.level(lambda peak: peak < 0.001, "the tone at the bottom of its gain")
        self.action("mix/main/channel/#1/gain", 2.5)
        beyond = self.level(lambda peak: abs(peak - top) < 0.02, "a gain of 2.5 heard as 1.0")
        self.assertAlmostEqual(beyond, top, delta=0.02)
        # NaN is no number: the gain stays where it is.
        self.action("mix/main/channel/#1/gain", math.nan)
        self.level(lambda peak: abs(peak - top) < 0.02, "the gain kept after NaN")

    def test_a_live_mute_in_main_is_mains_alone_and_lays_over_its_saved_mute(self):
        tone, loud, quiet = "local\u00b7tone", (lambda peak: peak > 0.1), (lambda peak: peak < 0.001)
        self.level(loud, "the tone in main")
        self.action("mix/main/channel/tone/mute", 1.0)
        self.level(quiet, "main with the tone muted live")
        # The band's own mix still hears it: the live mute is main's.
        self.hub.ctl("add_mix", {"name": "band", "kind": "audio"})
        self.hub.ctl("add_to_mix", {"mix": "band", "input": tone})
        self.hub.ctl("set_output_mixes", {"output": "stream", "mixes": [{"mix": "band"}]})
        self.level(loud, "the tone in the band's mix while muted live in main")
        self.hub.ctl("set_output_mixes", {"output": "stream", "mixes": [{"mix": "main"}]})
        self.level(quiet, "main still muted live")
        self.action("mix/main/channel/tone/mute", 0.0)
        self.level(loud, "the tone unmuted live")
        # A live unmute lays over a mute saved in main, as a live gain over a saved one.
        self.hub.ctl("set_mix_mute", {"mix": "main", "input": tone, "mute": True})
        self.level(quiet, "main with the tone's saved mute")
        self.action("mix/main/channel/tone/mute", 0.0)
        self.level(loud, "the tone unmuted live over its saved mute")

    def test_presses_of_vibe_next_ask_one_switch_each(self):
        current = lambda: self.hub.ctl("get_state")["layers"]["vibe"]["current"]  # noqa: E731
        self.action("vibe/next", 1.0)
        self.assertEqual(self.hub.state_until(lambda s: s["layers"]["vibe"]["current"] == "two")["layers"]["vibe"]
                         ["current"], "two", self.hub.stderr)
        # Held is no new press: nothing more is asked until it is let go.
        self.action("vibe/next", 1.0)
        time.sleep(1.0)
        self.assertEqual(current(), "two")
        self.action("vibe/next", 0.0)
        self.action("vibe/next", 1.0)
        state = self.hub.state_until(lambda s: s["layers"]["vibe"]["current"] == "three", timeout=15)
        self.assertEqual(state["layers"]["vibe"]["current"], "three", self.hub.stderr)

if __name__ == "__main__":
    e2e.main()
