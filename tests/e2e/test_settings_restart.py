"""Every setting the hub's operations change lands in the file its reader
takes it from: set on a fresh `config init`, it is there after a restart,
and the restarted hub has nothing to say about keys in the wrong file."""

import json
import re
import unittest

import zelmor_e2e as e2e

# Each operation with its parameters, and what the restarted hub's state
# shows of it: a path into `get_state` and the value found there.
SETTINGS = [
    ("set_signal_delay", {"ms": 120}, "signal_delay_ms", 120),
    ("set_device_delay", {"ms": 40}, "device_delay_ms", 40),
    ("set_mcp_enabled", {"on": False}, "api.mcp", False),
    ("set_record_video", {"on": False}, "record.video", False),
    ("set_record_video_cap", {"cap": "1440p"}, "record.video_cap", "1440p"),
    ("set_ndi_max_fps", {"fps": 24}, "ndi_max_fps", 24),
    ("set_buffer_frames", {"frames": 256}, "buffer_frames", 256),
    ("set_oscquery_enabled", {"on": True}, "oscquery.enabled", True),
    ("set_sample_rate", {"rate": 44100}, "audio_rate.saved", 44100),
    ("set_beat_follow", {"source": "main", "proposes": True}, "beat_follow", {"source": "main", "proposes": True}),
]


def at(state: dict, path: str):
    for key in path.split("."):
        state = state.get(key) if isinstance(state, dict) else None
    return state


class SettingsRestartTest(unittest.TestCase):
    def setUp(self):
        self.home = e2e.Home()
        self.addCleanup(self.home.cleanup)
        done = e2e.run(["config", "init"], home=self.home)
        self.assertEqual(done.status, 0, done.stderr)
        self.config = self.home.config_dir / "zelmor.toml"
        self.console = 9098  # the shipped configuration's, in this test's own network

    def start(self) -> e2e.ConsoleHub:
        hub = e2e.ConsoleHub(self.home, self.console)
        self.addCleanup(hub.__exit__)
        hub.wait_stdout(e2e.BANNER)
        return hub

    def test_each_setting_is_there_after_a_restart(self):
        hub = self.start()
        for method, params, _, _ in SETTINGS:
            hub.ctl(method, params)
        # Written 500 ms after the last change, and at the latest when the hub stops.
        self.assertEqual(hub.stop().status, 130, hub.stderr)

        again = self.start()
        state = again.ctl("get_state")
        for method, params, path, value in SETTINGS:
            with self.subTest(method=method):
                self.assertEqual(at(state, path), value, json.dumps(at(state, path.split(".")[0])))
        done = again.stop()
        self.assertNotRegex(done.stderr, re.compile("ignored keys|lives in"), done.stderr)
        # The sync points are the outputs file's; the configuration has none.
        outputs = (self.home.config_dir / "outputs" / "default.toml").read_text()
        # The value is set in place: the shipped comment beside it stays.
        self.assertRegex(outputs, r"\[sync\]\n(?:.*\n)*signal_delay_ms = 120(?:  # .*)?\n")
        self.assertNotIn("[sync]", self.config.read_text())


if __name__ == "__main__":
    e2e.main()
