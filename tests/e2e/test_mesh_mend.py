"""Three hubs on the default transport, kelp, as one band: a wire that loses
30 % of B's UDP each way for 40 s may stop what B hears, but once it is
clean again B hears A's tone and follows A's tempo again within seconds, its
links to A and C carry again and the log said once that a link carried
nothing; on a wire that loses 20 % each way B hears A's tone from the start
and no link stops carrying, first in L16 and then as Opus, A saying in B's
row and its log that the link carries too little L16; a hub killed with
SIGKILL shows as not linked on its peers within seconds, and links again
once it is back, and so does a restarted leader."""

import json
import re
import sys
import time
import unittest
from pathlib import Path

import zelmor_e2e as e2e
from test_mesh_audio import PLAYER

HERE = Path(__file__).resolve().parent
STARTED = re.compile(r"mesh default: \S+ \(([0-9a-f]{12})\) over kelp at [0-9.:]+, sends L16")
SILENT = re.compile(r"mesh default: the link to ([0-9a-f]{12}) carried nothing for (\d+(?:\.\d+)?) s: the link is closed")


class MeshMendTest(e2e.HubsInNet, unittest.TestCase):
    def setUp(self):
        self.net = e2e.TestNet(3)
        self.addCleanup(self.net.close)
        self.homes = {}
        for hub, name in ((1, "anna"), (2, "bo"), (3, "cy")):
            home = self.homes[hub] = e2e.Home()
            self.addCleanup(home.cleanup)
            self.assertEqual(e2e.run(["config", "init"], home=home).status, 0)
            config = home.config_dir / "zelmor.toml"
            config.write_text(config.read_text() + f'\n[mesh]\nenabled = true\nlisten = "{self.net.address(hub)}"\n'
                              f'name = "{name}"\ncodec = "l16"\n')
        inputs = self.homes[1].config_dir / "inputs"
        inputs.mkdir(parents=True, exist_ok=True)
        (inputs / "default.toml").write_text(
            'format = 1\n[[input]]\nname = "local"\n[[input.channel]]\nname = "tone"\nkind = "audio"\n'
            'source = "rtp:5006"\n')
        player = self.net.popen(1, [sys.executable, "-c", PLAYER, str(HERE), "440"])
        self.addCleanup(player.wait)
        self.addCleanup(player.kill)

    def until(self, what: str, get, accept, timeout: float = 30.0):
        deadline = time.monotonic() + timeout
        while True:
            got = get()
            if accept(got):
                return got
            self.assertLess(time.monotonic(), deadline, f"{what}: {json.dumps(got)}")
            time.sleep(0.2)

    def level(self, hub: int, name: str) -> float:
        return max([c["peak"] for c in self.ctl(hub, "levels")["channels"] if c["channel"].startswith(name)] or [0.0])

    def linked(self, hub: int) -> dict:
        """The hub's peers: linked ones by id, and the joined rows' standing."""
        peers = self.ctl(hub, "mesh_peers")
        return {"peers": sorted(p["id"] for p in peers.get("peers", [])),
                "joined": {j["id"]: j["linked"] for j in peers.get("joined", [])}}

    def band(self):
        """A, B and C started, B and C joined by A's ticket, each linked to both others."""
        hubs = {hub: self.start(hub) for hub in (1, 2, 3)}
        ids = {hub: hubs[hub].wait_stderr(STARTED).group(1) for hub in hubs}
        ticket = self.ctl(1, "mesh_invite", {"session": "jam"})["ticket"]
        for hub in (2, 3):
            self.ctl(hub, "mesh_join", {"ticket": ticket})
        for hub in hubs:
            others = sorted(ids[h] for h in hubs if h != hub)
            self.until(f"hub {hub} links both others", lambda: self.linked(hub), lambda got: got["peers"] == others)
        return hubs, ids

    def test_a_link_that_stopped_carrying_on_a_lossy_wire_carries_again_once_it_is_clean(self):
        hubs, ids = self.band()
        self.until("B hears A's tone", lambda: self.level(2, "anna"), lambda peak: peak > 0.2)

        self.net.drop(2, "meta l4proto udp", 30, both=True)
        time.sleep(40)
        self.net.drop(2, "meta l4proto udp", 0, both=True)
        cleaned = time.monotonic()

        # Within seconds of a clean wire B hears A again, and every hub is
        # linked to both others.
        self.until("B hears A's tone again", lambda: self.level(2, "anna"), lambda peak: peak > 0.2, timeout=15)
        for hub in hubs:
            others = sorted(ids[h] for h in hubs if h != hub)
            self.until(f"hub {hub} links both others again", lambda: self.linked(hub),
                       lambda got: got["peers"] == others and all(got["joined"].values()), timeout=15)
        self.assertLess(time.monotonic() - cleaned, 20)
        # The band's beat travels again: a tempo set on A reaches B and C.
        # Their Link sessions glide onto it a while longer (a delay moved by
        # the loss slews back): the band's beat is what they follow.
        self.ctl(1, "link_set_tempo", {"bpm": 130})
        for hub in (2, 3):
            self.until(f"hub {hub} follows A's tempo", lambda: self.ctl(hub, "mesh_peers")["beat"]["bpm"],
                       lambda bpm: abs(bpm - 130) <= 1, timeout=10)
        # And it keeps hearing it: the link carries, not one burst.
        time.sleep(3)
        self.assertGreater(self.level(2, "anna"), 0.2, hubs[2].stderr)
        # Each link that carried nothing was said once, not once a poll.
        for hub in hubs.values():
            said = [m.group(1) for m in SILENT.finditer(hub.stderr)]
            self.assertLessEqual(len(said), 2 * len(set(said)) + 4, hub.stderr)

    def test_l16_on_a_lossy_wire_keeps_playing_and_says_it_carries_too_little(self):
        hubs, ids = self.band()
        self.until("B hears A's tone", lambda: self.level(2, "anna"), lambda peak: peak > 0.2)
        self.net.drop(2, "meta l4proto udp", 20, both=True)
        lossy = time.monotonic()

        # A hears from B's reports that L16 does not get through, says so in
        # B's row and its log, and sends B Opus.
        peers = self.until("A's row for B says it carries too little", lambda: self.ctl(1, "mesh_peers"),
                           lambda got: any(p["id"] == ids[2] and "Opus" in p.get("carries", "")
                                           for p in got["peers"]), timeout=15)
        row = next(p for p in peers["peers"] if p["id"] == ids[2])
        self.assertRegex(row["carries"], r"^too little: it lost \d+ of \d+ units, \d+ late, so it is sent Opus in "
                                         r"place of L16$", row)
        self.assertEqual((row["asks"], row["sent"]), ("l16", "opus"), row)
        self.assertRegex(hubs[1].stderr, rf"mesh default: {ids[2]} reports \d+ of \d+ units of L16 lost, \d+ late: "
                                         r"the link carries too little of it, so it is sent Opus until its link is "
                                         r"clean again")
        # B hears A's tone through the loss, from its start: no link of B's
        # stops carrying in L16's first seconds or after.
        samples = []
        while time.monotonic() - lossy < 20:
            samples.append(self.level(2, "anna") > 0.2)
            time.sleep(0.2)
        share = sum(samples) / len(samples)
        print(f"B heard A's tone in {share:.0%} of {len(samples)} samples at 20 % loss each way")
        self.assertGreaterEqual(share, 0.75, samples)
        for hub in hubs.values():
            self.assertIsNone(SILENT.search(hub.stderr), hub.stderr)
        self.net.drop(2, "meta l4proto udp", 0, both=True)
        # The wire clean again: B is sent Opus for its clean while yet, and
        # its row says that, not that the link carries too little.
        peers = self.until("B reports A's audio whole", lambda: self.ctl(1, "mesh_peers"),
                           lambda got: any(p["id"] == ids[2] and p.get("reported", {}).get("expected", 0) > 0
                                           and (p["reported"].get("lost", 0), p["reported"].get("late", 0)) == (0, 0)
                                           for p in got["peers"]), timeout=10)
        row = next(p for p in peers["peers"] if p["id"] == ids[2])
        self.assertRegex(row["carries"], r"^clean: it lost 0 of \d+ units, 0 late; it is sent Opus until its link "
                                         r"has been clean for 30 s, then L16 again$", row)
        self.assertEqual(row["sent"], "opus", row)

    def test_a_killed_hub_shows_as_not_linked_within_seconds_and_links_again_once_back(self):
        hubs, ids = self.band()
        hubs[2].process.kill()
        killed = time.monotonic()

        # A and C list B as not linked once it has been silent for 3 s, not
        # after the transport's idle time of 30 s, and say so once each.
        for hub in (1, 3):
            self.until(f"hub {hub} lets B go", lambda: self.linked(hub), lambda got: ids[2] not in got["peers"],
                       timeout=6)
            self.assertLess(time.monotonic() - killed, 6)
            said = hubs[hub].wait_stderr(SILENT)
            self.assertEqual(said.group(1), ids[2])
            self.assertEqual([m.group(1) for m in SILENT.finditer(hubs[hub].stderr)], [ids[2]], hubs[hub].stderr)
        # B back: its kept dials (B's own, and its band's) link it to both
        # others again.
        hubs[2] = self.start(2)
        for hub in hubs:
            others = sorted(ids[h] for h in hubs if h != hub)
            self.until(f"hub {hub} links both others again", lambda: self.linked(hub),
                       lambda got: got["peers"] == others, timeout=45)

        # A killed and started again at once: B and C let the old A go
        # within seconds and dial the new one, which lists both of them.
        hubs[1].process.kill()
        # Gone before the new one starts, which refuses to run beside a hub
        # still alive here: on a loaded machine a killed one takes a moment.
        hubs[1].process.wait(timeout=10)
        hubs[1] = self.start(1)
        restarted = time.monotonic()
        for hub in hubs:
            others = sorted(ids[h] for h in hubs if h != hub)
            self.until(f"hub {hub} links both others after A's restart", lambda: self.linked(hub),
                       lambda got: got["peers"] == others and all(got["joined"].values()), timeout=15)
        self.assertLess(time.monotonic() - restarted, 15)


if __name__ == "__main__":
    e2e.main()
