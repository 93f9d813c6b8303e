"""`list` with its exit statuses, and the audio feature signals reaching a destination."""

import re
import unittest

import zelmor_e2e as e2e

HUB_PORT = 9000
BANNER = re.compile(r"  config             → .*\n(?:  .*\n)*\n")


class ListTest(unittest.TestCase):
    def setUp(self):
        self.home = e2e.Home()
        self.addCleanup(self.home.cleanup)

    def test_without_real_devices_it_says_why_and_lists_nothing_real(self):
        done = e2e.run(["list"], home=self.home)
        self.assertEqual(done.status, 0, done.stderr)
        self.assertEqual(
            done.stdout,
            "Real devices are off (ZELMOR_NO_REAL_IO is set): nothing real is listed.\n"
            'Audio devices ([audio] device = "<name>"; "" = the default output):\n'
            "  (none)\n"
            '  ([out] and [in/out] names also work as a [[dest]]\'s audio_out = "<name>"; "" = the default output)\n'
            "MIDI inputs:\n"
            "  (none)\n"
            'Video sources ([[input.channel]] kind = "video", source = "<source>"):\n'
            "  (none)\n"
            "  v4l2: this hub runs without real devices: cameras and screens refused (ZELMOR_NO_REAL_IO is set)\n"
            "  x11: this hub runs without real devices: cameras and screens refused (ZELMOR_NO_REAL_IO is set)\n"
            f"  ndi: {e2e.ndi_not_installed(self.home)}\n"
            "  syphon: not yet (later)\n",
        )

    def test_an_argument_it_does_not_take_is_a_usage_error(self):
        done = e2e.run(["list", "--bogus"], home=self.home)
        self.assertEqual(done.status, 2)
        self.assertEqual(done.stdout, "")


class FeaturesTest(unittest.TestCase):
    def setUp(self):
        self.home = e2e.Home()
        self.addCleanup(self.home.cleanup)

    def test_level_and_peak_of_main_reach_a_device_that_subscribes(self):
        folder = self.home.config_dir
        (folder / "outputs").mkdir(parents=True, exist_ok=True)
        (folder / "zelmor.toml").write_text("")
        (folder / "outputs" / "default.toml").write_text("format = 1\n")
        hub = e2e.Running(["run"], home=self.home, env={"ZELMOR_LOG": "info"})
        self.addCleanup(hub.__exit__)
        hub.wait_stdout(BANNER)
        device = e2e.OscPeer()
        self.addCleanup(device.close)
        device.send(HUB_PORT, "/zelmor/hub/hello", "lights", device.port, "/zelmor/local/audio/main/")
        welcome = device.recv_until(lambda m: m.address == "/zelmor/hub/welcome")
        self.assertIsNotNone(welcome, hub.stderr)
        seen = {}
        for _ in range(2):
            got = device.recv_until(
                lambda m: m.address in ("/zelmor/local/audio/main/level", "/zelmor/local/audio/main/peak")
                and m.address not in seen,
                timeout=10,
            )
            self.assertIsNotNone(got, hub.stderr)
            seen[got.address] = got
        for message in seen.values():
            self.assertEqual(message.tags(), "f")
            self.assertGreaterEqual(message.values()[0], 0.0)


if __name__ == "__main__":
    e2e.main()
