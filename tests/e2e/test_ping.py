"""Monitor outputs on a real sound server: a private PipeWire with a null
sink, the hub playing on it, clicks heard back through the sink's monitor
(`measure_output_latency` through `ctl`), the devices listed and an output's
buffer size set.

The monitor hears what the sink plays in the same instant, so a click's
round trip there is the hub's error about when its own output is heard."""

import json
import sys
import time
import unittest

import zelmor_e2e as e2e

SINK = "Ping Sink"
# The most a click may land away from where the hub says it plays, in ms.
WITHIN_MS = 2.0


@unittest.skipIf(e2e.missing_programs(*e2e.PIPEWIRE_PROGRAMS), "PipeWire is not installed: run scripts/setup")
class PingTest(unittest.TestCase):
    def setUp(self):
        running = e2e.pipewire_hub(self, "zelmor-ping-sink", SINK,
                                   f'format = 1\n[[dest]]\nname = "room"\naudio_out = "{SINK}"\n')
        self.home, self.console, self.hub, self.outputs = running.home, running.console, running.hub, running.outputs

    def ctl(self, *args, timeout=30):
        done = e2e.run(["ctl", *args, "--console", f"127.0.0.1:{self.console}"], home=self.home, timeout=timeout)
        self.assertEqual(done.status, 0, done.stderr + "\n--- hub\n" + self.hub.stderr)
        return json.loads(done.stdout) if done.stdout.strip() else None

    def output_row(self) -> dict:
        return next(d for d in self.ctl("get_state")["destinations"] if d["name"] == "room")["output"]

    def wait_row(self, accept, timeout=20.0) -> dict:
        deadline = time.monotonic() + timeout
        row = self.output_row()
        while not accept(row) and time.monotonic() < deadline:
            time.sleep(0.2)
            row = self.output_row()
        return row

    def test_the_clicks_come_back_through_the_sinks_monitor(self):
        row = self.wait_row(lambda r: r["status"] == "playing")
        self.assertEqual(row["status"], "playing", (row, self.hub.stderr))
        self.assertEqual(row["name"], SINK)

        ping = self.ctl("measure_output_latency", json.dumps({"output": "room", "input": SINK}))
        self.assertEqual((ping["output"], ping["input"], ping["clicks"]), ("room", SINK, 3))
        self.assertTrue(ping["heard_ms"], (ping, self.hub.stderr))
        # Played into the sink and heard from its monitor: a few buffers at most.
        self.assertGreaterEqual(ping["round_trip_ms"], 0)
        self.assertLess(ping["round_trip_ms"], 500)

        # The device is listed as the one the monitor plays on; the latency it
        # reports stands beside the round trip, to compare with.
        devices = self.ctl("list_output_devices")["devices"]
        sink = next(d for d in devices if d["name"] == SINK)
        self.assertTrue(sink["monitored"])
        self.assertEqual(sink["channels"], 2)
        # The stream's own report when it has one, which holds the device's,
        # else the device's: at least what the device lists.
        self.assertGreaterEqual(ping.get("reported_ms", -1), sink["latency_ms"] - 0.1, ping)
        self.assertLess(ping["reported_ms"], 500, ping)

    def running_frames(self) -> float:
        """The buffer the sink's graph runs at now, in frames, from the
        latency the hub lists for it (a null sink adds none of its own)."""
        sink = next(d for d in self.ctl("list_output_devices")["devices"] if d["name"] == SINK)
        return sink.get("latency_ms", 0) * 48

    def test_a_click_lands_where_the_hub_says_it_plays_at_each_buffer_size(self):
        row = self.wait_row(lambda r: r["status"] == "playing")
        self.assertEqual(row["status"], "playing", (row, self.hub.stderr))
        figures = {}
        # The stream opens at the hub's 512 frames and each size is set while
        # it plays: a time still counting the size the stream opened with
        # would put the click 10.7 ms later than the hub says at 1024.
        for frames in (1024, 128, 1024):
            self.ctl("set_buffer_frames", json.dumps({"frames": frames}))
            deadline = time.monotonic() + 10
            while abs(self.running_frames() - frames) > 1 and time.monotonic() < deadline:
                time.sleep(0.1)
            self.assertAlmostEqual(self.running_frames(), frames, delta=1, msg=self.hub.stderr)
            ping = self.ctl("measure_output_latency", json.dumps({"output": "room", "input": SINK}))
            self.assertEqual(len(ping["heard_ms"]), 3, (frames, ping, self.hub.stderr))
            figures.setdefault(frames, []).extend(ping["heard_ms"])
            for heard in ping["heard_ms"]:
                self.assertLessEqual(heard, WITHIN_MS, (frames, ping))
        print(f"round trips through the sink's monitor, ms: {figures}", file=sys.stderr)

    def test_an_outputs_own_buffer_size_is_kept_and_saved(self):
        self.wait_row(lambda r: r["status"] == "playing")
        self.ctl("set_buffer_frames", json.dumps({"frames": 128, "dest": "room"}))
        self.assertEqual(self.output_row()["buffer_frames"], 128)
        deadline = time.monotonic() + 10
        while "buffer_frames = 128" not in self.outputs.read_text() and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertIn("buffer_frames = 128", self.outputs.read_text())
        # Still the one stream, still playing.
        self.assertEqual(self.wait_row(lambda r: r["status"] == "playing")["status"], "playing")

        refused = e2e.run(["ctl", "set_buffer_frames", '{"frames": 1025}', "--console", f"127.0.0.1:{self.console}"],
                          home=self.home)
        self.assertEqual(refused.status, 1)
        self.assertIn("a buffer is 32..1024 frames (128, 256, 512 or 1024), got 1025", refused.stderr)


if __name__ == "__main__":
    e2e.main()
