"""Two hubs on the default transport, kelp, on the test network: A's start
names its address, its invitation is a kelp ticket at that address, B joins
through it and each lists the other over a direct path, on the clean wire
and through a slow, lossy one, and B lets A go as soon as A quits; a ticket rewritten to an address where
nothing answers fails within the dial's time, in the hub's words through ctl, and a relay that is no URL
keeps the mesh from starting, and so does a QUIC library that cannot load, in the hub's words."""

import os
import re
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

import zelmor_e2e as e2e

GO_PEER = Path(__file__).resolve().parents[2] / "zelmor-mesh-kelp" / "tests" / "gopeer" / "main.go"
# RFC 8032, section 7.1, TEST 1: the Go peer's key.
SEED = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"
STARTED = re.compile(r"mesh default: (\S+) \(([0-9a-f]{12})\) over kelp at 10\.77\.0\.1:(\d+), sends L16")


class MeshKelpTest(e2e.HubsInNet, unittest.TestCase):
    def setUp(self):
        self.kelp_hubs("anna", "bo", mesh='listen = "{address}"\n')

    def peers(self, hub: int) -> dict:
        return {p["id"]: p for p in self.ctl(hub, "mesh_peers")["peers"]}

    def until(self, what: str, get, accept, timeout: float = 20.0):
        deadline = time.monotonic() + timeout
        while True:
            got = get()
            if accept(got):
                return got
            self.assertLess(time.monotonic(), deadline, f"{what}: {got}")
            time.sleep(0.2)

    def test_two_hubs_mesh_over_kelp_on_the_clean_and_the_impaired_wire(self):
        a = self.start(1)
        started = a.wait_stderr(STARTED)
        a_id, port = started.group(2), started.group(3)
        self.assertEqual(started.group(1), "anna")
        b = self.start(2)
        ticket = self.ctl(1, "mesh_invite", {"session": "jam"})["ticket"]
        self.assertRegex(ticket, rf"^zelmor-kelp:1:{a_id}[0-9a-f]{{52}}:[0-9a-f]{{32}}@10\.77\.0\.1:{port}/anna/jam$")

        # A ticket of the other transport says which mesh reads it.
        done = self.call(2, "mesh_join", {"ticket": "zelmor-overlay:1:2:3@10.77.0.1:9/anna/jam"})
        self.assertIn('Error: mesh_join: an overlay ticket, and the mesh default runs kelp: join it on a mesh of '
                      'overlay ([[mesh.more]] with transport = "overlay")', done.stderr)

        # A ticket rewritten to an address where nothing answers links to
        # nothing: ctl waits out the dial's 10 s and prints why it failed.
        began = time.monotonic()
        done = self.call(2, "mesh_join", {"ticket": re.sub(r"@[^/]*/", "@10.77.0.9:9/", ticket)})
        self.assertEqual(done.status, 1, done.stdout)
        self.assertIn(f"Error: mesh_join: peer {a_id} is unreachable: timed out", done.stderr)
        self.assertGreater(time.monotonic() - began, 5)
        self.assertLess(time.monotonic() - began, 15)
        time.sleep(max(0.0, began + 11 - time.monotonic()))
        self.assertNotIn(a_id, self.peers(2))

        began = time.monotonic()
        b_id = self.ctl(2, "mesh_join", {"ticket": ticket})["id"]
        self.assertLess(time.monotonic() - began, 10)
        for hub, other in ((1, b_id), (2, a_id)):
            peer = self.until(f"hub {hub} lists its peer", lambda: self.peers(hub), lambda p: other in p)[other]
            self.assertEqual(peer["path"], "direct", peer)
            self.assertEqual(self.ctl(hub, "mesh_peers")["transport"], "kelp")

        # Through 30 ± 10 ms and 3 % loss each way the link holds.
        self.net.impair(30, 10, 3)
        time.sleep(3)
        for hub, other in ((1, b_id), (2, a_id)):
            self.assertEqual(self.peers(hub)[other]["path"], "direct")

        # A hub that quits says so: its peer lists it no longer within a
        # moment, not once the link's idle time (30 s) has run out.
        self.net.clean()
        self.assertTrue(any(j["linked"] for j in self.ctl(2, "mesh_peers")["joined"]))
        self.assertEqual(a.stop().status, 130, a.stderr)
        quit_at = time.monotonic()
        self.until("B forgets A", lambda: self.ctl(2, "mesh_peers"),
                   lambda got: a_id not in {p["id"] for p in got["peers"]}
                   and not any(j["linked"] for j in got["joined"]), timeout=10)
        self.assertLess(time.monotonic() - quit_at, 10)
        self.assertEqual(b.stop().status, 130, b.stderr)

    def test_a_restarted_hub_listens_where_its_tickets_say_and_its_peer_links_again(self):
        a = self.start(1)
        a_id, port = a.wait_stderr(STARTED).group(2, 3)
        self.start(2)
        ticket = self.ctl(1, "mesh_invite", {"session": "jam"})["ticket"]
        b_id = self.ctl(2, "mesh_join", {"ticket": ticket})["id"]
        self.until("A lists B", lambda: self.peers(1), lambda p: b_id in p)

        # A comes back on the port of its tickets, and B, which only ever
        # dialled it, finds it there again.
        self.assertEqual(a.stop().status, 130, a.stderr)
        self.until("B lets A go", lambda: self.peers(2), lambda p: a_id not in p)
        a = self.start(1)
        self.assertEqual(a.wait_stderr(STARTED).group(3), port)
        for hub, other in ((1, b_id), (2, a_id)):
            self.until(f"hub {hub} lists its peer again", lambda: self.peers(hub), lambda p: other in p, timeout=40)

        # The port taken by something else: A listens on another, says so,
        # and keeps the new one for its next start.
        self.assertEqual(a.stop().status, 130, a.stderr)
        squatter = self.net.popen(1, ["python3", "-c", "import socket, sys, time\n"
                                      "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                                      f"s.bind(('{self.net.address(1)}', {port}))\n"
                                      "print('bound', flush=True)\ntime.sleep(120)"],
                                  stdout=subprocess.PIPE, text=True)
        self.addCleanup(squatter.kill)
        self.assertEqual(squatter.stdout.readline().strip(), "bound")
        a = self.start(1)
        moved = a.wait_stderr(STARTED).group(3)
        self.assertNotEqual(moved, port)
        a.wait_stderr(f"mesh default: port {port} (kept, its tickets name it) is taken")
        self.assertEqual(a.stop().status, 130, a.stderr)

    @unittest.skipIf(e2e.missing_programs("go"), "go is missing")
    def test_an_outside_quic_peer_is_admitted_by_its_ticket_and_refused_otherwise(self):
        built = tempfile.TemporaryDirectory()
        self.addCleanup(built.cleanup)
        peer = Path(built.name) / "gopeer"
        env = {**os.environ, "GO111MODULE": "off", "GOPATH": "/usr/share/gocode", "GOFLAGS": "", "GOPROXY": "off",
               "GOCACHE": f"{built.name}/cache", "HOME": built.name}
        subprocess.run(["go", "build", "-o", str(peer), str(GO_PEER)], env=env, cwd=built.name, check=True,
                       timeout=120)
        a = self.start(1)
        a_id = a.wait_stderr(STARTED).group(2)
        ticket = self.ctl(1, "mesh_invite", {"session": "jam"})["ticket"]
        key, token = ticket.split("@")[0].split(":")[2:4]
        at = ticket.split("@")[1].split("/")[0]

        def dial(*words: str) -> list[str]:
            run = self.net.popen(2, [str(peer), "-mode", "dial", "-addr", at, "-seed", SEED, "-peer", key, *words],
                                 stdout=subprocess.PIPE, text=True)
            out, _ = run.communicate(timeout=20)
            return out.splitlines()

        # Admitted by the ticket's token: A's key met, its signature good.
        lines = dial("-hello", "jam", "-token", token)
        self.assertEqual(lines[1:4], ["peer " + key, "signature true", "verdict 0"], lines)
        self.assertTrue(key.startswith(a_id))
        # Refused: another session, another protocol.
        self.assertIn("verdict 3", dial("-hello", "nope", "-token", token))
        self.assertTrue(any(line.startswith("refused:") for line in dial("-alpn", "h3")))
        # A connection that says nothing after its handshake is closed in time.
        lines = dial("-silent")
        closed = [line for line in lines if line.startswith("closed after ")]
        self.assertTrue(closed and float(closed[0].split()[2]) < 11, lines)
        self.assertEqual(a.stop().status, 130, a.stderr)

    def test_a_relay_that_is_no_url_keeps_the_mesh_from_starting(self):
        config = self.homes[1].config_dir / "zelmor.toml"
        config.write_text(config.read_text() + 'relay = "ftp://x"\n')
        self.start(1).wait_stderr('mesh: not started: [mesh] relay = "ftp://x": a relay\'s URL, https://…')

    def test_a_hub_whose_quic_library_cannot_load_says_so_where_the_mesh_starts(self):
        # The loader finds a broken copy first; the rest of the hub runs on.
        broken = Path(tempfile.mkdtemp())
        self.addCleanup(lambda: (broken / "libngtcp2_crypto_gnutls.so.2").unlink() or broken.rmdir())
        (broken / "libngtcp2_crypto_gnutls.so.2").write_bytes(b"not a library")
        hub = e2e.Running(["run"], home=self.homes[1], env={"ZELMOR_LOG": "info", "LD_LIBRARY_PATH": str(broken)},
                          wrap=self.net.in_hub(1))
        self.addCleanup(hub.__exit__)
        why = 'the mesh "default" cannot start kelp: the QUIC library (libngtcp2_crypto_gnutls.so.2) is not installed: '
        hub.wait_stderr("mesh: not started: " + why)
        self.assertTrue(self.ctl(1, "mesh_peers")["error"].startswith(why))


if __name__ == "__main__":
    e2e.main()
