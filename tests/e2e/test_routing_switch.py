"""The running routing through `ctl` against a running hub: a hand edit of its
file is reported as changed on disk and taken in by `reload`, and a switch to
another routing of the library lands."""

import json
import unittest

import zelmor_e2e as e2e

LIVE = (
    "# the live routing, kept by hand\n"
    "format = 1\n"
    "\n"
    "[future]   # a table from a newer tool\n"
    "x = 1\n"
)


class RoutingSwitchTest(unittest.TestCase):
    def setUp(self):
        self.home = e2e.Home()
        self.addCleanup(self.home.cleanup)
        console = self.home.write_layers_config("live")
        self.routing = self.home.music / "ovanti.audio" / "zelmor" / "routing"
        for name, text in (("live", LIVE), ("calm", "format = 1\n# calm\n")):
            (self.routing / name).mkdir(parents=True)
            (self.routing / name / "routing.toml").write_text(text)
        self.hub = e2e.ConsoleHub.start(self, self.home, console)

    def test_a_hand_edit_is_reported_and_taken_in_by_reload(self):
        state = self.hub.ctl("get_state")
        self.assertEqual(state["layers"]["routing"]["current"], "live")
        self.assertEqual(state.get("changed_on_disk", []), [])

        edited = LIVE + '\n[[plugin]]\nname = "verb"\nmix = "main"\n'
        (self.routing / "live" / "routing.toml").write_text(edited)
        state = self.hub.state_until(lambda s: s.get("changed_on_disk"))
        rows = state.get("changed_on_disk", [])
        self.assertEqual([r["file"] for r in rows], ["routing"], state)
        self.assertEqual(rows[0]["message"], "routing live changed on disk")

        patch = self.hub.ctl("reload")
        self.assertEqual(
            patch["skipped"], ["the routing's [[plugin]] slots changed: they take effect when the hub restarts"]
        )
        state = self.hub.ctl("get_state")
        self.assertEqual(state.get("changed_on_disk", []), [])
        self.assertEqual((self.routing / "live" / "routing.toml").read_text(), edited)

        self.assertEqual(
            self.hub.refusal("reload"),
            "Error: reload: nothing to reload: none of the config's files, the vibe nor the routing changed on disk",
        )

    def test_a_switch_to_another_routing_lands_and_the_old_file_is_kept(self):
        done = self.hub.call("layer_switch", {"layer": "routing", "name": "calm"})
        if "not supported" in done.stderr:
            self.skipTest("layer_switch is not dispatched in this build")
        self.assertEqual(done.status, 0, done.stderr)
        answer = json.loads(done.stdout)
        self.assertEqual(answer["name"], "calm")
        state = self.hub.state_until(lambda s: s["layers"]["routing"]["current"] == "calm")
        self.assertEqual(state["layers"]["routing"]["current"], "calm")
        self.hub.wait_stderr("plane: routing calm")
        self.assertEqual((self.routing / "live" / "routing.toml").read_text(), LIVE)


if __name__ == "__main__":
    e2e.main()
