"""One hub's mesh over the overlay, on the test network: switched on through
`ctl`, it makes its key once and keeps it owner-only, binds 10.77.0.1,
hands out a ticket and its join link, keeps who may link in its admission
file, keeps id, port and token across a restart, answers a probe from the
other hub's namespace with its name and key, and stops; a kelp mesh's start
error shows in `mesh_peers`."""

import json
import os
import re
import stat
import subprocess
import tomllib
import unittest
from pathlib import Path

import zelmor_e2e as e2e

CONSOLE = 9098  # the shipped configuration's, in the hub's own namespace
OFF = "the mesh is off: turn it on with the Mesh switch in the window's top bar (set_mesh_enabled)"
STARTED = re.compile(r"mesh default: (\S+) \(([0-9a-f]{12})\) over overlay at 10\.77\.0\.1:(\d+), sends L16")

# Asks from another namespace who listens at an overlay address.
OUTSIDE_PEER = Path(__file__).resolve().parents[2] / "zelmor-mesh-overlay" / "tests" / "outside_peer.py"


def public_key(seed_hex: str) -> str:
    """The Ed25519 public key of a 32-byte seed, as openssl derives it."""
    pkcs8 = bytes.fromhex("302e020100300506032b657004220420" + seed_hex)
    done = subprocess.run(["openssl", "pkey", "-inform", "DER", "-pubout", "-outform", "DER"], input=pkcs8,
                          capture_output=True, check=True)
    return done.stdout[-32:].hex()


def mode(path) -> int:
    return stat.S_IMODE(os.stat(path).st_mode)


