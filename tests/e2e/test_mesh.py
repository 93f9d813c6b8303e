"""One hub's mesh over the overlay, on the test network: switched on through
`ctl`, it makes its key once and keeps it owner-only, binds 10.77.0.1,
hands out a ticket and its join link, keeps who may link in its admission
file, keeps id, port and token across a restart, answers a probe from the
other hub's namespace with its name and key, and stops; a kelp mesh's start
error shows in `mesh_peers`. Two hubs mesh: one joins the other's ticket or
link, both list each other, the joined ticket is joined again after a
restart, and the inviting hub revokes, admits and ends through `ctl`, on the
clean wire and through a slow, lossy one."""

import json
import os
import re
import stat
import subprocess
import time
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

    def call(self, method: str, params: dict | None = None, hub: int = 1, home: e2e.Home | None = None) -> e2e.Finished:
        home = home or self.home
        args = [*self.net.in_hub(hub), e2e.program(), "ctl", method]
        if params is not None:
            args.append(json.dumps(params))
        done = subprocess.run([*args, "--console", f"127.0.0.1:{CONSOLE}"], env=e2e.environment(home),
                              cwd=home.work, capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL)
        return e2e.Finished(done.returncode, done.stdout, done.stderr, None)

    def ctl(self, method: str, params: dict | None = None, hub: int = 1, home: e2e.Home | None = None):
        done = self.call(method, params, hub, home)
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
        # An empty ticket is refused as such, and does not turn the mesh on to join it.
        self.assertIn("Error: mesh_join: the ticket is empty", self.refused("mesh_join", {"ticket": " \n"}))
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

        # Beside other interfaces Link runs on loopback alone and joins no
        # session: the band plays the hub's own beat, which its clock follows.
        self.assertEqual((peers["beat"]["bpm"], peers["beat"]["quantum"], peers["beat"]["playing"]), (120, 4, True))
        self.assertEqual(peers["delay_ms"], 0)
        self.assertNotIn("link", peers)
        self.assertEqual(peers["clock"], "own")
        hub.wait_stderr("link: joining Ableton Link on loopback alone (ZELMOR_NO_REAL_IO is set)")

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

    def test_two_hubs_join_rejoin_revoke_admit_and_end(self):
        b_home = e2e.Home()
        self.addCleanup(b_home.cleanup)
        self.assertEqual(e2e.run(["config", "init"], home=b_home).status, 0)
        self.config.write_text(self.config.read_text()
                               + '\n[mesh]\nenabled = true\ntransport = "overlay"\nlisten = "10.77.0.1"\n')
        b_config = b_home.config_dir / "zelmor.toml"
        # B's switch stays off: its first join turns it on.
        b_config.write_text(b_config.read_text() + '\n[mesh]\ntransport = "overlay"\nlisten = "10.77.0.2"\n')
        b_admission = b_home.config_dir / "zelmor.mesh.toml"

        def start(hub: int):
            home = self.home if hub == 1 else b_home
            running = e2e.Running(["run"], home=home, env={"ZELMOR_LOG": "info"}, wrap=self.net.in_hub(hub))
            self.addCleanup(running.__exit__)
            running.wait_stdout(e2e.BANNER)
            return running

        def call(hub: int, method: str, params: dict | None = None) -> e2e.Finished:
            home = self.home if hub == 1 else b_home
            args = [*self.net.in_hub(hub), e2e.program(), "ctl", method, *([json.dumps(params)] if params else [])]
            done = subprocess.run([*args, "--console", f"127.0.0.1:{CONSOLE}"], env=e2e.environment(home),
                                  cwd=home.work, capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL)
            return e2e.Finished(done.returncode, done.stdout, done.stderr, None)

        def ctl(hub: int, method: str, params: dict | None = None):
            done = call(hub, method, params)
            self.assertEqual(done.status, 0, f"{method}: {done.stderr}")
            return json.loads(done.stdout) if done.stdout.strip() else None

        def refused(hub: int, method: str, params: dict) -> str:
            done = call(hub, method, params)
            self.assertEqual(done.status, 1, f"{method}: {done.stdout}")
            return done.stderr

        def peers_until(hub: int, accept, timeout: float = 10.0) -> dict:
            deadline = time.monotonic() + timeout
            while True:
                peers = ctl(hub, "mesh_peers")
                if accept(peers):
                    return peers
                self.assertLess(time.monotonic(), deadline, json.dumps(peers))
                time.sleep(0.2)

        def linked(peers: dict, segment: str) -> bool:
            return any(p["id"] == segment and p["path"] == "overlay" for p in peers.get("peers", []))

        a, b = start(1), start(2)
        a_id = a.wait_stderr(STARTED).group(2)
        invited = ctl(1, "mesh_invite", {"session": "jam"})
        ticket, link = invited["ticket"], invited["link"]

        segment_at = ticket.rsplit("@", 1)[0]
        key_hex, token = segment_at.split(":")[2], segment_at.split(":")[3]
        bad_token = ticket.replace(token, token[:-1] + ("0" if token[-1] != "0" else "1"))
        # With B's switch off, a join turns it on and saves it, though A refuses the token.
        self.assertIn('Error: mesh_join: not a ticket for session "jam": its secret is not the session\'s',
                      refused(2, "mesh_join", {"ticket": bad_token}))
        self.assertIn("enabled = true", e2e.wait_text(b_config, lambda t: "enabled = true" in t))
        # A ticket to where nothing answers: refused within 10 s.
        began = time.monotonic()
        words = refused(2, "mesh_join", {"ticket": re.sub(r"@[^/]+/", "@10.77.0.9:9/", ticket)})
        self.assertLess(time.monotonic() - began, 11)
        self.assertTrue("is unreachable" in words or f"no link to {key_hex[:12]} in time" in words, words)
        self.assertEqual(ctl(2, "mesh_peers").get("peers", []), [])
        # B joins by the ticket, linked within 10 s.
        began = time.monotonic()
        joined = ctl(2, "mesh_join", {"ticket": ticket})
        self.assertLess(time.monotonic() - began, 10.5)
        b_id = joined["id"]
        self.assertTrue(joined["enabled"])
        row = next(p for p in peers_until(2, lambda p: linked(p, a_id))["peers"] if p["id"] == a_id)
        self.assertEqual(row["edge"], "follow")
        peers_until(1, lambda p: linked(p, b_id))
        # By the link, bare and pasted with blanks and line breaks around it.
        for text in (link, f"  \n\t{link} \r\n"):
            self.assertTrue(linked(ctl(2, "mesh_join", {"ticket": text}), a_id), text)

        a_kept = tomllib.loads(e2e.wait_text(self.admission, lambda t: "[[peer]]" in t))
        self.assertEqual([(p["key"][:12], p["session"]) for p in a_kept["peer"]], [(b_id, "jam")])
        b_kept = tomllib.loads(e2e.wait_text(b_admission, lambda t: "[[joined]]" in t))
        self.assertEqual([j["ticket"] for j in b_kept["joined"]], [ticket])
        self.assertEqual((mode(self.admission), mode(b_admission)), (0o600, 0o600))

        # The refusals, each in the mesh's words.
        b_key = public_key(re.search(r'(?m)^key = "([0-9a-f]{64})"$', b_config.read_text()).group(1))
        for hub, method, params, words in [
            (2, "mesh_revoke", {"peer": "zz"}, '"zz" names no peer of this hub\'s'),
            (2, "mesh_admit", {"peer": b_key.upper()}, "that is this hub itself"),
            (1, "mesh_join", {"ticket": ticket}, "that is this hub's own ticket"),
            (2, "mesh_join", {"ticket": "zelmor-kelp:abc"},
             'a kelp ticket, and the mesh default runs overlay: join it on a mesh of kelp ([[mesh.more]] with '
             'transport = "kelp")'),
            (2, "mesh_join", {"ticket": "zelmor-overlay:abc"},
             "this ticket is broken (cut short, or changed on the way): ask for a new one"),
            (2, "mesh_join", {"ticket": "hello"},
             "not a ticket the mesh default can read (its tickets start zelmor-overlay:): ask for a new one"),
            (1, "mesh_forget", {"peer": b_id}, f'"{b_id}" is not a hub this one gave up on'),
            (1, "discord_share", {"link": link, "title": "jam", "session": "jam"}, "this zelmor can't link to Discord"),
        ]:
            self.assertIn(f"Error: {method}: {words}", refused(hub, method, params), (method, params))
        self.assertEqual(ctl(1, "discord_status")["state"], "unavailable")
        # Linked already, B joins by the ticket rewritten to nowhere: refused
        # in the dial's words, and the kept ticket stays, so the restart
        # below still reaches A.
        self.assertRegex(refused(2, "mesh_join", {"ticket": re.sub(r"@[^/]+/", "@10.77.0.9:9/", ticket)}),
                         f"Error: mesh_join: (peer {a_id}(: .*)? is unreachable|no link to {a_id} in time)")
        self.assertTrue(linked(ctl(2, "mesh_peers"), a_id))
        self.assertEqual(b_kept["joined"], tomllib.loads(b_admission.read_text())["joined"])

        # B restarted joins A again.
        self.assertEqual(b.stop().status, 130, b.stderr)
        b = start(2)
        b.wait_stderr(f"mesh default: joins {a_id} again")
        peers_until(2, lambda p: linked(p, a_id))
        # A gone: B's kept link says why; A back: linked again.
        self.assertEqual(a.stop().status, 130, a.stderr)
        peers_until(2, lambda p: any(j.get("error") for j in p["joined"]), timeout=30)
        a = start(1)
        peers_until(2, lambda p: linked(p, a_id) and p["joined"][0]["linked"], timeout=30)

        # A revokes B: the link closes, B is barred, and B lets the ticket go.
        revoked = ctl(1, "mesh_revoke", {"peer": b_id})
        self.assertEqual(len(revoked["barred"]), 1)
        self.assertTrue(revoked["barred"][0].startswith(b_id))
        self.assertTrue(tomllib.loads(e2e.wait_text(self.admission, lambda t: "barred" in t))["barred"][0]
                        .startswith(b_id))
        peers_until(1, lambda p: not linked(p, b_id))
        b.wait_stderr("mesh default: a joined ticket no longer kept (refused, or revoked here): ", timeout=30)
        self.assertNotIn("joined", tomllib.loads(e2e.wait_text(b_admission, lambda t: "[[joined]]" not in t)))
        # Admitted again by a prefix of its id, at once.
        self.assertEqual(ctl(1, "mesh_admit", {"peer": b_id[:6]}).get("barred", []), [])
        self.assertNotIn("barred", tomllib.loads(e2e.wait_text(self.admission, lambda t: "barred" not in t)))

        # Through the slow, lossy wire B joins again; then the session ends.
        self.net.impair(30, 10, 3)
        began = time.monotonic()
        self.assertTrue(linked(ctl(2, "mesh_join", {"ticket": ticket}), a_id))
        self.assertLess(time.monotonic() - began, 10.5)
        ended = ctl(1, "mesh_end", {"session": "jam"})
        self.assertEqual(ended.get("sessions", []), [])
        self.assertNotIn("jam", e2e.wait_text(self.admission, lambda t: "jam" not in t))

    def test_the_default_mesh_runs_over_kelp(self):
        self.config.write_text(self.config.read_text() + '\n[mesh]\nenabled = true\n')
        hub = self.start()
        self.assertTrue(self.ctl("mesh_peers")["enabled"])
        hub.wait_stderr(re.compile(r"mesh default: \S+ \([0-9a-f]{12}\) over kelp at .*:\d+, sends L16"))
        self.assertTrue(self.ctl("mesh_invite", {"session": "jam"})["ticket"].startswith("zelmor-kelp:1:"))
        # Made and kept at start-up.
        self.assertIn("mesh: a hub key made and kept in", hub.stderr)
        self.assertRegex(self.config.read_text(), r'(?m)^key = "[0-9a-f]{64}"$')
        self.assertEqual(mode(self.config), 0o600)

if __name__ == "__main__":
    e2e.main()
