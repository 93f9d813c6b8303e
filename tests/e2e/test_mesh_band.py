"""Three hubs play as one band over the overlay, on one bridge of the test
network: B joins A's ticket, C joins B's and learns A from B's roster, each
links to every other and takes its seat; C leaves and is let go by both,
and comes back by the same ticket; A ends the session and lets both go."""

import time
import tomllib
import unittest

import zelmor_e2e as e2e



class MeshBandTest(e2e.HubsInNet, unittest.TestCase):
    def setUp(self):
        self.overlay_hubs(3)

    def admission(self, hub: int) -> dict:
        return tomllib.loads((self.homes[hub].config_dir / "zelmor.mesh.toml").read_text())

    def test_three_hubs_form_a_band_leave_it_and_are_let_go(self):
        a, b, c = self.start(1), self.start(2), self.start(3)
        ids = {hub: self.ctl(hub, "mesh_peers")["id"] for hub in (1, 2, 3)}

        def lists(peers: dict, *hubs: int) -> bool:
            linked = {p["id"] for p in peers.get("peers", []) if p["path"] == "overlay"}
            return all(ids[h] in linked for h in hubs)

        def seated(peers: dict) -> bool:
            band = peers.get("band")
            return band is not None and len(band["members"]) == 3 and all(m.get("linked") for m in band["members"])

        # A hub in no band has nothing to leave.
        self.assertIn("Error: mesh_leave: this hub is in no band there", self.call(3, "mesh_leave").stderr)

        ticket = self.ctl(1, "mesh_invite", {"session": "jam"})["ticket"]
        self.ctl(2, "mesh_join", {"ticket": ticket})
        # B invites to the band it joined, by the band's name.
        through_b = self.ctl(2, "mesh_invite", {"session": f"{ids[1]}/jam"})["ticket"]
        self.ctl(3, "mesh_join", {"ticket": through_b})

        # C learns A from B's roster: every member links to every other and
        # each is seated in join order under A.
        c_peers = self.peers_until(3, lambda p: lists(p, 1, 2) and seated(p))
        band = c_peers["band"]
        self.assertEqual([(m["id"], m.get("joined"), m.get("root", False)) for m in band["members"]],
                         [(ids[1], 0, True), (ids[2], 1, False), (ids[3], 2, False)])
        self.assertEqual((band["name"], band["root"], band["joined"]), (f"{ids[1]}/jam", ids[1], 2))
        self.assertNotIn("refused", band)
        for hub, others in ((1, (2, 3)), (2, (1, 3))):
            peers = self.peers_until(hub, lambda p: lists(p, *others) and seated(p))
            self.assertEqual(peers["band"]["root"], ids[1])
        # A lets C in tied to the session, as B was.
        kept = tomllib.loads(e2e.wait_text(self.homes[1].config_dir / "zelmor.mesh.toml",
                                           lambda t: ids[3] in t))
        self.assertEqual(sorted((p["key"][:12], p["session"]) for p in kept["peer"]),
                         sorted([(ids[2], "jam"), (ids[3], "jam")]))

        # C leaves: its answer is its joined list, now empty; A and B let it go.
        left = self.ctl(3, "mesh_leave")
        self.assertEqual(left.get("joined", []), [])
        c.wait_stderr("mesh default: left the band (2 members)")
        for hub in (1, 2):
            self.peers_until(hub, lambda p: not lists(p, 3))
        self.assertNotIn("joined", tomllib.loads(e2e.wait_text(self.homes[3].config_dir / "zelmor.mesh.toml",
                                                               lambda t: "[[joined]]" not in t)))
        # The same ticket brings it back into the band.
        self.ctl(3, "mesh_join", {"ticket": through_b})
        self.peers_until(3, lambda p: lists(p, 1, 2) and seated(p))
        self.peers_until(1, lambda p: lists(p, 2, 3))

        # A ends the session: B and C are let go at A, out of its file, and
        # stay out.
        self.ctl(1, "mesh_end", {"session": "jam"})
        self.peers_until(1, lambda p: not p.get("peers"))
        kept = self.admission(1)
        self.assertFalse([p for p in kept.get("peer", []) if p["key"][:12] in (ids[2], ids[3])], kept)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            self.assertEqual(self.ctl(1, "mesh_peers").get("peers", []), [])
            time.sleep(0.5)
        for hub in (a, b, c):
            self.assertEqual(hub.stop().status, 130, hub.stderr)

    def test_a_hub_that_joins_another_band_leaves_the_first(self):
        hubs = {hub: self.start(hub) for hub in (1, 2, 3)}
        ids = {hub: self.ctl(hub, "mesh_peers")["id"] for hub in (1, 2, 3)}

        def band_of(peers: dict) -> tuple:
            band = peers.get("band") or {}
            linked = {p["id"] for p in peers.get("peers", [])}
            return band.get("name"), sorted(m["id"] for m in band.get("members", [])), linked

        self.ctl(2, "mesh_join", {"ticket": self.ctl(1, "mesh_invite", {"session": "jam"})["ticket"]})
        self.peers_until(1, lambda p: band_of(p)[1] == sorted([ids[1], ids[2]]))
        # B joins C's session: A no longer counts B, and lets it go; B and C
        # are one band of two.
        self.ctl(2, "mesh_join", {"ticket": self.ctl(3, "mesh_invite", {"session": "gig"})["ticket"]})
        gig = f"{ids[3]}/gig"
        for hub in (2, 3):
            self.peers_until(hub, lambda p: band_of(p)[:2] == (gig, sorted([ids[2], ids[3]])))
        self.peers_until(1, lambda p: band_of(p)[1] == [ids[1]] and ids[2] not in band_of(p)[2])
        self.assertEqual(band_of(self.ctl(2, "mesh_peers"))[2], {ids[3]})
        for hub in hubs.values():
            self.assertEqual(hub.stop().status, 130, hub.stderr)


if __name__ == "__main__":
    e2e.main()
