"""A flood is let go: one sender of great bundles as fast as it can send
holds its share of the router and not the hub's memory; another sender's
messages are still routed while it lasts, and the memory is given back once
it ends."""

import socket
import threading
import time
import unittest

import zelmor_e2e as e2e

from test_router import BANNER, HUB_PORT

# A bundle of 3000 messages, about 60 KB: what one datagram carries.
FLOOD = e2e.encode_bundle(1, *(e2e.encode_message(f"/f/{i % 100}", i) for i in range(3000)))


def rss_kib(pid: int) -> int:
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS")


class FloodTest(unittest.TestCase):
    def test_a_flood_of_bundles_leaves_room_for_others_and_its_memory_is_given_back(self):
        self.assertTrue(50_000 < len(FLOOD) <= 65_507, len(FLOOD))
        home = e2e.Home()
        self.addCleanup(home.cleanup)
        (home.config_dir / "zelmor.toml").parent.mkdir(parents=True, exist_ok=True)
        (home.config_dir / "zelmor.toml").write_text("")
        # What the sanitiser keeps of freed memory would read as memory kept.
        hub = e2e.Running(["run"], home=home, env={"ASAN_OPTIONS": "detect_leaks=0:quarantine_size_mb=1"})
        self.addCleanup(hub.__exit__)
        hub.wait_stdout(BANNER)
        device, other = e2e.OscPeer(), e2e.OscPeer()
        self.addCleanup(device.close)
        self.addCleanup(other.close)
        device.send(HUB_PORT, "/zelmor/hub/hello", "lights", device.port, "/other/")
        self.assertIsNotNone(device.recv_until(lambda m: m.address == "/zelmor/hub/welcome"), hub.stderr)
        # As a device does, it says hello again every half second, or the hub
        # lets it go after three seconds of silence.
        done = threading.Event()
        self.addCleanup(done.set)

        def keep_announcing():
            while not done.wait(0.5):
                device.send(HUB_PORT, "/zelmor/hub/hello", "lights", device.port, "/other/")

        threading.Thread(target=keep_announcing, daemon=True).start()

        def routed(count: int, tag: str) -> int:
            """Sends `count` messages a millisecond or so apart, then a last one
            until it arrives: how many of the first reached the device."""
            got = []

            def read():
                while True:
                    packet = device.recv(30)
                    if packet is None:
                        return
                    for m in e2e.messages_of(packet):
                        if m.address == f"/other/{tag}/end":
                            return
                        if m.address == f"/other/{tag}":
                            got.append(m)

            reader = threading.Thread(target=read)
            reader.start()
            for i in range(count):
                other.send(HUB_PORT, f"/other/{tag}", i)
                time.sleep(0.001)
            while reader.is_alive():
                other.send(HUB_PORT, f"/other/{tag}/end")
                reader.join(0.05)
            return len(got)

        self.assertEqual(routed(200, "warm"), 200)
        before = rss_kib(hub.pid)

        stop = threading.Event()
        sent = [0]

        def flood():
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 8 << 20)
                while not stop.is_set():
                    try:
                        s.sendto(FLOOD, ("127.0.0.1", HUB_PORT))
                        sent[0] += 1
                    except OSError:
                        pass

        flooders = [threading.Thread(target=flood) for _ in range(2)]
        for f in flooders:
            f.start()
        try:
            while sent[0] < 2000:  # the flood is on
                time.sleep(0.01)
            during = routed(1000, "during")
            peak = rss_kib(hub.pid)
            more = sent[0] + 20_000
            while sent[0] < more:
                time.sleep(0.05)
        finally:
            stop.set()
            for f in flooders:
                f.join()
        # The flood over: the router answers again at once.
        self.assertEqual(routed(100, "after"), 100, hub.stderr[-2000:])
        after = rss_kib(hub.pid)
        print(f"flood: {sent[0]} bundles; RSS {before} KiB before, {peak} during, {after} after; "
              f"{during} of 1000 routed during it")
        self.assertGreaterEqual(during, 500, f"{during} of 1000 routed during the flood")
        self.assertLess(after, before + 100_000, f"RSS {before} KiB before the flood, {after} after")
        self.assertIsNone(hub.process.poll())


if __name__ == "__main__":
    e2e.main()
