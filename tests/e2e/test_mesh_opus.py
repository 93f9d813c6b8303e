"""Two hubs on `codec = "opus"` hear each other as 5 ms Opus units: the
listening hub's row shows the codec and the rate it is sent, its RTP output
carries the tone A plays, and A steps its Opus rate down when the wire
loses units and back up once it is clean again, but not when it only
jitters."""

import json
import re
import socket
import struct
import subprocess
import sys
import time
import unittest
from pathlib import Path

import zelmor_e2e as e2e
from test_audio_send import tone_of
from test_mesh_audio import PLAYER

CONSOLE = 9098
HERE = Path(__file__).resolve().parent
STARTED = re.compile(r"mesh default: \S+ \(([0-9a-f]{12})\) over overlay at [0-9.:]+, sends Opus")

# Listens in a hub's namespace for its RTP output and prints a second of the left channel.
RECEIVER = """
import json, socket, struct, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.settimeout(20)
left = []
while len(left) < 2 * 48000:
    data = s.recv(4096)
    samples = struct.unpack(f">{(len(data) - 12) // 2}h", data[12 : 12 + (len(data) - 12) // 2 * 2])
    left += samples[0::2]
print(json.dumps(left[-48000:]))
"""


class MeshOpusTest(unittest.TestCase):
    def setUp(self):
        self.net = e2e.TestNet(3)
        self.addCleanup(self.net.close)
        self.homes = {}
        # A plays a 440 Hz tone a player in its namespace sends it.
        player = self.net.popen(1, [sys.executable, "-c", PLAYER, str(HERE), "440"])
        self.addCleanup(player.wait)
        self.addCleanup(player.kill)

    def home(self, hub: int, name: str, more: str = "") -> None:
        home = e2e.Home()
        self.addCleanup(home.cleanup)
        self.assertEqual(e2e.run(["config", "init"], home=home).status, 0)
        config = home.config_dir / "zelmor.toml"
        config.write_text(config.read_text() + f'\n[mesh]\nenabled = true\ntransport = "overlay"\n'
                          f'listen = "10.77.0.{hub}"\nname = "{name}"\ncodec = "opus"\n{more}')
        (home.config_dir / "outputs").mkdir(parents=True, exist_ok=True)
        (home.config_dir / "outputs" / "default.toml").write_text(
            'format = 1\n[[dest]]\nname = "stream"\nhost = "127.0.0.1"\nrtp_port = 5004\n')
        if hub == 1:
            (home.config_dir / "inputs").mkdir(parents=True, exist_ok=True)
            (home.config_dir / "inputs" / "default.toml").write_text(
                'format = 1\n[[input]]\nname = "local"\n[[input.channel]]\nname = "tone"\nkind = "audio"\n'
                'source = "rtp:5006"\n')
        self.homes[hub] = home

    def start(self, hub: int) -> e2e.Running:
        running = e2e.Running(["run"], home=self.homes[hub], env={"ZELMOR_LOG": "info"}, wrap=self.net.in_hub(hub))
        self.addCleanup(running.__exit__)
        running.wait_stdout(e2e.BANNER)
        return running

    def ctl(self, hub: int, method: str, params: dict | None = None):
        done = self.call(hub, method, params)
        self.assertEqual(done.returncode, 0, f"{method}: {done.stderr}")
        return json.loads(done.stdout) if done.stdout.strip() else None

    def call(self, hub: int, method: str, params: dict | None = None) -> subprocess.CompletedProcess:
        args = [*self.net.in_hub(hub), e2e.program(), "ctl", method, *([json.dumps(params)] if params else [])]
        return subprocess.run([*args, "--console", f"127.0.0.1:{CONSOLE}"], env=e2e.environment(self.homes[hub]),
                              cwd=self.homes[hub].work, capture_output=True, text=True, timeout=60,
                              stdin=subprocess.DEVNULL)

    def peak(self, hub: int, channel, at_least: float = 0.2, timeout: float = 20) -> float:
        deadline, peak = time.monotonic() + timeout, 0.0
        while peak < at_least and time.monotonic() < deadline:
            levels = self.ctl(hub, "levels")
            peak = max([c["peak"] for c in levels["channels"] if channel(c["channel"])] or [0.0])
            time.sleep(0.2)
        return peak

    def channels(self, hub: int, source: str, present: bool = True, timeout: float = 20.0) -> list[str]:
        """The ids of the hub's input channels heard from `source`, once there are some (or none)."""
        deadline = time.monotonic() + timeout
        while True:
            found = [k["id"] for i in self.ctl(hub, "get_state")["inputs"] for k in i["channels"]
                     if k.get("source") == source]
            if bool(found) == present:
                return found
            self.assertLess(time.monotonic(), deadline, f"{source}: {found}")
            time.sleep(0.2)

    def peer_row(self, hub: int, segment: str, accept, timeout: float = 20.0) -> dict:
        deadline = time.monotonic() + timeout
        while True:
            rows = [p for p in self.ctl(hub, "mesh_peers").get("peers", []) if p["id"] == segment]
            if rows and accept(rows[0]):
                return rows[0]
            self.assertLess(time.monotonic(), deadline, json.dumps(rows))
            time.sleep(0.2)

    def test_two_hubs_hear_each_other_in_opus_and_a_lossy_wire_steps_the_rate(self):
        self.home(1, "anna")
        self.home(2, "bo")
        a, b = self.start(1), self.start(2)
        a_id = a.wait_stderr(STARTED).group(1)
        b.wait_stderr(STARTED)
        ticket = self.ctl(1, "mesh_invite", {"session": "jam"})["ticket"]
        b_id = self.ctl(2, "mesh_join", {"ticket": ticket})["id"]

        # B hears A's program in Opus, and sends A Opus at 64 kb/s a channel.
        row = self.peer_row(2, a_id, lambda p: p.get("codec") == "opus" and "sent_kbps" in p)
        self.assertEqual((row["codec"], row["sent"], row["asks"], row["sent_kbps"]), ("opus", "opus", "opus", 64))
        self.peer_row(1, b_id, lambda p: p.get("sent_kbps") == 64 and p.get("reported", {}).get("expected", 0) > 0)

        # B's RTP output carries A's tone.
        self.assertGreater(self.peak(2, lambda c: c.startswith("anna")), 0.2, f"--- A\n{a.stderr}\n--- B\n{b.stderr}")
        heard = subprocess.run([*self.net.in_hub(2), sys.executable, "-c", RECEIVER, "5004"], capture_output=True,
                               text=True, timeout=60)
        self.assertEqual(heard.returncode, 0, heard.stderr)
        hz, level = tone_of(json.loads(heard.stdout), 48000)
        self.assertAlmostEqual(hz, 440.0, delta=5.0)
        self.assertGreater(level, 0.2)

        # 5 % lost each way: B's reports step A's rate for it down ...
        self.net.impair(0, 0, 5)
        stepped = a.wait_stderr(re.compile(
            rf"mesh default: {b_id} reports (\d+) of (\d+) units lost, (\d+) late: Opus to it at 48 kb/s a channel"),
            timeout=30)
        self.assertGreater(int(stepped.group(1)), 0)
        self.peer_row(1, b_id, lambda p: p.get("sent_kbps", 64) < 64)
        # ... and ten clean seconds a step climb back.
        self.net.clean()
        a.wait_stderr(re.compile(rf"mesh default: {b_id} reports 0 of \d+ units lost, 0 late: "
                                 r"Opus to it at 64 kb/s a channel"), timeout=90)
        self.peer_row(1, b_id, lambda p: p.get("sent_kbps") == 64)
        self.assertEqual(a.stop().status, 130, a.stderr)
        self.assertEqual(b.stop().status, 130, b.stderr)

    def test_a_wire_that_only_jitters_keeps_the_rate(self):
        # 30 ± 10 ms each way from the start, nothing lost: a third of A's
        # units come behind the next, and B puts each back in its place, so
        # its reports lose nothing and A sends it at 64 kb/s throughout.
        self.home(1, "anna")
        self.home(2, "bo")
        self.net.impair(30, 10, 0)
        a, b = self.start(1), self.start(2)
        a_id = a.wait_stderr(STARTED).group(1)
        b.wait_stderr(STARTED)
        ticket = self.ctl(1, "mesh_invite", {"session": "jam"})["ticket"]
        b_id = self.ctl(2, "mesh_join", {"ticket": ticket})["id"]
        first = self.peer_row(1, b_id, lambda p: "sent_kbps" in p and p.get("reported", {}).get("expected", 0) > 0,
                              30)["reported"]
        self.assertGreater(self.peak(2, lambda c: c.startswith("anna")), 0.2, f"--- A\n{a.stderr}\n--- B\n{b.stderr}")
        # The ladder steps at most every 2 s: six chances to step. A unit
        # put back in its place is no reason to: B's reports count late only
        # those that came after their place played, so no step A takes is
        # for lateness. (A hub starved of its core may still lose units for
        # good, and a step for those is the ladder's job.) Until B has
        # measured the wire's spread, over its first 32 units, its window
        # holds a unit 10 ms, and one that comes later than that is played
        # past: the first report, of less than a second, may step for a
        # few of those (2 of 97 is above 2 %).
        seen = []
        until = time.monotonic() + 12
        while time.monotonic() < until:
            row = self.peer_row(1, b_id, lambda p: True)
            heard = self.peer_row(2, a_id, lambda p: "net" in p)
            seen.append((row.get("sent_kbps"), row.get("reported"), heard["net"]))
            time.sleep(0.5)
        self.assertGreater(max(net["jitter_ms"] for _, _, net in seen), 10, seen)
        steps = re.findall(rf"mesh default: {b_id} reports (\d+) of (\d+) units lost, (\d+) late: Opus to it at", a.stderr)
        for lost, units, late in steps:
            if (int(units), int(lost), int(late)) == (first["expected"], first["lost"], first["late"]):
                continue
            self.assertLessEqual(int(late), int(units) * 0.02, (first, steps, seen))
        if not steps:
            self.assertEqual(seen[-1][0], 64, seen)
        self.assertEqual(a.stop().status, 130, a.stderr)
        self.assertEqual(b.stop().status, 130, b.stderr)

    def test_a_hub_in_two_meshes_passes_a_peers_stream_on_crediting_it(self):
        self.home(1, "anna")
        self.home(2, "bo", '[[mesh.more]]\nid = "studio"\ntransport = "overlay"\nport = 47100\n')
        self.home(3, "cy", '[[mesh.more]]\nid = "studio"\ntransport = "overlay"\nport = 47100\n')
        a, b, c = self.start(1), self.start(2), self.start(3)
        a_id = a.wait_stderr(STARTED).group(1)
        b_id = self.ctl(2, "mesh_join", {"ticket": self.ctl(1, "mesh_invite", {"session": "jam"})["ticket"]})["id"]
        studio = self.ctl(2, "mesh_invite", {"mesh": "studio", "session": "studio"})["ticket"]
        self.ctl(3, "mesh_join", {"mesh": "studio", "ticket": studio})
        self.peer_row(2, a_id, lambda p: p.get("codec") == "opus")

        # Within one mesh, and a stream A does not describe, are refused.
        for params, words in [({"peer": a_id, "stream": 0, "to_mesh": "default"},
                               'a stream is re-published from one mesh into another: both are "default"'),
                              ({"peer": a_id, "stream": 7, "to_mesh": "studio"},
                               f'{a_id} describes no stream 7 in mesh "default"')]:
            done = self.call(2, "mesh_republish", params)
            self.assertEqual(done.returncode, 1, done.stdout)
            self.assertIn(words, done.stderr)
        passed = {"peer": a_id, "stream": 0, "to_mesh": "studio"}
        first = self.ctl(2, "mesh_republish", passed)
        self.assertEqual([(s["id"], s["provenance"]) for s in first["published"] if s["id"] != 0],
                         [(1, [a_id, b_id])])
        # The same again answers the same stream.
        self.assertEqual(self.ctl(2, "mesh_republish", passed)["published"], first["published"])
        b.wait_stderr(f'mesh: {a_id}\'s stream 0 ("anna") re-published from "default" into "studio" as 1')

        # C hears A's tone through B, on a row that names the way it came.
        detail = f"mesh {a_id} via {b_id} (studio)"
        relayed = self.channels(3, detail)
        self.assertEqual(len(relayed), 1, self.ctl(3, "get_state")["inputs"])
        self.assertGreater(self.peak(3, lambda ch: ch == relayed[0]), 0.2, c.stderr)

        # Stopped: C's row goes, and a second stop is refused.
        self.ctl(2, "mesh_unpublish", passed)
        b.wait_stderr(f'mesh: {a_id}\'s stream 0 no longer re-published into "studio"')
        self.channels(3, detail, present=False)
        done = self.call(2, "mesh_unpublish", passed)
        self.assertIn(f'{a_id}\'s stream 0 is not re-published into "studio"', done.stderr)


if __name__ == "__main__":
    e2e.main()
