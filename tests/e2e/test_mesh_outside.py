"""Two hubs meshed over the overlay, used from outside as a band would:
a session named with the ticket's own separators ("/", ",", "%") is
listed by its name on the joining hub, in `mesh_peers` and after a
restart, though its ticket carries the name escaped."""

import tomllib
import unittest

import zelmor_e2e as e2e


class MeshOutsideTest(e2e.HubsInNet, unittest.TestCase):
    def setUp(self):
        self.overlay_hubs(2, mesh='name = "hub{hub}"\n')

    def joined(self, hub: int) -> list[dict]:
        return self.ctl(hub, "mesh_peers").get("joined", [])

    def test_a_session_named_with_separators_is_listed_by_its_name(self):
        self.start(1)
        b = self.start(2)
        named = "set 2/encore, 100%"
        invited = self.ctl(1, "mesh_invite", {"session": named})
        self.assertEqual(invited["session"], named)
        self.assertTrue(invited["ticket"].endswith("/hub1/set 2%2Fencore%2C 100%25"), invited["ticket"])

        answer = self.ctl(2, "mesh_join", {"ticket": invited["ticket"]})
        self.assertEqual([(j["name"], j["session"]) for j in answer["joined"]], [("hub1", named)])
        kept = tomllib.loads(e2e.wait_text(self.homes[2].config_dir / "zelmor.mesh.toml",
                                           lambda t: "[[joined]]" in t))
        self.assertEqual([j["ticket"] for j in kept["joined"]], [invited["ticket"]])

        # Restarted, B joins the kept ticket again under the same name.
        self.assertEqual(b.stop().status, 130, b.stderr)
        b = self.start(2)
        b.wait_stderr("mesh default: joins ")
        self.assertEqual([(j["name"], j["session"]) for j in self.joined(2)], [("hub1", named)])
        # A counts B under the session as it named it.
        self.assertIn({"name": named, "peers": 1}, self.ctl(1, "mesh_peers")["sessions"])


if __name__ == "__main__":
    e2e.main()
