"""Two hubs, each behind a home router that lets nothing in, meshing over
kelp through a relay on the side both routers share: B joins A's ticket,
whose first address is the relay, and the link moves to a direct path,
back onto the relay when that path dies and direct again when it answers,
while a tone in A's main keeps sounding at its pitch out of B; with UDP
between the routers dropped it stays on the relay, and a hub given no relay
contacts none."""

import json
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

import zelmor_e2e as e2e
from test_mesh_audio import HERE, PLAYER, RECEIVER
from test_mesh_signals import Dump

OSC = 9000
DUMP = 7700
RELAY = "198.51.100.100"


class MeshRelayTest(e2e.HubsInNet, unittest.TestCase):
    def setUp(self):
        server = os.environ.get("ZELMOR_RELAY_SERVER")
        if not server:
            raise unittest.SkipTest("ZELMOR_RELAY_SERVER is not set (ctest sets it)")
        self.net = e2e.TestNet(2, nat=True)
        self.addCleanup(self.net.close)
        logs = tempfile.TemporaryDirectory()
        self.addCleanup(logs.cleanup)
        self.relay_log = Path(logs.name) / "relay.log"
        # The relay stands for a server elsewhere, which this machine's load
        # does not slow: at real-time priority where the machine grants it
        # (starved here, it passed A's units on up to 600 ms late and lost
        # some, and the seconds through it broke).
        granted = subprocess.run(["chrt", "-f", "10", "true"], capture_output=True).returncode == 0
        realtime = ["chrt", "-f", "10"] if granted else []
        self.relay = subprocess.Popen([*self.net.in_wire(), *realtime, server, RELAY, "0"], stdout=subprocess.PIPE,
                                      stderr=open(self.relay_log, "w"), text=True, stdin=subprocess.DEVNULL)
        self.addCleanup(self.stop_relay)
        listening = e2e.Lines(self.relay, "the relay").next()
        self.url = "http://" + re.match(r"listening on (\S+)", listening).group(1)
        self.homes = {}
        for hub, name in ((1, "anna"), (2, "bo")):
            home = self.homes[hub] = e2e.Home()
            self.addCleanup(home.cleanup)
            self.assertEqual(e2e.run(["config", "init"], home=home).status, 0)
            self.configure(hub, f'name = "{name}"\nrelay = "{self.url}"\n')

    def sounding(self) -> None:
        """A tone of 440 Hz in A's main, by RTP from a player in A's
        namespace; B's main, which hears A, played by RTP to a receiver in
        B's namespace, one line a second."""
        inputs = self.homes[1].config_dir / "inputs" / "default.toml"
        inputs.write_text(inputs.read_text().replace(
            '[[input.channel]]\nname = "osc"\nkind = "osc"\n',
            '[[input.channel]]\nname = "osc"\nkind = "osc"\n\n'
            '[[input.channel]]\nname = "tone"\nkind = "audio"\nsource = "rtp:5006"\n', 1))
        self.assertIn('"rtp:5006"', inputs.read_text())
        outputs = self.homes[2].config_dir / "outputs" / "default.toml"
        outputs.write_text(outputs.read_text() + '\n[[dest]]\nname = "stream"\nhost = "127.0.0.1"\nrtp_port = 5004\n')
        for hub, script, out in ((1, PLAYER, None), (2, RECEIVER, subprocess.PIPE)):
            process = self.net.popen(hub, [sys.executable, "-c", script, str(HERE), "440"], stdout=out, text=True)
            self.addCleanup(process.wait)
            self.addCleanup(process.kill)
            if out:
                self.heard = e2e.Lines(process, "B's receiver")

    def tone_since(self, since: float) -> dict:
        """The first whole second of B's output after `since` that sounds."""
        deadline = time.monotonic() + 20
        while True:
            second = json.loads(self.heard.next())
            if second["at"] > since + 1 and second["peak"] > 0.2:
                return second
            if time.monotonic() >= deadline:
                self.fail(self.told(second))

    def still_sounds(self, since: float) -> None:
        """B has played A's tone at its pitch in every second since `since`:
        a path that changed lost no whole second of it."""
        while True:
            second = json.loads(self.heard.next())
            if second["at"] <= since + 1:
                continue
            if second["peak"] <= 0.2 or abs(second["hz"] - 440.0) > 5.0:
                self.fail(self.told(second))
            if second["at"] > time.monotonic() - 1:
                return

    def told(self, second: dict) -> str:
        """A second of B's output, with what both hubs say of the tone: A's
        input (its status, and the blocks its read played short or moved)
        and B's row of A and its peer."""
        def channel(hub: int, name: str) -> list[dict]:
            return [{k: c[k] for k in ("status", "net", "read_short", "read_skipped", "read_again") if k in c}
                    for i in self.ctl(hub, "get_state")["inputs"] for c in i["channels"] if c["id"] == name]
        return json.dumps({"second": second, "A's tone": channel(1, "local\u00b7tone"),
                           "B's row of A": channel(2, "anna\u00b7audio"), "B's peers": self.ctl(2, "mesh_peers")["peers"]})

    def configure(self, hub: int, mesh: str) -> None:
        config = self.homes[hub].config_dir / "zelmor.toml"
        base = config.read_text().split("\n[mesh]\n")[0]
        config.write_text(base + "\n[mesh]\nenabled = true\n" + mesh)

    def stop_relay(self) -> None:
        if self.relay.poll() is None:
            self.relay.terminate()
            self.relay.wait(10)

    def path(self, hub: int, other: str):
        peers = {p["id"]: p for p in self.ctl(hub, "mesh_peers")["peers"]}
        return peers.get(other, {}).get("path")

    def until(self, what: str, get, accept, timeout: float):
        deadline = time.monotonic() + timeout
        while True:
            got = get()
            if accept(got):
                return got
            self.assertLess(time.monotonic(), deadline, f"{what}: {got}")
            time.sleep(0.2)

    def crosses(self, a_id: str, value: int) -> None:
        """OSC sent into A's port reaches B's destination under A's segment."""
        address = f"/zelmor/mesh/{a_id}/osc/e2e/x"
        deadline = time.monotonic() + 10
        while [address, [str(value)]] not in [[a, v] for a, v in self.dump.messages()]:
            self.assertLess(time.monotonic(), deadline, self.dump.messages()[-5:])
            subprocess.run([*self.net.in_hub(1), "oscsend", "127.0.0.1", str(OSC), "/e2e/x", "i", str(value)],
                           check=True, timeout=10, stdin=subprocess.DEVNULL)
            time.sleep(0.3)

    def link(self) -> tuple[str, str]:
        a, b = self.start(1), self.start(2)
        ticket = self.ctl(1, "mesh_invite", {"session": "jam"})["ticket"]
        relay = self.url.replace("/", "%2F")
        self.assertRegex(ticket, rf"^zelmor-kelp:1:[0-9a-f]{{64}}:[0-9a-f]{{32}}@{re.escape(relay)},.*"
                                 rf"198\.51\.100\.1:\d+/anna/jam$")
        a_id = ticket.split(":")[2][:12]
        b_id = self.ctl(2, "mesh_join", {"ticket": ticket})["id"]
        self.until("A lists B", lambda: self.path(1, b_id), lambda p: p is not None, 10)
        self.dump = Dump(self.net, 2, DUMP)
        self.addCleanup(self.dump.close)
        self.ctl(2, "add_destination", {"name": "dump", "target": {"host": "127.0.0.1", "port": DUMP},
                                        "filter": ["/zelmor/mesh/"], "timing": {"mode": "raw"}})
        return a_id, b_id

    def test_a_link_through_the_relay_moves_to_a_direct_path_falls_back_and_outlives_the_relay(self):
        self.sounding()
        a_id, b_id = self.link()
        began = time.monotonic()
        self.until("B's path to A", lambda: self.path(2, a_id), lambda p: p == "direct", 10)
        self.until("A's path to B", lambda: self.path(1, b_id), lambda p: p == "direct", 12 - (time.monotonic() - began))
        self.crosses(a_id, 1)
        sounding = self.tone_since(time.monotonic())["at"]
        self.assertAlmostEqual(self.tone_since(sounding)["hz"], 440.0, delta=5.0)
        # The direct path dies: the link goes back onto the relay, then finds
        # the path again once it answers. The tone falls silent while the
        # dead path is noticed (3 s), then sounds again through the relay.
        self.net.nat_udp(False)
        self.until("B's path to A, blocked", lambda: self.path(2, a_id), lambda p: p == "relay", 20)
        relayed = time.monotonic()
        self.until("A's path to B, blocked", lambda: self.path(1, b_id), lambda p: p == "relay", 20)
        self.crosses(a_id, 4)
        sounding = self.tone_since(time.monotonic())["at"]
        self.assertAlmostEqual(self.tone_since(sounding)["hz"], 440.0, delta=5.0)
        # The path stays dead for longer than a link's search for it (10 s):
        # the link looks again, and finds it once it answers, losing no
        # whole second of the tone in the move.
        time.sleep(max(0.0, 12 - (time.monotonic() - relayed)))
        self.net.nat_udp(True)
        self.until("B's path to A, again", lambda: self.path(2, a_id), lambda p: p == "direct", 20)
        self.until("A's path to B, again", lambda: self.path(1, b_id), lambda p: p == "direct", 20)
        self.still_sounds(sounding)
        self.stop_relay()
        time.sleep(3)
        self.assertEqual(self.path(2, a_id), "direct")
        self.assertEqual(self.path(1, b_id), "direct")
        self.crosses(a_id, 2)
        self.still_sounds(sounding)

    def test_without_udp_between_the_routers_the_link_stays_on_the_relay(self):
        self.net.nat_udp(False)
        a_id, b_id = self.link()
        self.assertEqual(self.path(2, a_id), "relay")
        # Past the search for a direct path, the relay still carries the link.
        time.sleep(11)
        self.assertEqual(self.path(2, a_id), "relay")
        self.assertEqual(self.path(1, b_id), "relay")
        self.crosses(a_id, 3)

    def test_a_hub_given_no_relay_contacts_none(self):
        # The build's own list (empty), and relays off on a loopback listen.
        self.configure(1, 'name = "anna"\n')
        self.configure(2, 'name = "bo"\nlisten = "127.0.0.1"\n')
        for hub in (1, 2):
            self.start(hub)
        ticket = self.ctl(1, "mesh_invite", {"session": "jam"})["ticket"]
        self.assertNotIn("http", ticket)
        time.sleep(1)
        self.assertNotIn("connection from", self.relay_log.read_text())


if __name__ == "__main__":
    e2e.main()
