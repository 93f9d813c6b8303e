"""What a band reads in `mesh_peers` when something goes wrong, on two
hubs over kelp: through a cut of the wire and a kill of the hub that
invited, the member's joined row, read each second, never says it is not
linked without saying why, and links again once the wire or the hub is
back; a bandmate's level is set on the bandmate's hub, not here. A bad
value in `[mesh]` is said in the state's set-aside rows and in the mesh's
error, an operation on a mesh it kept from starting answers why, and the
mend the row gives (the Mesh switch off and on) takes; a mistyped key is
kept beside the file before a new one takes its place."""

import json
import re
import time
import unittest

import zelmor_e2e as e2e

STARTED = re.compile(r"mesh default: \S+ \(([0-9a-f]{12})\) over kelp")
UDP = "meta l4proto udp"


class MeshRowsTest(e2e.HubsInNet, unittest.TestCase):
    def setUp(self):
        self.kelp_hubs("anna", "bo")

    def row(self, a_id: str) -> dict:
        """B's joined row for A, and whether A is among B's peers."""
        peers = self.ctl(2, "mesh_peers")
        joined = [j for j in peers.get("joined", []) if j["id"] == a_id]
        self.assertEqual(len(joined), 1, json.dumps(peers))
        return {"linked": joined[0]["linked"], "error": joined[0].get("error"),
                "peer": any(p["id"] == a_id for p in peers.get("peers", []))}

    def rows_until(self, a_id: str, accept, timeout: float, what: str) -> tuple[list, float]:
        """B's row read each second until `accept` takes one: the rows read
        and the seconds it took. Each row that is not linked says why."""
        began = time.monotonic()
        rows = []
        while True:
            row = self.row(a_id)
            rows.append((round(time.monotonic() - began, 1), row))
            self.assertTrue(row["linked"] or row["error"], f"{what}: a row not linked says nothing: {rows}")
            if accept(row):
                return rows, time.monotonic() - began
            self.assertLess(time.monotonic() - began, timeout, f"{what}: {rows}")
            time.sleep(max(0.0, began + len(rows) - time.monotonic()))

    def test_the_joined_row_says_why_through_a_cut_and_a_kill(self):
        hubs = {hub: self.start(hub) for hub in (1, 2)}
        a_id = hubs[1].wait_stderr(STARTED).group(1)
        self.ctl(2, "mesh_join", {"ticket": self.ctl(1, "mesh_invite", {"session": "jam"})["ticket"]})
        heard = self.peers_until(2, lambda p: any(x.get("input") for x in p.get("peers", [])))
        anna = next(x["input"] for x in heard["peers"] if x["id"] == a_id)

        # A bandmate's level is the bandmate's to set.
        done = self.call(2, "set_mix_gain", {"mix": "main", "input": f"{anna}·audio", "gain": 0.25})
        self.assertEqual(done.status, 1, done.stdout)
        self.assertIn(f"Error: set_mix_gain: {anna}·audio is {anna}'s channel; only the local hub's are configurable yet",
                      done.stderr)
        done = self.call(2, "reset_input", {"input": f"{anna}·audio"})
        self.assertEqual(done.status, 1, done.stdout)
        self.assertIn(f"Error: reset_input: {anna}·audio is {anna}'s channel; only the local hub's are configurable yet",
                      done.stderr)

        # The wire cut: once the link has carried nothing for 3 s the row
        # says so, then why the dial made meanwhile failed.
        self.net.drop(2, UDP, 100, both=True)
        rows, said = self.rows_until(a_id, lambda r: not r["linked"], 10, "the cut")
        self.assertLess(said, 5, rows)
        self.assertEqual(rows[-1][1]["error"], f"peer {a_id} is unreachable: its link carried nothing for 3 s", rows)
        rows, _ = self.rows_until(a_id, lambda r: r["error"] == f"peer {a_id} is unreachable: timed out", 20,
                                  "the cut's dial")
        self.net.drop(2, UDP, 0, both=True)
        rows, healed = self.rows_until(a_id, lambda r: r["linked"] and r["peer"], 40, "after the cut")
        print(f"linked again {healed:.1f} s after the wire was back", flush=True)

        # A killed: the row says why at once, and B links again once A is back.
        hubs[1].process.kill()
        hubs[1].process.wait(timeout=10)
        rows, said = self.rows_until(a_id, lambda r: not r["linked"], 10, "the kill")
        self.assertLess(said, 5, rows)
        self.assertEqual(rows[-1][1]["error"], f"peer {a_id} is unreachable: its link carried nothing for 3 s", rows)
        hubs[1] = self.start(1)
        rows, relinked = self.rows_until(a_id, lambda r: r["linked"] and r["peer"], 40, "after the kill")
        print(f"linked again {relinked:.1f} s after the killed hub's start", flush=True)
        for hub in hubs.values():
            self.assertEqual(hub.stop().status, 130, hub.stderr)

    def test_a_bad_mesh_value_is_said_in_the_state_and_the_mesh(self):
        config = self.homes[1].config_dir / "zelmor.toml"
        base = config.read_text()
        off = [
            ('listen = "10.77.0.x"', '[mesh] listen = "10.77.0.x" is not an IP address'),
            ('relay = "relay.example.org:7710"',
             '[mesh] relay = "relay.example.org:7710": a relay\'s URL, https://… or http://…'),
            ('share = ["fader"]', '[mesh] share: filter rule "fader": a rule is an address pattern starting with /'),
        ]
        running = [
            ('codec = "OPUS"', "mesh.codec could not be read: unknown variant `OPUS`, expected `l16` or `opus`"),
            ('transport = "quic"',
             "mesh.transport could not be read: unknown variant `quic`, expected `overlay` or `kelp`"),
        ]
        for line, words in off + running:
            with self.subTest(line=line):
                config.write_text(base + line + "\n")
                hub = self.start(1)
                try:  # a case that fails leaves no hub to the next
                    hub.wait_stderr("mesh: not started: " if (line, words) in off else STARTED)
                    peers = self.ctl(1, "mesh_peers")
                    aside = [row["why"] for row in self.ctl(1, "get_state").get("set_aside", [])]
                    if (line, words) in off:
                        # Kept from starting: the mesh's error, the state's row
                        # and every operation say why, the switch being on.
                        self.assertFalse(peers["enabled"], peers)
                        self.assertEqual(peers["error"], words)
                        self.assertIn(words, aside)
                        for method, params in (("mesh_invite", {"session": "jam"}), ("mesh_leave", None)):
                            done = self.call(1, method, params)
                            self.assertEqual(done.status, 1, done.stdout)
                            self.assertIn(f"Error: {method}: {words}", done.stderr)
                    else:
                        # Set aside by the reading: the mesh runs with the
                        # default in its place and says which key and why.
                        self.assertTrue(peers["enabled"], peers)
                        self.assertTrue(peers["error"].startswith(words), peers)
                        self.assertTrue(peers["error"].endswith(": the mesh runs with its default in its place"), peers)
                        self.assertTrue(any(why.startswith(words) for why in aside), aside)
                        self.assertIn("ticket", self.ctl(1, "mesh_invite", {"session": "jam"}))
                    # The row's mend (here the entry taken out) takes at the switch.
                    self.assertTrue(all(row["fix"].endswith("then turn the Mesh switch off and on")
                                        for row in self.ctl(1, "get_state")["set_aside"]), line)
                    config.write_text(base)
                    self.ctl(1, "set_mesh_enabled", {"on": False})
                    self.ctl(1, "set_mesh_enabled", {"on": True})
                    peers = self.peers_until(1, lambda p: p["enabled"])
                    self.assertIsNone(peers.get("error"), peers)
                    self.assertNotIn("set_aside", self.ctl(1, "get_state"))
                finally:
                    stopped = hub.stop()
                self.assertEqual(stopped.status, 130, hub.stderr)

    def test_a_file_that_does_not_read_at_the_switch_is_said(self):
        config = self.homes[1].config_dir / "zelmor.toml"
        base = config.read_text()
        hub = self.start(1)
        hub.wait_stderr(STARTED)
        config.write_text(base + 'codec = "opus\n')  # a slip: the string is not closed
        self.ctl(1, "set_mesh_enabled", {"on": False})
        self.ctl(1, "set_mesh_enabled", {"on": True})
        peers = self.peers_until(1, lambda p: p["enabled"])
        self.assertRegex(peers.get("error") or "", r"^\[mesh\] was not read again, so the mesh runs as it read "
                         r"before: parsing .*zelmor\.toml: line \d+, column \d+: unterminated string")
        config.write_text(base)
        self.ctl(1, "set_mesh_enabled", {"on": False})
        self.ctl(1, "set_mesh_enabled", {"on": True})
        self.assertIsNone(self.peers_until(1, lambda p: p["enabled"]).get("error"))

    def test_a_mistyped_key_is_kept_and_said(self):
        config = self.homes[1].config_dir / "zelmor.toml"
        base = config.read_text()
        typed = "ab" * 31 + "a"  # one digit short
        config.write_text(base + f'key = "{typed}"\n')
        hub = self.start(1)
        made = hub.wait_stderr(STARTED).group(1)
        # The new key took its place in the file; the file as it was is beside it.
        (row,) = self.ctl(1, "get_state")["set_aside"]
        self.assertEqual((row["why"], row["repaired"]), ("mesh.key is not 64 hex digits: it has 63", True))
        self.assertIn(made, row["fix"])
        self.assertIn(f'key = "{typed}"', open(row["moved_to"]).read())
        self.assertRegex(config.read_text(), r'key = "[0-9a-f]{64}"')
        peers = self.ctl(1, "mesh_peers")
        self.assertEqual(peers["id"], made)
        self.assertEqual(peers["error"], f"mesh.key is not 64 hex digits: it has 63: the mesh runs with a new key "
                         f"in its place, so this hub's id is now {made}; the file as it was is kept in {row['moved_to']}")
        self.assertNotIn(typed, json.dumps([row, peers]))  # the secret is not shown
        # Its own key mended back in: the switch takes it, and it stays.
        config.write_text(re.sub(r'key = "[0-9a-f]{64}"', f'key = "{typed}b"', config.read_text()))
        self.ctl(1, "set_mesh_enabled", {"on": False})
        self.ctl(1, "set_mesh_enabled", {"on": True})
        own = self.peers_until(1, lambda p: p["enabled"])
        self.assertNotEqual(own["id"], made)
        self.assertIsNone(own.get("error"), own)
        self.assertNotIn("set_aside", self.ctl(1, "get_state"))
        self.assertEqual(hub.stop().status, 130, hub.stderr)
        self.start(1)
        self.assertEqual(self.peers_until(1, lambda p: p["enabled"])["id"], own["id"])
        self.assertIn(f'key = "{typed}b"', config.read_text())


if __name__ == "__main__":
    e2e.main()
