"""A member on a jittery home link is heard whole: two hubs over the
overlay on the test network, B the band's root and A a member whose wire
delays every packet 30 ± 20 ms each way and lets them overtake one another.
A's tone comes out of B's RTP output at its pitch and its level for 30 s,
and B's row of A counts next to none of A's units late."""

import json
import math
import subprocess
import sys
import time
import unittest
from pathlib import Path

import zelmor_e2e as e2e
from test_mesh_audio import PLAYER

HERE = Path(__file__).resolve().parent

# A receiver in a hub's namespace: the hub's RTP output at 5004, one line per
# second of it: its left channel's frequency (from the periods between
# upward zero crossings), its peak and its RMS level in dB.
RECEIVER = """
import json, math, socket, sys
sys.path.insert(0, sys.argv[1])
from test_audio_send import Rtp
sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 22)
sock.bind(("127.0.0.1", 5004))
left = []
while True:
    left += Rtp(sock.recv(65536)).samples[::2]
    if len(left) < 48000:
        continue
    second, left = [s / 32768 for s in left[:48000]], left[48000:]
    ups = [i for i in range(1, len(second)) if second[i - 1] < 0 <= second[i]]
    periods = sorted(b - a for a, b in zip(ups, ups[1:]))
    hz = 0.0
    if periods:
        middle = periods[len(periods) // 2]
        whole = [p for p in periods if abs(p - middle) <= middle / 4]
        hz = len(whole) * 48000 / sum(whole)
    rms = math.sqrt(sum(s * s for s in second) / len(second))
    print(json.dumps({"hz": hz, "peak": max(map(abs, second)),
                      "db": 20 * math.log10(rms) if rms > 0 else -120.0}), flush=True)
"""

# A sine of peak 0.5: its RMS level.
TONE_DB = 20 * math.log10(0.5 / math.sqrt(2))


class MeshJitterTest(e2e.HubsInNet, unittest.TestCase):
    def setUp(self):
        self.net = e2e.TestNet(2)
        self.addCleanup(self.net.close)
        self.homes = {}
        for hub, name in ((1, "anna"), (2, "bo")):
            home = self.homes[hub] = e2e.Home()
            self.addCleanup(home.cleanup)
            self.assertEqual(e2e.run(["config", "init"], home=home).status, 0)
            config = home.config_dir / "zelmor.toml"
            config.write_text(config.read_text() + '\n[mesh]\nenabled = true\ntransport = "overlay"\n'
                              f'listen = "{self.net.address(hub)}"\nname = "{name}"\n')
            for folder, text in (("inputs", '[[input]]\nname = "local"\n[[input.channel]]\nname = "tone"\n'
                                            'kind = "audio"\nsource = "rtp:5006"\n'),
                                 ("outputs", '[[dest]]\nname = "stream"\nhost = "127.0.0.1"\nrtp_port = 5004\n')):
                (home.config_dir / folder).mkdir(parents=True, exist_ok=True)
                (home.config_dir / folder / "default.toml").write_text("format = 1\n" + text)

    def popen(self, hub: int, args: list[str], **kwargs) -> subprocess.Popen:
        process = self.net.popen(hub, args, **kwargs)
        self.addCleanup(process.wait)
        self.addCleanup(process.kill)
        return process

    def row_of(self, hub: int, peer_id: str) -> dict:
        return next((p for p in self.ctl(hub, "mesh_peers").get("peers", []) if p["id"] == peer_id), {})

    def test_a_member_on_a_jittery_link_is_heard_at_its_level_and_pitch(self):
        self.popen(1, [sys.executable, "-c", PLAYER, str(HERE), "440"])
        heard = e2e.Lines(self.popen(2, [sys.executable, "-c", RECEIVER, str(HERE)], stdout=subprocess.PIPE,
                                     text=True), "B's receiver")
        a, b = self.start(1), self.start(2)
        ticket = self.ctl(2, "mesh_invite", {"session": "jam"})["ticket"]
        a_id = self.ctl(1, "mesh_join", {"ticket": ticket})["id"]
        b.wait_stderr(f"{a_id}'s stream 0 is input anna (Return)")

        def tone() -> dict:
            return json.loads(heard.next())

        # On the clean wire A's tone comes out of B whole.
        self.until("A's tone at B", tone, lambda s: abs(s["db"] - TONE_DB) < 1 and abs(s["hz"] - 440) < 3)
        self.net.impair(30, 20, 0)
        impaired = time.monotonic()
        # The hold rises as far as the jitter needs within a few seconds;
        # from then on every second is whole, and the units that come behind
        # a later one are put back in their place rather than dropped.
        while time.monotonic() < impaired + 5:
            tone()
        before = self.row_of(2, a_id).get("net", {})
        seconds = [tone() for _ in range(30)]
        after = self.row_of(2, a_id)
        net = after.get("net", {})
        late = net.get("late", 0) - before.get("late", 0)
        said = f"{seconds}\nB's row of A: {after}\n--- A\n{a.stderr}\n--- B\n{b.stderr}"
        for second in seconds:
            self.assertAlmostEqual(second["hz"], 440.0, delta=3.0, msg=said)
            self.assertLess(abs(second["db"] - TONE_DB), 1.0, said)
        # About 190 units a second come in: a few late in 30 s, where half
        # of them were dropped as late.
        self.assertLess(late, 60, said)
        self.assertEqual(after.get("codec"), "l16", said)
        self.assertGreaterEqual(net.get("jitter_ms", 0), 20, said)
        for hub in (a, b):
            self.assertEqual(hub.stop().status, 130, hub.stderr)


if __name__ == "__main__":
    e2e.main()
