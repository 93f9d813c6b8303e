"""Two hubs at different sample rates hear each other at pitch: a 44.1 kHz
hub, which Opus cannot code, sends L16 and asks for Opus, and a 48 kHz hub
answers it in Opus; each converts the other's audio to its own rate. A
publisher that stops and starts again is heard again on its row."""

import json
import re
import subprocess
import sys
import time
import unittest
from pathlib import Path

import zelmor_e2e as e2e
from test_mesh_audio import PLAYER

HERE = Path(__file__).resolve().parent
STARTED = re.compile(r"mesh default: \S+ \(([0-9a-f]{12})\) over overlay")

# The hub's RTP output at 5004, one line a second of it (at the hub's rate):
# its left channel's frequency and peak.
RECEIVER = """
import json, socket, sys
sys.path.insert(0, sys.argv[1])
from test_audio_send import Rtp
rate = int(sys.argv[2])
sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.bind(("127.0.0.1", 5004))
left = []
while True:
    left += Rtp(sock.recv(65536)).samples[::2]
    if len(left) < rate:
        continue
    second, left = left[:rate], left[rate:]
    ups = [i for i in range(1, len(second)) if second[i - 1] < 0 <= second[i]]
    hz = (len(ups) - 1) * rate / (ups[-1] - ups[0]) if len(ups) > 1 else 0.0
    print(json.dumps({"hz": hz, "peak": max(abs(s) for s in second) / 32768}), flush=True)
"""

RATES = {1: 48000, 2: 44100}


class MeshRatesTest(e2e.HubsInNet, unittest.TestCase):
    def setUp(self):
        hubs = iter(RATES.items())

        def edit(home: e2e.Home, text: str) -> str:
            # Called in hub order. Each hub's main: a tone a player in its
            # namespace sends, played to a receiver there.
            hub, rate = next(hubs)
            for folder, table in (("inputs", '[[input]]\nname = "local"\n[[input.channel]]\nname = "tone"\n'
                                             'kind = "audio"\nsource = "rtp:5006"\n'),
                                  ("outputs", '[[dest]]\nname = "stream"\nhost = "127.0.0.1"\nrtp_port = 5004\n')):
                (home.config_dir / folder).mkdir(parents=True, exist_ok=True)
                (home.config_dir / folder / "default.toml").write_text("format = 1\n" + table)
            return text.replace("sample_rate = 48000", f"sample_rate = {rate}")

        self.overlay_hubs(2, 'codec = "opus"\nname = "hub{hub}"\n', edit=edit)

    def popen(self, hub: int, args: list[str], **kwargs) -> subprocess.Popen:
        process = self.net.popen(hub, args, **kwargs)
        self.addCleanup(process.wait)
        self.addCleanup(process.kill)
        return process

    def heard(self, hub: int) -> e2e.Lines:
        return e2e.Lines(self.popen(hub, [sys.executable, "-c", RECEIVER, str(HERE), str(RATES[hub])],
                                    stdout=subprocess.PIPE, text=True), f"hub {hub}'s receiver")

    def tone(self, ears: e2e.Lines, hz: float, logs, timeout: float = 30.0) -> dict:
        """The first whole second at about `hz` and at the tone's level."""
        deadline = time.monotonic() + timeout
        while True:
            second = json.loads(ears.next())
            if abs(second["hz"] - hz) < 3 and 0.45 < second["peak"] < 0.55:
                return second
            self.assertLess(time.monotonic(), deadline,
                            f"{second}\n" + "\n".join(f"--- hub\n{log.stderr}" for log in logs))

    def peer(self, hub: int, peer_id: str, accept, timeout: float = 20.0) -> dict:
        deadline = time.monotonic() + timeout
        while True:
            rows = [p for p in self.ctl(hub, "mesh_peers")["peers"] if p["id"] == peer_id]
            if rows and accept(rows[0]):
                return rows[0]
            self.assertLess(time.monotonic(), deadline, json.dumps(rows))
            time.sleep(0.2)

    def test_hubs_at_44100_and_48000_hear_each_other_at_pitch_and_a_restarted_publisher_again(self):
        a_player = self.popen(1, [sys.executable, "-c", PLAYER, str(HERE), "440"])
        a_ears, b_ears = self.heard(1), self.heard(2)
        a = self.start(1)
        a_id = a.wait_stderr(STARTED).group(1)
        b = self.start(2)
        b.wait_stderr("mesh: Opus doesn't code 2 channels at 44100 Hz; sending L16 (and asking for Opus)")
        ticket = self.ctl(1, "mesh_invite", {"session": "jam"})["ticket"]
        b_id = self.ctl(2, "mesh_join", {"ticket": ticket})["id"]

        # A answers B's ask in Opus at its own rate; B sends L16 at 44.1 kHz.
        def audio(row: dict) -> tuple:
            stream = next(s for s in row["streams"] if s["kind"] == "audio")
            return stream["codec"], stream["rate"]

        row = self.peer(2, a_id, lambda p: "input" in p)
        self.assertEqual((row["asks"], row["sent"], audio(row)), ("opus", "l16", ("opus", 48000)))
        row = self.peer(1, b_id, lambda p: "input" in p)
        self.assertEqual((row["sent"], audio(row)), ("opus", ("l16", 44100)))

        # A's tone at B, converted to 44.1 kHz; then B's at A, converted to 48 kHz.
        self.tone(b_ears, 440.0, (a, b))
        a_player.kill()
        self.popen(2, [sys.executable, "-c", PLAYER, str(HERE), "660"])
        self.tone(a_ears, 660.0, (a, b))

        # B stops and starts again: A hears it on its row again.
        self.assertEqual(b.stop().status, 130, b.stderr)
        b = self.start(2)
        self.peer(1, b_id, lambda p: "input" in p, timeout=30)
        self.tone(a_ears, 660.0, (a, b))
        self.assertEqual(b.stop().status, 130, b.stderr)
        self.assertEqual(a.stop().status, 130, a.stderr)


if __name__ == "__main__":
    e2e.main()
