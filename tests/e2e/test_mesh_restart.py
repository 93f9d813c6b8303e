"""Three hubs on the default transport, kelp, with no listen address set, as
one band: the hub that invited keeps its port across restarts (killed,
stopped, or all three started again), so the kept tickets find it again
and the band re-forms, at the tempo the band played while it was away; a
member that joins another band is told it left the first; a kept ticket
made before a relay was set reaches its hub through the relay of now when
the direct path is blocked; a root whose address changes while it plays,
with no relay, dials its members from where it is now and the band is
whole again, and a member that cannot reach it says why in its joined row
while it dials again."""

import os
import re
import subprocess
import time
import unittest

import zelmor_e2e as e2e

STARTED = re.compile(r"mesh default: \S+ \(([0-9a-f]{12})\) over kelp")
WIRE = "10.77.0.100"


class MeshRestartTest(e2e.HubsInNet, unittest.TestCase):
    def setUp(self):
        self.net = e2e.TestNet(3)
        self.addCleanup(self.net.close)
        self.homes = {}
        for hub, name in ((1, "anna"), (2, "bo"), (3, "cy")):
            home = self.homes[hub] = e2e.Home()
            self.addCleanup(home.cleanup)
            self.assertEqual(e2e.run(["config", "init"], home=home).status, 0)
            self.configure(hub, f'name = "{name}"\n')

    def configure(self, hub: int, mesh: str) -> None:
        config = self.homes[hub].config_dir / "zelmor.toml"
        base = config.read_text().split("\n[mesh]\n")[0]
        key = re.search(r'(?m)^key = "[0-9a-f]{64}"\n', config.read_text())
        config.write_text(base + "\n[mesh]\nenabled = true\n" + (key.group(0) if key else "") + mesh)

    def linked(self, hub: int) -> dict:
        peers = self.ctl(hub, "mesh_peers")
        return {"peers": sorted(p["id"] for p in peers.get("peers", [])),
                "joined": {j["id"]: j["linked"] for j in peers.get("joined", [])}}

    def all_linked(self, hubs: dict, ids: dict, timeout: float, what: str) -> None:
        for hub in hubs:
            others = sorted(ids[h] for h in hubs if h != hub)
            self.until(f"hub {hub} links both others {what}", lambda: self.linked(hub),
                       lambda got: got["peers"] == others and all(got["joined"].values()), timeout=timeout)

    def bpm(self, hub: int) -> float:
        return self.ctl(hub, "link_status")["bpm"]

    def band(self):
        hubs = {hub: self.start(hub) for hub in (1, 2, 3)}
        ids = {hub: hubs[hub].wait_stderr(STARTED).group(1) for hub in hubs}
        ticket = self.ctl(1, "mesh_invite", {"session": "jam"})["ticket"]
        for hub in (2, 3):
            self.ctl(hub, "mesh_join", {"ticket": ticket})
        self.all_linked(hubs, ids, 30, "")
        return hubs, ids

    def test_the_band_outlives_every_restart_of_the_hub_that_invited(self):
        hubs, ids = self.band()
        # Killed: started again at once, it listens on its port of before.
        hubs[1].process.kill()
        hubs[1].process.wait(timeout=10)
        # While it is away (B and C see it gone) the band plays on at a
        # tempo set on B and C.
        for hub in (2, 3):
            self.until(f"hub {hub} sees A gone", lambda: self.linked(hub),
                       lambda got: ids[1] not in got["peers"], timeout=10)
        for hub in (2, 3):
            self.ctl(hub, "link_set_tempo", {"bpm": 131})
        for hub in (2, 3):
            self.until(f"hub {hub} plays 131", lambda: self.bpm(hub), lambda bpm: abs(bpm - 131) <= 1, timeout=10)
        hubs[1] = self.start(1)
        restarted = time.monotonic()
        self.all_linked(hubs, ids, 15, "after A was killed")
        self.assertLess(time.monotonic() - restarted, 15)
        # A comes back at the band's tempo, not the one it had saved, and
        # the band stays there (B's and C's Link sessions slew a while to
        # A's beat: the band's beat is what they follow).
        self.until("A plays the band's tempo", lambda: self.bpm(1), lambda bpm: abs(bpm - 131) <= 1, timeout=10)
        for hub in (2, 3):
            self.until(f"hub {hub}'s band plays its tempo", lambda: self.ctl(hub, "mesh_peers")["beat"]["bpm"],
                       lambda bpm: abs(bpm - 131) <= 1, timeout=10)

        # Stopped cleanly and started again.
        hubs[1].stop()
        hubs[1] = self.start(1)
        self.all_linked(hubs, ids, 15, "after A stopped")

        # All three stopped and started again, the root last.
        for hub in (1, 2, 3):
            hubs[hub].stop()
        for hub in (2, 3, 1):
            hubs[hub] = self.start(hub)
        self.all_linked(hubs, ids, 30, "after all three started again")

    def test_a_second_band_is_joined_knowingly(self):
        hubs, ids = self.band()
        other = self.ctl(3, "mesh_invite", {"session": "other"})["ticket"]
        b = self.ctl(2, "mesh_join", {"ticket": other})
        band = self.ctl(1, "mesh_peers")["band"]["name"]
        self.assertEqual(b["left"], f'left the band "{band}" for this one: its 2 other members were told',
                         b)
        self.assertIn(f"mesh default: {b['left']}", hubs[2].stderr)
        # A joined the same way it already is in says nothing.
        again = self.ctl(2, "mesh_join", {"ticket": other})
        self.assertNotIn("left", again)
        # The root said whom it let in.
        self.assertIn(f"mesh: bo ({ids[2]}) let in by its ticket for \"jam\"", hubs[1].stderr)

    def test_a_root_whose_address_changed_dials_its_band_from_where_it_is_now(self):
        hubs, ids = self.band()
        # A moves to another address: the members' kept tickets name the old
        # one, and its links to them (which they dialled) break.
        for args in (["del", "10.77.0.1/24"], ["add", "10.77.0.11/24"]):
            subprocess.run([*self.net.in_hub(1), "ip", "addr", *args, "dev", "eth0"], check=True,
                           stdin=subprocess.DEVNULL)
        for hub in (2, 3):
            hubs[hub].wait_stderr(re.compile(rf"the link to {ids[1]} carried nothing for \S+ s"), timeout=20)
        self.all_linked(hubs, ids, 30, "after A moved")
        self.assertIn("10.77.0.11", self.ctl(1, "mesh_peers")["address"])
        # B's dials to where A was keep failing, and its joined row says so
        # all along, also while a dial is out.
        self.net.drop(2, "meta l4proto udp", 100, both=True)
        self.until("B sees A gone", lambda: self.linked(2), lambda got: ids[1] not in got["peers"], timeout=15)
        rows = [self.until("B's joined row says why", lambda: self.ctl(2, "mesh_peers")["joined"],
                           lambda got: got[0].get("error"), timeout=40)]
        deadline = time.monotonic() + 12
        while time.monotonic() < deadline:
            rows.append(self.ctl(2, "mesh_peers")["joined"])
            time.sleep(0.5)
        self.assertTrue(all(not r[0]["linked"] and "unreachable" in r[0].get("error", "") for r in rows), rows)


