"""Only a following hub pings. B joins A's ticket over the overlay, whose
datagrams go on the wire as plain UDP (the medium's byte, then the
datagram), and follows A. On A's side of the wire B sends its timing ping
every 250 ms and A answers each, while A, which follows nobody, sends no
ping of its own."""

import collections
import re
import socket
import time
import unittest

import zelmor_e2e as e2e

STARTED = re.compile(r"mesh default: \S+ \(([0-9a-f]{12})\) over overlay at ")
TIMING = 4
PING, ANSWER = 0x11, 0x12


def timing_datagrams(wire: socket.socket, seconds: float) -> collections.Counter:
    """(sender's address, first byte) of every timing datagram seen for `seconds`."""
    seen = collections.Counter()
    wire.settimeout(0.2)
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            frame = wire.recv(65536)
        except socket.timeout:
            continue
        if frame[12:14] != b"\x08\x00":  # IPv4
            continue
        ip = frame[14:]
        if ip[9] != socket.IPPROTO_UDP:
            continue
        payload = ip[(ip[0] & 15) * 4 + 8:]
        if len(payload) >= 2 and payload[0] == TIMING:
            seen[(socket.inet_ntoa(ip[12:16]), payload[1])] += 1
    return seen


class MeshPingTest(e2e.HubsInNet, unittest.TestCase):
    def setUp(self):
        self.overlay_hubs(2)

    def test_the_follower_pings_and_the_hub_it_follows_only_answers(self):
        a, b = self.start(1), self.start(2)
        a.wait_stderr(STARTED)
        ticket = self.ctl(1, "mesh_invite", {"session": "jam"})["ticket"]
        self.ctl(2, "mesh_join", {"ticket": ticket})
        b.wait_stderr(re.compile(r"mesh default: joined [0-9a-f]{12} and follows it"), timeout=15)
        self.assertEqual(self.ctl(1, "mesh_peers")["clock"], "own")

        # Every frame A's namespace sends or receives.
        wire = self.net.inside(1, lambda: socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.ntohs(0x0003)))
        self.addCleanup(wire.close)
        seen = timing_datagrams(wire, 3.0)
        a_at, b_at = self.net.address(1), self.net.address(2)
        self.assertGreaterEqual(seen[(b_at, PING)], 6, seen)
        self.assertGreaterEqual(seen[(a_at, ANSWER)], 6, seen)
        self.assertEqual(seen[(a_at, PING)], 0, seen)
        self.assertEqual(seen[(b_at, ANSWER)], 0, seen)


if __name__ == "__main__":
    e2e.main()
