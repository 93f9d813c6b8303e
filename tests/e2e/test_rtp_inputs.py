"""An RTP input as its sender feeds it: what the channel's row says of the stream."""

import socket
import struct
import time
import unittest

import zelmor_e2e as e2e


def send(port: int, count: int, lose: set[int], twice: set[int]) -> None:
    """`count` stereo packets of 240 frames at 48 kHz, paced in real time,
    leaving out those in `lose` and sending those in `twice` twice."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    start = time.monotonic()
    for n in range(count):
        packet = struct.pack(">BBHII", 0x80, 96, n, n * 240, 0x5150) + b"\x10\x00" * 480
        for _ in range(0 if n in lose else 2 if n in twice else 1):
            sock.sendto(packet, ("127.0.0.1", port))
        delay = start + (n + 1) * 0.005 - time.monotonic()
        if delay > 0:
            time.sleep(delay)
    sock.close()


class RtpInputsTest(unittest.TestCase):
    def test_the_rows_network_statistics_count_what_the_sender_lost_and_sent_twice(self):
        home = e2e.Home()
        self.addCleanup(home.cleanup)
        _, _, console = home.write_ports_config()
        port = e2e.free_port("udp")
        (home.config_dir / "inputs").mkdir(parents=True, exist_ok=True)
        (home.config_dir / "inputs" / "default.toml").write_text(
            f'format = 1\n[[input]]\nname = "local"\n[[input.channel]]\nname = "net"\nkind = "audio"\n'
            f'source = "rtp:{port}"\n')
        hub = e2e.ConsoleHub.start(self, home, console)

        def row(state):
            return next(c for i in state["inputs"] for c in i["channels"] if c["name"] == "net")

        waiting = row(hub.state_until(lambda s: "waiting for RTP" in row(s).get("status", "")))
        self.assertNotIn("net", waiting)  # nothing heard yet

        e2e.wait_udp_bound(port)
        send(port, 400, lose={100, 200, 300}, twice={50, 150})
        heard = row(hub.state_until(lambda s: row(s).get("net", {}).get("lost") == 3))
        self.assertEqual({k: heard["net"][k] for k in ("lost", "late", "concealed")},
                         {"lost": 3, "late": 2, "concealed": 0}, heard)
        self.assertGreater(heard["net"]["buffer_ms"], 0)
        # The status text counts the same packets.
        self.assertIn("lost 3 · late 2", heard["status"])

        # The sender stopped: the status says so, and the mix does not count
        # the blocks it has no frames for as read short (their frames did not
        # come late: they never come).
        def stopped(seconds):
            said = row(hub.state_until(lambda s: f"no RTP for {seconds} s" in row(s).get("status", "")))
            self.assertIn(f"no RTP for {seconds} s", said.get("status", ""), said)
            return said
        first, later = stopped(2), stopped(4)
        self.assertEqual(first.get("read_short"), later.get("read_short"), (first, later))


if __name__ == "__main__":
    e2e.main()