class MeshKeptRelayTest(e2e.HubsInNet, unittest.TestCase):
    """Two hubs on one bridge, a relay beside them on the wire."""

    def setUp(self):
        server = os.environ.get("ZELMOR_RELAY_SERVER")
        if not server:
            raise unittest.SkipTest("ZELMOR_RELAY_SERVER is not set (ctest sets it)")
        self.net = e2e.TestNet(2)
        self.addCleanup(self.net.close)
        subprocess.run([*self.net.in_wire(), "ip", "addr", "add", f"{WIRE}/24", "dev", "bridge"], check=True,
                       stdin=subprocess.DEVNULL)
        self.relay = subprocess.Popen([*self.net.in_wire(), server, WIRE, "0"], stdout=subprocess.PIPE,
                                      stderr=subprocess.DEVNULL, text=True, stdin=subprocess.DEVNULL)
        self.addCleanup(self.relay.wait)
        self.addCleanup(self.relay.terminate)
        self.url = "http://" + re.match(r"listening on (\S+)", self.relay.stdout.readline()).group(1)
        self.homes = {}
        for hub, name in ((1, "anna"), (2, "bo")):
            home = self.homes[hub] = e2e.Home()
            self.addCleanup(home.cleanup)
            self.assertEqual(e2e.run(["config", "init"], home=home).status, 0)
            MeshRestartTest.configure(self, hub, f'name = "{name}"\n')

    def test_a_kept_link_reaches_its_hub_through_the_relay_of_now(self):
        hubs = {hub: self.start(hub) for hub in (1, 2)}
        a_id = hubs[1].wait_stderr(STARTED).group(1)
        ticket = self.ctl(1, "mesh_invite", {"session": "jam"})["ticket"]
        self.assertNotIn("http", ticket)
        self.ctl(2, "mesh_join", {"ticket": ticket})
        # Both given the relay and started again; B's kept ticket names no
        # relay, and every UDP packet between the two is dropped.
        for hub in (1, 2):
            hubs[hub].stop()
            MeshRestartTest.configure(self, hub, f'name = "{("anna", "bo")[hub - 1]}"\nrelay = "{self.url}"\n')
        self.net.drop(2, "meta l4proto udp", 100, both=True)
        for hub in (1, 2):
            hubs[hub] = self.start(hub)
        peers = self.peers_until(2, lambda p: any(j["linked"] for j in p.get("joined", [])), timeout=40)
        self.assertEqual([p["path"] for p in peers["peers"] if p["id"] == a_id], ["relay"], peers)


if __name__ == "__main__":
    e2e.main()