class MeshTest(unittest.TestCase):
    def setUp(self):
        self.home = e2e.Home()
        self.addCleanup(self.home.cleanup)
        self.assertEqual(e2e.run(["config", "init"], home=self.home).status, 0)
        self.config = self.home.config_dir / "zelmor.toml"
        self.admission = self.home.config_dir / "zelmor.mesh.toml"
        self.net = e2e.TestNet(2)
        self.addCleanup(self.net.close)

    def start(self) -> e2e.Running:
        hub = e2e.Running(["run"], home=self.home, env={"ZELMOR_LOG": "info"}, wrap=self.net.in_hub(1))
        self.addCleanup(hub.__exit__)
        hub.wait_stdout(e2e.BANNER)
        return hub

    def call(self, method: str, params: dict | None = None) -> e2e.Finished:
        args = [*self.net.in_hub(1), e2e.program(), "ctl", method]
        if params is not None:
            args.append(json.dumps(params))
        done = subprocess.run([*args, "--console", f"127.0.0.1:{CONSOLE}"], env=e2e.environment(self.home),
                              cwd=self.home.work, capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL)
        return e2e.Finished(done.returncode, done.stdout, done.stderr, None)

    def ctl(self, method: str, params: dict | None = None):
        done = self.call(method, params)
        self.assertEqual(done.status, 0, f"{method}: {done.stderr}")
        return json.loads(done.stdout) if done.stdout.strip() else None

    def refused(self, method: str, params: dict | None = None) -> str:
        done = self.call(method, params)
        self.assertEqual(done.status, 1, f"{method}: {done.stdout}")
        return done.stderr

    def test_the_mesh_turns_on_invites_keeps_its_key_and_stops(self):
        self.config.write_text(self.config.read_text() + '\n[mesh]\ntransport = "overlay"\nlisten = "10.77.0.1"\n')
        hub = self.start()

        # Off: the switch's refusal, and `mesh_peers` says why.
        self.assertIn(OFF, self.refused("mesh_invite", {"session": "jam"}))
        off = self.ctl("mesh_peers")
        self.assertEqual((off["enabled"], off["error"]), (False, OFF))

        patch = self.ctl("set_mesh_enabled", {"on": True})
        self.assertIn("mesh_enabled", json.dumps(patch))
        started = hub.wait_stderr(STARTED)
        name, segment, port = started.group(1), started.group(2), started.group(3)
        # The key is written with the switch, owner-only, 500 ms later.
        text = e2e.wait_text(self.config, lambda t: re.search(r'^key = "[0-9a-f]{64}"$', t, re.M) is not None)
        seed = re.search(r'^key = "([0-9a-f]{64})"$', text, re.M).group(1)
        self.assertIn("enabled = true", text)
        self.assertEqual(mode(self.config), 0o600)
        key = public_key(seed)
        self.assertEqual(segment, key[:12])

        peers = self.ctl("mesh_peers")
        self.assertEqual((peers["enabled"], peers["mesh"], peers["meshes"], peers["id"], peers["transport"]),
                         (True, "default", ["default"], key[:12], "overlay"))
        self.assertEqual((peers["name"], peers["address"]), (name, f"10.77.0.1:{port}"))
        self.assertNotIn("error", peers)
        self.assertNotIn("band", peers)
        self.assertIn("this hub is in no band there", self.refused("mesh_leave"))

        ticket = self.ctl("mesh_invite", {"session": "jam"})
        self.assertEqual(ticket["session"], "jam")
        self.assertTrue(ticket["ticket"].startswith("zelmor-overlay:3:"), ticket["ticket"])
        # The link keeps the ticket's ":" as they are.
        self.assertRegex(ticket["link"], r"^https://[^/]+/zelmor/join#zelmor-overlay:3:")
        self.assertEqual(ticket["link"].split("#", 1)[1].count(":"), ticket["ticket"].count(":"))
        kept = tomllib.loads(e2e.wait_text(self.admission, lambda t: "jam" in t))
        self.assertEqual(mode(self.admission), 0o600)
        self.assertEqual(kept["port"], int(port))
        self.assertEqual([s["name"] for s in kept["session"]], ["jam"])
        token = kept["session"][0]["token"]
        self.assertRegex(token, r"^[0-9a-f]{32}$")
        self.assertEqual(self.ctl("mesh_peers")["sessions"], [{"name": "jam", "peers": 0}])

        # A mesh that does not run is refused.
        self.assertIn('this hub is in no mesh "x"', self.refused("mesh_peers", {"mesh": "x"}))
        self.assertIn('this hub is in no mesh "x"', self.refused("mesh_invite", {"mesh": "x"}))

        # The other hub's namespace asks who listens there.
        probe = subprocess.run([*self.net.in_hub(2), "python3", str(OUTSIDE_PEER), "probe", "10.77.0.1", port], capture_output=True,
                               text=True, timeout=30)
        self.assertEqual(probe.returncode, 0, probe.stderr)
        self.assertEqual(probe.stdout.split(), [b"ZLRM".hex() + "0401", key, name])

        # A restart: the same key, port and session token; the key not written again.
        self.assertEqual(hub.stop().status, 130, hub.stderr)
        hub = self.start()
        self.assertEqual(hub.wait_stderr(STARTED).group(2, 3), (segment, port))
        self.assertNotIn("a hub key made", hub.stderr)
        self.assertEqual(self.ctl("mesh_peers")["address"], f"10.77.0.1:{port}")
        again = self.ctl("mesh_invite", {"session": "jam"})
        self.assertEqual(again["ticket"], ticket["ticket"])
        self.assertEqual(tomllib.loads(self.admission.read_text())["session"][0]["token"], token)

        self.ctl("set_mesh_enabled", {"on": False})
        hub.wait_stderr("mesh: stopped")
        self.assertEqual(self.ctl("mesh_peers")["error"], OFF)
        self.assertIn(OFF, self.refused("mesh_invite", {}))
        self.assertIn(OFF, self.refused("mesh_leave"))
        self.assertIn("enabled = false", e2e.wait_text(self.config, lambda t: "enabled = false" in t))
        self.assertEqual(hub.stop().status, 130, hub.stderr)

    def test_a_kelp_mesh_says_why_it_did_not_start(self):
        self.config.write_text(self.config.read_text() + '\n[mesh]\nenabled = true\n')
        hub = self.start()
        peers = self.ctl("mesh_peers")
        self.assertFalse(peers["enabled"])
        self.assertTrue(peers["error"].startswith('the mesh "default" cannot start kelp: '), peers["error"])
        hub.wait_stderr("mesh: not started: the mesh \"default\" cannot start kelp")
        # Made and kept at start-up, though the mesh did not start.
        self.assertIn("mesh: a hub key made and kept in", hub.stderr)
        self.assertRegex(self.config.read_text(), r'(?m)^key = "[0-9a-f]{64}"$')
        self.assertEqual(mode(self.config), 0o600)


if __name__ == "__main__":
    e2e.main()
