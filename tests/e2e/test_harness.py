"""The harness itself: the namespace is sealed, OSC goes round, the program runs in it."""

import subprocess
import unittest

import zelmor_e2e as e2e


class NetworkTest(unittest.TestCase):
    def test_only_loopback_with_multicast_routed_to_it(self):
        self.assertEqual(e2e.network_interfaces(), ["lo"])
        routes = subprocess.run([e2e._ip_tool(), "route", "show", "224.0.0.0/4"], capture_output=True, text=True).stdout
        self.assertIn("dev lo", routes)

    def test_osc_round_trip_over_loopback(self):
        with e2e.OscPeer() as a, e2e.OscPeer() as b:
            a.send(b.port, "/zelmor/x", 1, 0.5, "s", b"\x01\x02\x03", True, None, e2e.Arg("d", 2.25), e2e.Arg("h", -(2**40)))
            got = b.recv(2)
            self.assertEqual(got.address, "/zelmor/x")
            self.assertEqual(got.tags(), "ifsbTNdh")
            self.assertEqual(got.values(), [1, 0.5, "s", b"\x01\x02\x03", True, None, 2.25, -(2**40)])
            inner = e2e.encode_bundle(1, e2e.encode_message("/b", 2))
            a.send_raw(b.port, e2e.encode_bundle(1, e2e.encode_message("/a"), inner))
            self.assertEqual([m.address for m in e2e.messages_of(b.recv(2))], ["/a", "/b"])

    def test_the_test_network_joins_two_hubs_and_leaves_this_namespace_alone(self):
        echo = "import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(('10.77.0.2', 9999)); d, a = s.recvfrom(64); s.sendto(d, a)"
        ask = "import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.settimeout(5); s.sendto(b'hi', ('10.77.0.2', 9999)); print(s.recvfrom(64)[0].decode())"
        with e2e.TestNet(2) as net:
            self.assertEqual(e2e.network_interfaces(), ["lo"])
            net.impair(5, 1, 0)
            server = net.popen(2, ["python3", "-c", echo])
            try:
                answer = ""
                for _ in range(50):
                    done = subprocess.run([*net.in_hub(1), "python3", "-c", ask], capture_output=True, text=True, timeout=10)
                    answer = done.stdout.strip()
                    if answer:
                        break
                self.assertEqual(answer, "hi")
            finally:
                server.kill()
                server.wait()
        self.assertEqual(e2e.network_interfaces(), ["lo"])

    def test_malformed_packets_are_refused(self):
        for data in (b"/a\0", b"/a\0\0,i\0\0\0\0", b"/a\0\0,b\0\0\xff\xff\xff\xff", b"/a\0\0,q\0\0"):
            with self.subTest(data=data), self.assertRaises(ValueError):
                e2e.decode(data)


class ProgramTest(unittest.TestCase):
    def test_program_runs_in_a_throwaway_home(self):
        with e2e.Home() as home:
            done = e2e.run([], home=home)
            self.assertEqual(done.status, 2)
            self.assertFalse(any(home.home.iterdir()))


if __name__ == "__main__":
    e2e.main()
