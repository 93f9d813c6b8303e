"""A ticket never splits a band: three hubs on kelp, B in A's band with C,
joins A again by a ticket whose session A never invited, then by one at a
port where A does not listen: each join is refused in the hub's words, and
B's kept ticket, its links and its band stay as they were, after a restart
too. A ticket whose key no hub can hold is said to be so, and a hub that
listens on every address lists no loopback one beside its own."""

import json
import re
import tomllib
import unittest

import zelmor_e2e as e2e


class MeshTicketsTest(e2e.HubsInNet, unittest.TestCase):
    def setUp(self):
        self.net = e2e.TestNet(3)
        self.addCleanup(self.net.close)
        self.homes = {}
        for hub in (1, 2, 3):
            home = self.homes[hub] = e2e.Home()
            self.addCleanup(home.cleanup)
            self.assertEqual(e2e.run(["config", "init"], home=home).status, 0)
            config = home.config_dir / "zelmor.toml"
            # C listens on every address it has.
            listen = f'listen = "{self.net.address(hub)}"\n' if hub != 3 else ""
            config.write_text(config.read_text() + f'\n[mesh]\nenabled = true\n{listen}')

    def kept(self, hub: int) -> list:
        path = self.homes[hub].config_dir / "zelmor.mesh.toml"
        return [j["ticket"] for j in tomllib.loads(path.read_text()).get("joined", [])]

    def test_a_refused_ticket_leaves_the_band_and_the_kept_ticket_as_they_were(self):
        self.start(1)
        b = self.start(2)
        self.start(3)
        ids = {hub: self.ctl(hub, "mesh_peers")["id"] for hub in (1, 2, 3)}

        def whole(peers: dict) -> bool:
            linked = {p["id"] for p in peers.get("peers", [])}
            band = peers.get("band") or {}
            members = band.get("members", [])
            return (linked == {ids[h] for h in ids} - {peers["id"]} and len(members) == 3
                    and all(m.get("linked") for m in members) and band.get("root") == ids[1])

        invited = self.ctl(1, "mesh_invite")
        ticket, session = invited["ticket"], invited["session"]
        self.ctl(2, "mesh_join", {"ticket": ticket})
        through_b = self.ctl(2, "mesh_invite", {"session": f"{ids[1]}/{session}"})["ticket"]
        self.ctl(3, "mesh_join", {"ticket": through_b})
        for hub in (1, 2, 3):
            self.peers_until(hub, whole, timeout=20)
        self.assertEqual(self.kept(2), [ticket])
        own = self.ctl(3, "mesh_invite")["ticket"]
        self.assertRegex(own, rf"@{re.escape(self.net.address(3))}:\d+/")
        self.assertNotRegex(own, r"127\.0\.0\.1|\[::1\]")

        port = int(re.search(r"@[^/]*:(\d+)/", ticket).group(1))
        other = session[:-4] + ("abcd" if not session.endswith("abcd") else "dcba")
        no_key = re.sub(r"^(zelmor-kelp:1:)[0-9a-f]{64}", r"\g<1>" + "1" * 64, ticket)
        for bad, words in (
                (no_key, re.escape(f"Error: mesh_join: this ticket's hub key {'1' * 64} is not a valid key (cut short, or "
                                   "changed on the way): ask for a new one")),
                (ticket[: -len(session)] + other, f'Error: mesh_join: no invitation to session "{other}"'),
                (ticket.replace(f":{port}/", f":{port + 1 if port < 65535 else port - 1}/"),
                 f"Error: mesh_join: (no link to {ids[1]} in time|peer {ids[1]}(: .*)? is unreachable)"),
        ):
            with self.subTest(bad=bad):
                done = self.call(2, "mesh_join", {"ticket": bad})
                self.assertEqual(done.status, 1, done.stdout)
                self.assertRegex(done.stderr, words)
                peers = self.ctl(2, "mesh_peers")
                self.assertTrue(whole(peers), json.dumps(peers))
                self.assertEqual([(j["id"], j["session"]) for j in peers["joined"]], [(ids[1], session)])
                self.assertTrue(all(j["linked"] for j in peers["joined"]), peers["joined"])
                self.assertEqual(self.kept(2), [ticket])
        self.assertNotIn("no longer kept", b.stderr)

        # Restarted, B joins the band it was in by the ticket it kept.
        self.assertEqual(b.stop().status, 130, b.stderr)
        self.start(2)
        for hub in (1, 2, 3):
            self.peers_until(hub, whole, timeout=30)
        self.assertEqual(self.kept(2), [ticket])


if __name__ == "__main__":
    e2e.main()
