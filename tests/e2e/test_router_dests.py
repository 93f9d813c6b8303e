"""`run` sends a configured destination what its routing row takes."""

import json
import re
import struct
import time
import unittest

import zelmor_e2e as e2e

# The banner, its extra lines included, up to the empty line that ends it.
BANNER = re.compile(r"  config             → .*\n(?:  .*\n)*\n")


def bundle_of(*messages: bytes) -> bytes:
    """The hub's bundle around whole messages: time tag 1, each with its length."""
    return b"#bundle\0" + struct.pack(">Q", 1) + b"".join(struct.pack(">i", len(m)) + m for m in messages)


class RouterDestsTest(unittest.TestCase):
    def setUp(self):
        self.home = e2e.Home()
        self.addCleanup(self.home.cleanup)

    def peer(self) -> e2e.OscPeer:
        peer = e2e.OscPeer()
        self.addCleanup(peer.close)
        return peer

    def routing_folder(self):
        return self.home.music / "ovanti.audio" / "zelmor" / "routing" / "default"

    def start(self, dest_port: int, routing: str | None):
        _, self.osc_port, _ = self.home.write_ports_config()
        outputs = self.home.config_dir / "outputs"
        outputs.mkdir(parents=True, exist_ok=True)
        (outputs / "default.toml").write_text(
            "format = 1\n[sync]\nsignal_delay_ms = 0\ntd_round_trip_ms = 0\n"
            f'[[dest]]\nname = "lights"\nhost = "127.0.0.1"\nport = {dest_port}\n'
        )
        if routing is not None:
            folder = self.routing_folder()
            folder.mkdir(parents=True)
            (folder / "routing.toml").write_text(routing)
        hub = e2e.Running(["run"], home=self.home, env={"ZELMOR_LOG": "info"})
        self.addCleanup(hub.__exit__)
        hub.wait_stdout(BANNER)
        return hub

    def test_a_destination_for_replay_only_is_left_out_of_run_and_said_so(self):
        lights, tape = self.peer(), self.peer()
        _, self.osc_port, _ = self.home.write_ports_config()
        outputs = self.home.config_dir / "outputs"
        outputs.mkdir(parents=True, exist_ok=True)
        (outputs / "default.toml").write_text(
            "format = 1\n"
            f'[[dest]]\nname = "lights"\nhost = "127.0.0.1"\nport = {lights.port}\n'
            f'[[dest]]\nname = "tape"\nhost = "127.0.0.1"\nport = {tape.port}\n'
        )
        folder = self.routing_folder()
        folder.mkdir(parents=True)
        (folder / "routing.toml").write_text(
            'format = 1\n[[dest]]\nname = "lights"\nsubscribe = ["/"]\n'
            '[[dest]]\nname = "tape"\nsubscribe = ["/"]\nmodes = ["replay"]\n'
        )
        hub = e2e.Running(["run"], home=self.home, env={"ZELMOR_LOG": "info"})
        self.addCleanup(hub.__exit__)
        banner = hub.wait_stdout(BANNER).group(0)
        line = f"dest tape → 127.0.0.1:{tape.port} — replay only, inactive in run"
        self.assertIn(f"\n  {line}\n", banner)
        hub.wait_stderr(f"ovanti-zelmor: OSC on :{self.osc_port}, 1 static destination(s)")
        hub.wait_stderr(f"ovanti_zelmor::cmd::run]   {line}")
        self.assertNotIn("dest tape → 127.0.0.1:", hub.stderr.replace(line, ""))

        sender = self.peer()
        sender.send(self.osc_port, "/a/fader", 0.5)
        self.assertIsNotNone(lights.recv_raw(3), hub.stderr)
        self.assertEqual(tape.collect(0.3), [])

    def test_a_destination_for_replay_only_has_no_row_in_run_and_its_rows_are_kept(self):
        tape = self.peer()
        _, self.osc_port, console = self.home.write_ports_config()
        outputs = self.home.config_dir / "outputs" / "default.toml"
        outputs.parent.mkdir(parents=True, exist_ok=True)
        outputs.write_text(f'format = 1\n[[dest]]\nname = "tape"\nhost = "127.0.0.1"\nport = {tape.port}\n')
        routing = self.routing_folder() / "routing.toml"
        routing.parent.mkdir(parents=True)
        routing.write_text('format = 1\n[[dest]]\nname = "tape"\nsubscribe = ["/"]\nmodes = ["replay"]\n')
        files = (outputs.read_text(), routing.read_text())
        hub = e2e.ConsoleHub.start(self, self.home, console)
        state = hub.ctl("get_state")
        self.assertEqual([d["name"] for d in state["destinations"]], [])
        self.assertEqual(state["layers"]["routing"].get("missing", []), [])
        inactive = "tape is inactive in run (replay only): this hub runs without it, and its rows stay in the files as they are"
        self.assertEqual(hub.refusal("update_destination", {"name": "tape", "filter": ["/b/"]}),
                         f"Error: update_destination: {inactive}")
        self.assertEqual(hub.refusal("remove_destination", {"name": "tape"}), f"Error: remove_destination: {inactive}")
        target = {"host": "127.0.0.1", "port": e2e.free_port("udp")}
        self.assertIn('there is a destination "tape" already, inactive in run (replay only)',
                      hub.refusal("add_destination", {"name": "tape", "target": target}))
        # Another edit writes both files; the row set apart stays as written.
        hub.ctl("add_destination", {"name": "lights", "target": target})
        e2e.wait_text(outputs, lambda t: "lights" in t)
        self.assertTrue(outputs.read_text().startswith(files[0]), outputs.read_text())
        self.assertIn(files[1].removeprefix("format = 1\n"), e2e.wait_text(routing, lambda t: "lights" in t))
        # A routing that runs it in run brings it back as the outputs file has it.
        other = self.routing_folder().parent / "live"
        other.mkdir()
        (other / "routing.toml").write_text('format = 1\n[[dest]]\nname = "tape"\nsubscribe = ["/a/"]\n')
        hub.ctl("layer_switch", {"layer": "routing", "name": "live"})
        state = hub.state_until(lambda s: s["layers"]["routing"]["current"] == "live")
        row = next(d for d in state["destinations"] if d["name"] == "tape")
        self.assertEqual((row.get("missing"), row["target"]["port"]), (None, tape.port), row)
        self.peer().send(self.osc_port, "/a/x", 1.0)
        self.assertIsNotNone(tape.recv_until(lambda m: m.address == "/a/x", 5), hub.stderr)

    def test_a_destination_shows_the_timing_it_is_sent_with_and_a_change_to_raw_takes(self):
        # No `timing` key: its kind (td) waits for the slowest channel.
        lights, sender = self.peer(), self.peer()
        _, self.osc_port, console = self.home.write_ports_config()
        outputs = self.home.config_dir / "outputs"
        outputs.mkdir(parents=True, exist_ok=True)
        (outputs / "default.toml").write_text(
            "format = 1\n[sync]\nsignal_delay_ms = 300\ntd_round_trip_ms = 0\n"
            f'[[dest]]\nname = "lights"\nhost = "127.0.0.1"\nport = {lights.port}\n')
        folder = self.routing_folder()
        folder.mkdir(parents=True)
        (folder / "routing.toml").write_text('format = 1\n[[dest]]\nname = "lights"\nsubscribe = ["/a/"]\n')
        hub = e2e.ConsoleHub.start(self, self.home, console)

        def shown():
            row = next(d for d in hub.ctl("get_state")["destinations"] if d["name"] == "lights")
            return row["timing"], row["delay"]

        def late() -> float:
            start = time.monotonic()
            sender.send(self.osc_port, "/a/x", 1.0)
            self.assertIsNotNone(lights.recv_until(lambda m: m.address == "/a/x", 10), hub.stderr)
            return time.monotonic() - start

        self.assertEqual(shown(), ({"mode": "aligned", "device_delay": False}, {"osc_ms": 300, "audio_ms": 0}))
        self.assertGreaterEqual(late(), 0.28)
        answer = hub.ctl("update_destination", {"name": "lights", "timing": {"mode": "raw"}})
        self.assertNotEqual(answer.get("changes", []), [])
        self.assertEqual(shown(), ({"mode": "raw", "device_delay": False}, {"osc_ms": 0, "audio_ms": 0}))
        # Sent on arrival now: well before the 300 ms it waited.
        self.assertLess(min(late() for _ in range(3)), 0.25)

    def test_a_routing_row_whose_filter_does_not_read_names_its_destination_when_set_aside(self):
        lights = self.peer()
        hub = self.start(lights.port, 'format = 1\n[[dest]]\nname = "lights"\nfilter = ["/a/", "no//"]\n')
        self.assertRegex(hub.stdout, r'set aside .*: destination "lights": filter rule "no//": a rule is an address pattern')

    def test_a_destination_gets_what_its_routing_row_takes_byte_for_byte(self):
        lights, sender = self.peer(), self.peer()
        hub = self.start(lights.port, 'format = 1\n[[dest]]\nname = "lights"\nsubscribe = ["/a/"]\n')
        hub.wait_stderr(f"routing: {self.home.music}/ovanti.audio/zelmor/routing/default/routing.toml")
        hub.wait_stderr(f'dest lights → 127.0.0.1:{lights.port} subscribe=["/a/"] exclude=[]')

        sent = e2e.encode_message("/a/fader", 0.25, "x", 7)
        sender.send_raw(self.osc_port, sent)
        got = lights.recv_raw(3)
        self.assertIsNotNone(got, hub.stderr)
        self.assertEqual(got[0], bundle_of(sent))

        sender.send(self.osc_port, "/b/other", 1)
        self.assertEqual(lights.collect(0.3), [])

    def test_a_filter_set_on_a_row_holding_an_old_key_is_all_it_gets_after_a_restart(self):
        """`timing` left in the routing by an older hub is kept and not read;
        the row's `subscribe` that the edit replaced must go all the same."""
        lights, sender = self.peer(), self.peer()
        hub = self.start(lights.port, 'format = 1\n[[dest]]\nname = "lights"\nsubscribe = ["/a/"]\ntiming = "raw"\n')
        console = int(re.search(r"port = (\d+)", (self.home.config_dir / "zelmor.toml").read_text()
                                .split("[console]")[1]).group(1))
        done = e2e.run(["ctl", "update_destination", '{"name": "lights", "filter": ["/c/"]}',
                        "--console", f"127.0.0.1:{console}"], home=self.home)
        self.assertEqual(done.status, 0, done.stderr)
        routing = self.routing_folder() / "routing.toml"
        text = e2e.wait_text(routing, lambda t: "/c/" in t)
        self.assertNotIn("subscribe", text)
        self.assertIn('timing = "raw"', text)
        hub.stop()

        hub = e2e.Running(["run"], home=self.home, env={"ZELMOR_LOG": "info"})
        self.addCleanup(hub.__exit__)
        hub.wait_stdout(BANNER)
        hub.wait_stderr(f'dest lights → 127.0.0.1:{lights.port} subscribe=[] exclude=[] filter=["/c/"]')
        sender.send(self.osc_port, "/a/fader", 1)
        sender.send(self.osc_port, "/c/fader", 2)
        heard, deadline = [], time.monotonic() + 5
        while "/c/fader" not in heard and time.monotonic() < deadline:
            heard += [m.address for m in lights.collect(0.2)]
        heard += [m.address for m in lights.collect(0.3)]
        self.assertEqual(heard, ["/c/fader"], hub.stderr)

    def test_the_state_shows_a_destinations_subscribe_and_exclude_entries_among_what_it_gets(self):
        lights, sender = self.peer(), self.peer()
        self.start(lights.port, 'format = 1\n[[dest]]\nname = "lights"\nsubscribe = ["/a/"]\n'
                                'exclude = ["/a/no/"]\nfilter = ["/c/"]\n')
        console = int(re.search(r"port = (\d+)", (self.home.config_dir / "zelmor.toml").read_text()
                                .split("[console]")[1]).group(1))
        done = e2e.run(["ctl", "get_state", "--console", f"127.0.0.1:{console}"], home=self.home)
        self.assertEqual(done.status, 0, done.stderr)
        row = next(d for d in json.loads(done.stdout)["destinations"] if d["name"] == "lights")
        self.assertEqual(row["filter"], ["/c/", "/a/", "-/a/no/"])
        for address in ("/a/no/x", "/b/x", "/a/x", "/c/x"):
            sender.send(self.osc_port, address, 1)
        heard, deadline = [], time.monotonic() + 5
        while "/c/x" not in heard and time.monotonic() < deadline:
            heard += [m.address for m in lights.collect(0.2)]
        heard += [m.address for m in lights.collect(0.3)]
        self.assertEqual(heard, ["/a/x", "/c/x"])

    def test_without_a_routing_row_a_destination_is_sent_nothing(self):
        # The shipped routing names no destination: the outputs file alone
        # subscribes nobody.
        lights, sender = self.peer(), self.peer()
        hub = self.start(lights.port, None)
        hub.wait_stderr("routing: the shipped routing")
        sender.send(self.osc_port, "/a/fader", 1)
        self.assertEqual(lights.collect(0.3), [])

    def test_an_unreadable_routing_is_set_aside_and_the_shipped_one_runs(self):
        lights, sender = self.peer(), self.peer()
        hub = self.start(lights.port, "[[dest]\n")
        hub.wait_stderr("could not be read and was set aside as")
        kept = list(self.routing_folder().glob("routing.toml.unreadable-*"))
        self.assertEqual(len(kept), 1)
        self.assertEqual(kept[0].read_text(), "[[dest]\n")
        self.assertIn(f"\n  set aside          → {self.routing_folder() / 'routing.toml'} is now {kept[0]}: ", hub.stdout)
        sender.send(self.osc_port, "/a/fader", 1)
        self.assertEqual(lights.collect(0.3), [])


if __name__ == "__main__":
    e2e.main()
