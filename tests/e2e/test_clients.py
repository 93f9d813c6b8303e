"""The OSC clients against each other and against test peers: fake-device, monitor, listen, sdp."""

import re
import struct
import time
import unittest

import zelmor_e2e as e2e


class ClientsTest(unittest.TestCase):
    def setUp(self):
        self.home = e2e.Home()
        self.addCleanup(self.home.cleanup)

    def start(self, *args):
        client = e2e.Running(args, home=self.home)
        self.addCleanup(client.__exit__)
        return client

    def test_fake_device_sends_bundles_of_its_signals_at_60_hz(self):
        with e2e.OscPeer() as hub:
            device = self.start("fake-device", "--hub", f"127.0.0.1:{hub.port}", "--pattern", "still")
            device.wait_stderr(f"fake device quest → 127.0.0.1:{hub.port}, pattern Still, 60 Hz (not registering)\n")
            messages = hub.collect(1.2)
            line = device.wait_stderr(re.compile(r"\n(\d+) msgs/s\n"))
            self.assertGreater(int(line.group(1)), 2000)
        by_address = {}
        for m in messages:
            by_address.setdefault(m.address, []).append(m)
        self.assertEqual(len([a for a in by_address if not a.endswith("/press")]), 40)
        self.assertEqual(by_address["/zelmor/quest/head/quat/w"][0].values(), [1.0])
        self.assertEqual(by_address["/zelmor/quest/controller/n/side"][0].tags(), "f")
        seqs = [m.values()[0] for m in by_address["/zelmor/quest/seq"]]
        self.assertEqual(seqs, list(range(seqs[0], seqs[0] + len(seqs))))
        self.assertGreater(len(seqs), 50)

    def test_monitor_shows_fake_device_traffic_with_its_filter(self):
        port = e2e.free_port()
        monitor = self.start("monitor", "--port", str(port), "--filter", "/zelmor/quest/head/")
        monitor.wait_stderr(f"monitoring :{port} filter /zelmor/quest/head/\n")
        self.start("fake-device", "--hub", f"127.0.0.1:{port}", "--pattern", "still")
        monitor.wait_stdout(re.compile(r"/zelmor/quest/head/quat/w +1\.000 +\d+\.\d  127\.0\.0\.1:\d+\n"), timeout=20)
        screen = monitor.stdout.split("\x1b[2J\x1b[H")[-1]
        self.assertNotIn("controller", screen)
        self.assertRegex(screen, r"\n18 address\(es\) · \d+ msgs/s in · 0 malformed/overflow dropped\n")

    def test_monitor_value_texts_and_drops(self):
        port = e2e.free_port()
        monitor = self.start("monitor", "--port", str(port))
        monitor.wait_stderr(f"monitoring :{port}\n")
        with e2e.OscPeer() as peer:
            peer.send(port, "/i", 7)
            peer.send(port, "/h", e2e.Arg("h", 7))
            peer.send(port, "/s", "go")
            peer.send(port, "/empty")
            peer.send_raw(port, b"/broken\0,i\0\0")
            monitor.wait_stdout(re.compile(r"1 malformed/overflow dropped"), timeout=20)
        screen = monitor.stdout.split("\x1b[2J\x1b[H")[-1]
        self.assertRegex(screen, r"\n/i +7 ")
        self.assertRegex(screen, r"\n/h +7\.000 ")
        self.assertRegex(screen, r"\n/s +go ")
        self.assertRegex(screen, r"\n/empty {46}")

    def test_monitor_on_a_busy_port_fails_with_status_1(self):
        with e2e.OscPeer() as taken:
            done = e2e.run(["monitor", "--port", str(taken.port)], home=self.home)
        self.assertEqual(done.status, 1)
        self.assertTrue(done.stderr.startswith("Error: "), done.stderr)

    def test_listen_registers_and_reports_what_arrives(self):
        with e2e.OscPeer() as hub:
            listen = self.start("listen", "--hub", f"127.0.0.1:{hub.port}", "--subscribe", "/a/", "--subscribe", "/b/")
            hello = hub.recv_until(lambda m: m.address == "/zelmor/hub/hello", timeout=20)
            self.assertIsNotNone(hello)
            self.assertEqual(hello.tags(), "sissi")
            name, device_port, prefixes, exclude, rtp_port = hello.values()
            self.assertEqual((name, prefixes, exclude, rtp_port), ("test", "/a/,/b/", "/zelmor/hub/", 0))
            listen.wait_stderr(
                f'listening as device test on :{device_port}, hello → 127.0.0.1:{hub.port}, subscribe ["/a/", "/b/"]\n'
            )
            # A second hello a second later, unchanged.
            again = hub.recv_until(lambda m: m.address == "/zelmor/hub/hello", timeout=15)
            self.assertEqual(again.values(), hello.values())
            for i in range(30):
                hub.send(device_port, "/a/busy", i)
                if i % 3 == 0:
                    hub.send(device_port, "/a/calm", i)
            listen.wait_stdout(re.compile(r"  /a/busy {37} +\d+\.\d/s\n  /a/calm {37} +\d+\.\d/s\n"), timeout=20)
            self.assertNotIn("audio:", listen.stdout)

    def test_listen_audio_counts_losses_and_reports_silence(self):
        with e2e.OscPeer() as hub:
            listen = self.start("listen", "--hub", f"127.0.0.1:{hub.port}", "--audio")
            hello = hub.recv_until(lambda m: m.address == "/zelmor/hub/hello", timeout=20)
            rtp_port = hello.values()[4]
            self.assertNotEqual(rtp_port, 0)
            listen.wait_stderr(f"audio: RTP on :{rtp_port}\n")
            listen.wait_stdout("peak silent\n", timeout=20)
            for seq in (10, 11, 14, 65535, 0, 11, 10):
                header = struct.pack(">BBHII", 0x80, 96, seq, seq * 480, 1)
                hub.send_raw(rtp_port, header + struct.pack(">hh", 16384, -8192))
            listen.wait_stdout(re.compile(r"audio: \d+\.\d pkt/s, lost 12 total, jitter \d+\.\d{3} ms, peak -6\.0 dBFS\n"),
                               timeout=20)

    def test_listen_jitter_reads_the_packets_stamps(self):
        # Two packets sent at once whose stamps lie a second apart at 48 kHz:
        # their transits differ by 48000 units, a sixteenth of which is
        # 62.5 ms, less the little time between their arrivals. Across the
        # 32-bit wrap the stamps lie as far apart.
        for name, first in (("plain", 1000), ("across the wrap", 2**32 - 24000)):
            with self.subTest(name), e2e.OscPeer() as hub:
                listen = self.start("listen", "--hub", f"127.0.0.1:{hub.port}", "--audio")
                rtp_port = hub.recv_until(lambda m: m.address == "/zelmor/hub/hello", timeout=20).values()[4]
                listen.wait_stderr(f"audio: RTP on :{rtp_port}\n")
                for seq, stamp in ((1, first), (2, (first + 48000) % 2**32)):
                    hub.send_raw(rtp_port, struct.pack(">BBHII", 0x80, 96, seq, stamp, 1) + struct.pack(">hh", 100, -100))
                got = listen.wait_stdout(re.compile(r"audio: [0-9.]+ pkt/s, lost 0 total, jitter ([1-9][0-9.]*) ms"),
                                         timeout=20)
                self.assertTrue(50 <= float(got.group(1)) <= 62.5, got.group(0))

    def test_sdp(self):
        cases = [
            ([], "c=IN IP4 127.0.0.1\r\n", "m=audio 5004 RTP/AVP 96\r\n"),
            (["--to", "192.168.1.20"], "c=IN IP4 192.168.1.20\r\n", "m=audio 9000 RTP/AVP 96\r\n"),
            (["--in", "10.0.0.7:5004", "--channels", "1"], "s=ovanti-zelmor rtp input\r\nc=IN IP4 10.0.0.7\r\n",
             "a=rtpmap:96 L16/48000/1\r\na=sendonly\r\n"),
            (["--in", "[::1]:5004"], "c=IN IP6 ::1\r\n", "a=sendonly\r\n"),
            (["--in", " +5004 "], "c=IN IP4 127.0.0.1\r\n", "m=audio 5004 RTP/AVP 96\r\n"),
        ]
        for args, line, other in cases:
            with self.subTest(args=args):
                done = e2e.run(["sdp", *args], home=self.home)
                self.assertEqual(done.status, 0, done.stderr)
                self.assertTrue(done.stdout.startswith("v=0\r\n"))
                self.assertIn(line, done.stdout)
                self.assertIn(other, done.stdout)
        for bad in ("0", "70000", "-5", "10.0.0.7:"):
            with self.subTest(bad=bad):
                done = e2e.run(["sdp", f"--in={bad}"], home=self.home)
                self.assertEqual(done.status, 1)
                self.assertEqual(done.stderr, f'Error: --in takes [<host>:]<port>, not "{bad}"\n')


if __name__ == "__main__":
    e2e.main()
