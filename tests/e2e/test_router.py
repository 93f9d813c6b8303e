"""`run` as an OSC hub: devices announce themselves, messages reach who takes them."""

import json
import re
import struct
import time
import unittest

import zelmor_e2e as e2e

HUB_PORT = 9000
# The banner, its extra lines included, up to the empty line that ends it.
BANNER = re.compile(r"  config             → .*\n(?:  .*\n)*\n")


def bundle_of(*messages: bytes) -> bytes:
    """The hub's bundle around whole messages: time tag 1, each with its length."""
    return b"#bundle\0" + struct.pack(">Q", 1) + b"".join(struct.pack(">i", len(m)) + m for m in messages)


class RouterTest(unittest.TestCase):
    def setUp(self):
        self.home = e2e.Home()
        self.addCleanup(self.home.cleanup)

    def start(self, outputs: str = "", inputs: str | None = None, machine: str = "", args=()):
        folder = self.home.config_dir
        (folder / "outputs").mkdir(parents=True, exist_ok=True)
        (folder / "inputs").mkdir(parents=True, exist_ok=True)
        (folder / "zelmor.toml").write_text(machine)
        (folder / "outputs" / "default.toml").write_text("format = 1\n" + outputs)
        if inputs is not None:
            (folder / "inputs" / "default.toml").write_text("format = 1\n" + inputs)
        hub = e2e.Running(["run", *args], home=self.home, env={"ZELMOR_LOG": "info"})
        self.addCleanup(hub.__exit__)
        hub.wait_stdout(BANNER)
        return hub

    def peer(self) -> e2e.OscPeer:
        peer = e2e.OscPeer()
        self.addCleanup(peer.close)
        return peer

    def announce(self, hub, device: e2e.OscPeer, name: str, subscribe: str) -> e2e.Message:
        device.send(HUB_PORT, "/zelmor/hub/hello", name, device.port, subscribe)
        welcome = device.recv_until(lambda m: m.address == "/zelmor/hub/welcome")
        self.assertIsNotNone(welcome, hub.stderr)
        return welcome

    def test_an_announced_device_gets_what_it_subscribes_to_byte_for_byte_until_it_says_bye(self):
        hub = self.start()
        device, sender = self.peer(), self.peer()
        welcome = self.announce(hub, device, "phone", "/a/")
        self.assertEqual(welcome.values(), [HUB_PORT, "phone", ""])
        hub.wait_stderr("device phone registered at 127.0.0.1:")

        sent = e2e.encode_message("/a/fader", 0.25, "x", 7)
        sender.send_raw(HUB_PORT, sent)
        got = device.recv_raw()
        self.assertIsNotNone(got, hub.stderr)
        self.assertEqual(got[0], bundle_of(sent))

        sender.send(HUB_PORT, "/b/other", 1)
        self.assertEqual(device.collect(0.3), [])

        device.send(HUB_PORT, "/zelmor/hub/bye", "phone")
        hub.wait_stderr("device phone said bye")
        sender.send(HUB_PORT, "/a/fader", 0.5)
        self.assertEqual(device.collect(0.3), [])

    def test_a_name_held_by_a_device_is_refused_to_a_stranger_and_only_its_own_port_says_bye(self):
        hub = self.start()
        device, sender, neighbour = self.peer(), self.peer(), self.peer()
        self.announce(hub, device, "phone", "/a/")
        stranger = e2e.OscPeer(host="127.0.0.2")
        self.addCleanup(stranger.close)
        refused = (f'bad hello from 127.0.0.2:{stranger.port}: hello named "phone": the name is held by the '
                   f"device at 127.0.0.1:{device.port} until it says bye or is silent for 3s")

        def logged_so_far():
            """Every line the router logged before now: it logs in order."""
            neighbour.send(HUB_PORT, "/zelmor/hub/hello")
            hub.wait_stderr(f"bad hello from 127.0.0.1:{neighbour.port}: hello without a device name")
            return hub.stderr

        def reaches(value: int) -> tuple[list[str], list[str]]:
            """What the device and the stranger each get after one message to /a/x."""
            sender.send(HUB_PORT, "/a/x", value)
            return tuple([f"{m.address} {m.values()[0]}" for m in peer.collect(0.3)] for peer in (device, stranger))

        for _ in range(3):
            stranger.send(HUB_PORT, "/zelmor/hub/hello", "phone", stranger.port, "/a/")
        # Neither is welcomed for the stranger's hellos.
        self.assertEqual(reaches(1), (["/a/x 1"], []))
        self.assertEqual(logged_so_far().count(refused), 1, hub.stderr)
        # Another port of the device's address does not say bye for it.
        neighbour.send(HUB_PORT, "/zelmor/hub/bye", "phone")
        self.assertNotIn("device phone said bye", logged_so_far())
        self.assertEqual(reaches(2), (["/a/x 2"], []))
        # Its own port does; the name is free then.
        device.send(HUB_PORT, "/zelmor/hub/bye", "phone")
        hub.wait_stderr("device phone said bye")
        self.announce(hub, stranger, "phone", "/a/")
        hub.wait_stderr(f"device phone registered at 127.0.0.2:{stranger.port}")
        self.assertEqual(reaches(3), ([], ["/a/x 3"]))

    def test_a_row_written_for_a_device_before_its_hello_is_that_device_s_one_channel(self):
        # The inputs file names an OSC channel like a device not yet seen:
        # its hello joins the two, and the row waits through its bye.
        hub = self.start(inputs='[[input]]\nname = "local"\n'
                                '[[input.channel]]\nname = "phone"\nkind = "osc"\noffset_ms = 40\n')

        def phones(announced: bool) -> list[dict]:
            deadline = time.monotonic() + 15
            while True:
                done = e2e.run(["ctl", "get_state"], home=self.home)
                self.assertEqual(done.status, 0, done.stderr)
                s = json.loads(done.stdout)
                shown = any(d["name"] == "phone" for d in s.get("destinations", []))
                if shown == announced or time.monotonic() > deadline:
                    break
                time.sleep(0.1)
            self.assertEqual(shown, announced, hub.stderr)
            return [c for i in s["inputs"] for c in i.get("channels", []) if c["id"] == "local·phone"]

        [before] = phones(False)
        self.assertEqual((before["offset_ms"], before.get("not_removable")), (40, None))
        device, sender = self.peer(), self.peer()
        self.announce(hub, device, "phone", "/a/")
        [joined] = phones(True)
        self.assertEqual((joined["source"], joined["offset_ms"]), (f"127.0.0.1:{device.port}", 40))
        self.assertEqual((joined.get("not_removable"), joined.get("resettable")),
                         ("an announced device: it goes when it says bye or times out", True))
        sender.send(HUB_PORT, "/a/x", 1)
        got = device.recv(3)
        self.assertIsNotNone(got, hub.stderr)
        self.assertEqual([m.address for m in e2e.messages_of(got)], ["/a/x"])

        device.send(HUB_PORT, "/zelmor/hub/bye", "phone")
        hub.wait_stderr("device phone said bye")
        [after] = phones(False)
        self.assertEqual((after["offset_ms"], after.get("not_removable")), (40, None))
        self.assertIn('name = "phone"\nkind = "osc"\noffset_ms = 40\n',
                      (self.home.config_dir / "inputs" / "default.toml").read_text())

    def test_signals_reach_a_device_after_the_aligned_delay(self):
        # Destinations' subscriptions come with the routing layer; an announced
        # device subscribes by itself and is timed like a device destination.
        hub = self.start("[sync]\nsignal_delay_ms = 300\ntd_round_trip_ms = 0\n")
        device, sender = self.peer(), self.peer()
        self.announce(hub, device, "lights", "/a/")
        sent_at = time.monotonic()
        sender.send(HUB_PORT, "/a/x", 1)
        sender.send(HUB_PORT, "/c/x", 1)
        got = device.recv(3)
        waited = time.monotonic() - sent_at
        self.assertIsNotNone(got, hub.stderr)
        self.assertEqual([m.address for m in e2e.messages_of(got)], ["/a/x"])
        self.assertGreaterEqual(waited, 0.28)
        self.assertLess(waited, 2.0)
        self.assertEqual(device.collect(0.3), [])

    def test_an_announced_device_shows_the_delay_and_compensation_it_is_sent_with(self):
        # The state tells clients what each destination is sent with: a
        # device is aligned, the device delay on, and one with an RTP port
        # hears `main` like any audio output.
        hub = self.start("[sync]\nsignal_delay_ms = 300\ntd_round_trip_ms = 40\n")
        device = self.peer()
        device.send(HUB_PORT, "/zelmor/hub/hello", "cam", device.port, "/a/", "", 5004)
        self.assertIsNotNone(device.recv_until(lambda m: m.address == "/zelmor/hub/welcome"), hub.stderr)

        def state():
            done = e2e.run(["ctl", "get_state"], home=self.home)
            self.assertEqual(done.status, 0, done.stderr)
            return json.loads(done.stdout)

        deadline = time.monotonic() + 10
        s = state()
        while not any(d["name"] == "cam" for d in s["destinations"]) and time.monotonic() < deadline:
            time.sleep(0.1)
            s = state()
        [row] = [d for d in s["destinations"] if d["name"] == "cam"]
        self.assertEqual((row["send"], row["timing"], row["delay"]),
                         ("both", {"mode": "aligned", "device_delay": True}, {"osc_ms": 340, "audio_ms": 40}))
        self.assertEqual([(c["output"], c["mix"]) for c in s["compensation"]], [("cam", "main")])

    def test_a_mapped_send_and_a_waiting_signal_keep_the_aligned_delay(self):
        # An aligned destination gets what a mapping row sends for a signal
        # when it gets the signal: both late by the alignment.
        console = e2e.free_port("tcp")
        td = self.peer()
        routing = self.home.music / "ovanti.audio" / "zelmor" / "routing" / "default"
        routing.mkdir(parents=True)
        (routing / "routing.toml").write_text('format = 1\n[[dest]]\nname = "td"\nsubscribe = ["/slider/"]\n')
        hub = self.start("[sync]\nsignal_delay_ms = 500\ntd_round_trip_ms = 0\n"
                         f'[[dest]]\nname = "td"\nhost = "127.0.0.1"\nport = {td.port}\n',
                         machine=f"[console]\nport = {console}\n")

        def ctl(method, params):
            done = e2e.run(["ctl", method, json.dumps(params), "--console", f"127.0.0.1:{console}"], home=self.home)
            self.assertEqual(done.status, 0, done.stderr)

        def arrivals(count, timeout=10.0):
            """(arrival, address) of the next `count` messages at td."""
            out = []
            deadline = time.monotonic() + timeout
            while len(out) < count and (left := deadline - time.monotonic()) > 0:
                packet = td.recv(left)
                if packet is not None:
                    out += [(time.monotonic(), m.address) for m in e2e.messages_of(packet)]
            return out

        ctl("set_controller_mapping", {"controller": "osc", "rows": [{"control": "/slider/1", "action": "osc/td/hello"}]})
        sender = self.peer()
        sent_at = time.monotonic()
        sender.send(HUB_PORT, "/slider/1", 0.5)
        got = arrivals(2)
        self.assertEqual(sorted(a for _, a in got), ["/hello", "/slider/1"], hub.stderr)
        for at, address in got:
            self.assertGreaterEqual(at - sent_at, 0.45, (address, got))
        self.assertLess(abs(got[0][0] - got[1][0]), 0.1, got)

        # A signal already waiting follows its channel's new offset: of the
        # 5000 ms alignment, 4900 ms the channel is late already.
        ctl("set_signal_delay", {"ms": 5000})
        sent_at = time.monotonic()
        sender.send(HUB_PORT, "/slider/2", 1)
        ctl("set_input_offset", {"input": "osc", "ms": 4900})
        got = arrivals(1)
        self.assertEqual([a for _, a in got], ["/slider/2"], hub.stderr)
        self.assertLess(got[0][0] - sent_at, 4.0, got)

    def test_an_input_on_its_own_port_claims_its_messages_with_prefix_and_rewrites(self):
        engine, sender = self.peer(), self.peer()
        own = e2e.free_port()
        inputs = (
            '[[input]]\nname = "local"\n[[input.channel]]\nname = "osc"\nkind = "osc"\n'
            f'[[input.channel]]\nname = "pads"\nkind = "osc"\nport = {own}\n'
            'prefix = "/stage"\n'
            '[[input.channel.rewrite]]\nfrom = "/stage/old"\nto = "/stage/new"\n'
        )
        hub = self.start("", inputs)
        self.announce(hub, engine, "engine", "/stage/")
        deadline = time.monotonic() + 5
        got = []
        while not got and time.monotonic() < deadline:  # the own port opens with the router
            sender.send(own, "/old", 1)
            got = engine.collect(0.2)
        self.assertEqual([(m.address, m.values()) for m in got[:1]], [("/stage/new", [1])], hub.stderr)
        sender.send(own, "/x")
        self.assertEqual([m.address for m in engine.collect(0.3)], ["/stage/x"])

    def test_a_name_from_the_network_is_checked_and_logged_in_quotes(self):
        hub = self.start()
        refused = [
            ("a\nb/c", r'hello named "a\nb/c": a device name is UTF-8 text without control characters'),
            ("../../x", r'hello named "../../x": a device name holds no "/"'),
            ("local/clock", r'hello named "local/clock": a device name holds no "/"'),
            ("n" * 6000, 'hello named "' + "n" * 40 + '…": a device name is at most 128 bytes; this one has 6000'),
        ]
        # One sender each: a sender's refusals are said once a minute.
        peers = [e2e.OscPeer(host=f"127.0.0.{2 + i}") for i in range(len(refused))]
        for peer in peers:
            self.addCleanup(peer.close)
        for peer, (name, words) in zip(peers, refused):
            peer.send(HUB_PORT, "/zelmor/hub/hello", name, peer.port, "/")
            hub.wait_stderr(f"bad hello from {peer.sock.getsockname()[0]}:{peer.port}: {words}\n")
        # A name the hub takes is welcomed as ever; none of the others was,
        # and nothing a sender chose stands on a line of its own in the log.
        self.announce(hub, self.peer(), "phone", "/a/")
        for peer in peers:
            self.assertEqual([m for m in peer.collect(0.3) if m.address == "/zelmor/hub/welcome"], [])
            self.assertNotIn(f"registered at {peer.sock.getsockname()[0]}:", hub.stderr)
        self.assertFalse([line for line in hub.stderr.splitlines() if line.lstrip().startswith("b/c")], hub.stderr)

    def test_loops_and_refused_addresses_are_refused_with_one_warning_per_sender(self):
        hub = self.start()
        device, sender, other = self.peer(), self.peer(), self.peer()
        sender.send(HUB_PORT, "/zelmor/hub/hello", "loop", HUB_PORT, "/")
        hub.wait_stderr("bad hello from 127.0.0.1:")
        self.assertNotIn("device loop registered", hub.stderr)

        self.announce(hub, device, "phone", "/zelmor/local/midi/")
        for peer in (sender, sender, other, sender):
            peer.send(HUB_PORT, "/zelmor/local/midi/x", 1)
        hub.wait_stderr(f"from 127.0.0.1:{other.port}")
        time.sleep(0.2)
        self.assertEqual(device.collect(0.3), [])
        self.assertEqual(hub.stderr.count(f"refusing /zelmor/local/midi/x from 127.0.0.1:{sender.port}"), 1)
        self.assertEqual(hub.stderr.count(f"refusing /zelmor/local/midi/x from 127.0.0.1:{other.port}"), 1)

    def test_one_sender_flooding_new_names_leaves_room_for_another_and_is_logged_once(self):
        hub = self.start()
        flood = e2e.OscPeer(host="127.0.0.2")
        self.addCleanup(flood.close)
        for i in range(400):
            flood.send(HUB_PORT, "/zelmor/hub/hello", f"fake{i}", flood.port, "/")
        hub.wait_stderr("already holds 16 device names, the most one sender may")
        # Another machine's device is welcomed at once, the flood still going.
        device = self.peer()
        for i in range(400, 600):
            flood.send(HUB_PORT, "/zelmor/hub/hello", f"fake{i}", flood.port, "/")
        self.announce(hub, device, "lights", "/a/")
        time.sleep(0.3)
        self.assertEqual(hub.stderr.count("bad hello from 127.0.0.2:"), 1, hub.stderr)
        self.assertEqual(hub.stderr.count("registered at 127.0.0.2:"), 16)

    def test_bundles_are_packed_up_to_max_packet_and_stats_prints_its_line(self):
        hub = self.start(machine="[osc]\nmax_packet = 200\n", args=["--stats"])
        device, sender = self.peer(), self.peer()
        self.announce(hub, device, "phone", "/m/")
        bundle = e2e.encode_bundle(1, *(e2e.encode_message(f"/m/{i}", i) for i in range(30)))
        sender.send_raw(HUB_PORT, bundle)
        got, sizes = [], []
        while len(got) < 30:
            raw = device.recv_raw(2)
            self.assertIsNotNone(raw, f"{len(got)} of 30 arrived\n{hub.stderr}")
            sizes.append(len(raw[0]))
            got.extend(m.address for m in e2e.messages_of(e2e.decode(raw[0])))
        self.assertEqual(got, [f"/m/{i}" for i in range(30)])
        self.assertTrue(all(size <= 200 for size in sizes), sizes)
        hub.wait_stdout(re.compile(r"devices=1 in=\d+/s out=\d+/s audio=[\d.]+pkt/s audio_ovf=\d+ (console_drop=0 )?malformed=0 send_errors=0\n"))


if __name__ == "__main__":
    e2e.main()
