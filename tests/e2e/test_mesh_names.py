"""Two bandmates with one name, heard on a third hub: each keeps its row's
name there, and with it what the user set for it, when both links drop and
the one that had the longer name comes back first, and when the Mesh switch
goes off and on; the row of the one still away, and the edits refused on it,
say what it is, until it is revoked. A's main is read at its RTP output."""

import json
import subprocess
import sys
import time
import unittest
from pathlib import Path

import zelmor_e2e as e2e
from test_mesh_audio import PLAYER, RECEIVER, TONE_DB, ToneHubs

HERE = Path(__file__).resolve().parent
B_AUDIO = "bo\u00b7audio"
AWAY = "a bandmate's channel, not linked now: it comes back with its link"


class MeshNamesTest(ToneHubs, e2e.HubsInNet, unittest.TestCase):
    def setUp(self):
        self.tone_hubs("anna", "bo", "bo")

    def inputs(self) -> dict:
        """A's mesh rows: each peer id with the input that stands for its audio."""
        return {p["id"]: p.get("input") for p in self.ctl(1, "mesh_peers").get("peers", [])}

    def row(self) -> list:
        """B's channel row on A, if any."""
        return [c for i in self.ctl(1, "get_state")["inputs"] for c in i["channels"] if c["id"] == B_AUDIO]

    def refusals(self) -> list:
        """What A answers to edits of B's channel: its gain in main and in the
        user's mix, its mute."""
        out = []
        for method, params in (("set_mix_gain", {"mix": "main", "input": B_AUDIO, "gain": 0.5}),
                               ("set_mix_gain", {"mix": "band", "input": B_AUDIO, "gain": 0.5}),
                               ("update_input", {"input": B_AUDIO, "mute": True})):
            said = self.call(1, method, params)
            self.assertNotEqual(said.status, 0, (method, params))
            out.append(said.stderr)
        return out

    def heard(self, what: str, hz: float) -> None:
        """Once A's output is one tone of `hz` at one bandmate's level (within
        15 s: a stream that came back may take a moment to be heard), three
        seconds more of it."""
        since = time.monotonic()
        got = []
        while len(got) < 4:
            second = json.loads(self.out.next())
            if second["at"] <= since + 1:
                continue
            got.append((round(second["db"], 1), round(second["hz"])))
            if abs(got[0][1] - hz) >= 5 or abs(got[0][0] - TONE_DB) >= 2:
                self.assertLess(time.monotonic(), since + 15, (what, got))
                got = []
        print(what, got, flush=True)
        for db, at in got:
            self.assertLess(abs(at - hz), 5, (what, got))
            self.assertLess(abs(db - TONE_DB), 2, (what, got))

    def test_a_bandmate_keeps_its_name_and_its_settings_when_its_namesake_comes_back_first(self):
        self.popen(2, [sys.executable, "-c", PLAYER, str(HERE), "440"])
        self.popen(3, [sys.executable, "-c", PLAYER, str(HERE), "660"])
        self.out = e2e.Lines(self.popen(1, [sys.executable, "-c", RECEIVER, str(HERE)], stdout=subprocess.PIPE,
                                        text=True), "A's receiver")
        self.start(1)
        b, c = self.start(2), self.start(3)
        b_id = self.until("B's id", lambda: self.ctl(2, "mesh_peers").get("id"), bool)
        c_id = self.until("C's id", lambda: self.ctl(3, "mesh_peers").get("id"), bool)
        for hub, peer in ((2, b_id), (3, c_id)):
            self.ctl(hub, "mesh_join", {"ticket": self.ctl(1, "mesh_invite", {"session": "jam"})["ticket"]})
            self.until(f"{peer} an input of A", self.inputs, lambda rows: rows.get(peer), timeout=30)
        names = {b_id: "bo", c_id: "bo-" + c_id[:4]}
        self.assertEqual(self.inputs(), names)
        self.ctl(1, "remove_from_mix", {"mix": "main", "input": B_AUDIO})
        # A mix of the user's names B's channel: its row stays while B is away.
        self.ctl(1, "add_mix", {"name": "band", "kind": "audio", "inputs": [B_AUDIO]})
        self.heard("B out of A's main", 660)

        for p in (b, c):
            p.process.kill()
            p.process.wait(timeout=10)
        self.until("B and C leave A", lambda: [i["name"] for i in self.ctl(1, "get_state")["inputs"]
                                               if (i.get("source") or {}).get("type") == "mesh"], lambda rows: not rows)
        self.start(3)
        self.until("C back on A", self.inputs, lambda rows: rows.get(c_id), timeout=40)
        self.heard("C alone back", 660)
        self.assertEqual(self.inputs(), {c_id: names[c_id]})
        row = self.until("B's row while B is away", self.row, lambda rows: rows and rows[0].get("missing"))
        self.assertEqual(row[0].get("not_renamable"), AWAY)
        refused = self.call(1, "rename_input", {"input": B_AUDIO, "to": "b2"})
        self.assertNotEqual(refused.status, 0)
        self.assertIn(B_AUDIO + " can't be renamed: " + AWAY, refused.stderr)
        for said in self.refusals():
            self.assertIn(B_AUDIO + " is " + AWAY, said)
        b = self.start(2)
        self.until("B back on A", self.inputs, lambda rows: rows.get(b_id) and rows.get(c_id), timeout=40)
        self.heard("both back", 660)
        self.assertEqual(self.inputs(), names)

        # The Mesh switch off, B down meanwhile, on again: C links first and
        # keeps its name, B too when it is back.
        self.ctl(1, "set_mesh_enabled", {"on": False})
        self.until("the rows leave A", self.inputs, lambda rows: not rows)
        b.process.kill()
        b.process.wait(timeout=10)
        self.ctl(1, "set_mesh_enabled", {"on": True})
        self.until("C back on A after the switch", self.inputs, lambda rows: rows.get(c_id), timeout=40)
        self.heard("C alone after the switch", 660)
        self.assertEqual(self.inputs(), {c_id: names[c_id]})
        b = self.start(2)
        self.until("B back after the switch", self.inputs, lambda rows: rows.get(b_id) and rows.get(c_id), timeout=40)
        self.heard("both back after the switch", 660)
        self.assertEqual(self.inputs(), names)

        # B revoked while away: nothing waits for it here any more.
        b.process.kill()
        b.process.wait(timeout=10)
        self.until("B's row while B is away again", self.row, lambda rows: rows and rows[0].get("not_renamable") == AWAY,
                   timeout=30)
        self.ctl(1, "mesh_revoke", {"peer": b_id})
        row = self.until("B's row once B is revoked", self.row,
                         lambda rows: rows and rows[0].get("not_renamable") != AWAY)
        self.assertTrue(row[0].get("missing"), row)
        for said in self.refusals():
            self.assertNotIn("comes back", said)


if __name__ == "__main__":
    e2e.main()
