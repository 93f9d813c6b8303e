"""The audio devices through `ctl` on a real sound server: a private PipeWire
with a null sink that a destination plays on. `list_input_devices` and the
state list the sink as a device a tap can capture, `list_device_rates` shows
it with its use and rate, and `set_device_rates` sets it or says why not. A
microphone whose description comes a moment after it is plugged in is
listed by that description alone, and opens by it."""

import json
import os
import subprocess
import time
import unittest

import zelmor_e2e as e2e

SINK = "Rates Sink"
PEER = os.environ.get("ZELMOR_DEVICE_PEER", "")


@unittest.skipIf(e2e.missing_programs(*e2e.PIPEWIRE_PROGRAMS), "PipeWire is not installed: run scripts/setup")
class DeviceRatesTest(unittest.TestCase):
    def setUp(self):
        running = e2e.pipewire_hub(self, "zelmor-rates-sink", SINK,
                                   f'format = 1\n[[dest]]\nname = "room"\naudio_out = "{SINK}"\n')
        self.server, self.home, self.console, self.hub = running.server, running.home, running.console, running.hub

    def ctl(self, *args, status=0):
        done = e2e.run(["ctl", *args, "--console", f"127.0.0.1:{self.console}"], home=self.home, timeout=60)
        self.assertEqual(done.status, status, done.stderr + "\n--- hub\n" + self.hub.stderr)
        return done if status else json.loads(done.stdout) if done.stdout.strip() else None

    def test_the_sink_is_listed_with_its_use_and_its_rate_set_as_asked(self):
        devices = self.ctl("list_input_devices")["devices"]
        sink = next(d for d in devices if d["name"] == SINK)
        self.assertFalse(sink["inputs"])
        self.assertEqual(sink["channels"], 2)
        self.assertTrue(sink["uid"])
        # The state follows the devices the hub reads.
        deadline = time.monotonic() + 20
        listed = []
        while time.monotonic() < deadline and SINK not in listed:
            listed = [d["name"] for d in self.ctl("get_state")["input_devices"]]
            time.sleep(0.2)
        self.assertIn(SINK, listed)

        rates = self.ctl("list_device_rates")
        self.assertEqual(rates["rate"], {"running": 48000, "saved": 48000})
        [row] = [r for r in rates["devices"] if r["device"] == SINK]
        self.assertEqual((row["uses"], row["reads"], row["plays"]), (["audio out · room"], False, True))
        self.assertNotIn("error", row)
        running = row["rate"]

        # The rate it runs at already: nothing to set, nothing refused.
        same = self.ctl("set_device_rates", json.dumps({"rate": running}))
        [row] = [r for r in same["devices"] if r["device"] == SINK]
        self.assertEqual(row["rate"], running)
        self.assertNotIn("error", row)

        # Another rate: the sink takes it, or keeps its rate and says why.
        other = 44100 if running != 44100 else 48000
        changed = self.ctl("set_device_rates", json.dumps({"rate": other}))
        [row] = [r for r in changed["devices"] if r["device"] == SINK]
        if row["rate"] == other:
            self.assertNotIn("error", row)
            self.hub.wait_stderr(f'audio: "{SINK}" set to {other} Hz, as asked (for every app on this machine)')
        else:
            self.assertIn("error", row, changed)
            self.hub.wait_stderr(f'audio: "{SINK}" left at its rate: {row["error"]}')

        bad = self.ctl("set_device_rates", json.dumps({"rate": 22050}), status=1)
        self.assertEqual(bad.stderr.strip(),
                         "Error: set_device_rates: sample rate 22050 Hz: the hub runs at 44100, 48000, 88200, 96000 Hz")

    @unittest.skipUnless(PEER, "the device peer is not built (ZELMOR_DEVICE_PEER)")
    def test_a_microphone_is_listed_by_its_description_alone_while_it_settles(self):
        peer = subprocess.Popen([PEER, "TestMic"], env=self.server.env, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(peer.wait, 10)
        self.addCleanup(peer.stdin.close)
        self.assertEqual(peer.stdout.readline().strip(), "ready")
        self.assertIn("TestMic", self.server.tool(["pw-cli", "ls", "Node"]))

        names: list[str] = []  # every name a list gave the microphone, in order

        def look() -> None:
            for d in self.ctl("list_input_devices")["devices"]:
                if d["uid"] == "TestMic":
                    names.append(d["name"])
            for d in self.ctl("get_state")["input_devices"]:
                if d.get("uid") == "TestMic":
                    names.append(d["name"])

        # Plugged in, not described yet: a second of lists.
        deadline = time.monotonic() + 1
        while time.monotonic() < deadline:
            look()
        peer.stdin.write("describe Test Mic\n")
        peer.stdin.flush()
        self.assertEqual(peer.stdout.readline().strip(), "described")
        deadline = time.monotonic() + 20
        while names.count("Test Mic") < 4 and time.monotonic() < deadline:
            look()
        self.assertEqual(set(names), {"Test Mic"}, names)

        # Added by the name listed, it is heard, and its rate is listed by that name.
        self.ctl("add_input", json.dumps({"name": "mic", "kind": "audio", "source": "Test Mic"}))
        deadline, peak = time.monotonic() + 30, 0.0
        while time.monotonic() < deadline and not 0.2 < peak < 0.3:
            peak = {c["channel"]: c["peak"] for c in self.ctl("levels")["channels"]}.get("local\u00b7mic", 0.0)
            time.sleep(0.2)
        self.assertAlmostEqual(peak, 0.25, delta=0.05, msg=self.hub.stderr)
        rows = {r["device"]: r for r in self.ctl("list_device_rates")["devices"]}
        self.assertIn("Test Mic", rows, rows)
        self.assertNotIn("TestMic", rows, rows)

    @unittest.skipUnless(PEER, "the device peer is not built (ZELMOR_DEVICE_PEER)")
    def test_a_pick_past_a_devices_last_channel_reads_that_channel(self):
        # A two-channel microphone, its left at 0.1 and its right at 0.4.
        peer = subprocess.Popen([PEER, "PickMic", "0.1", "0.4"], env=self.server.env, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(peer.wait, 10)
        self.addCleanup(peer.stdin.close)
        self.assertEqual(peer.stdout.readline().strip(), "ready")
        peer.stdin.write("describe Pick Mic\n")
        peer.stdin.flush()
        self.assertEqual(peer.stdout.readline().strip(), "described")
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and "Pick Mic" not in [d["name"] for d in self.ctl("list_input_devices")["devices"]]:
            time.sleep(0.2)
        picks = {"first": [1], "third": [3], "fifth": [5]}
        for name, pick in picks.items():
            self.ctl("add_input", json.dumps({"name": name, "kind": "audio", "source": "Pick Mic",
                                              "device_channels": pick}))
        want = {"first": 0.1, "third": 0.4, "fifth": 0.4}
        deadline, peaks = time.monotonic() + 30, {}
        while time.monotonic() < deadline:
            levels = {c["channel"]: c["peak"] for c in self.ctl("levels")["channels"]}
            peaks = {name: levels.get(f"local\u00b7{name}", 0.0) for name in picks}
            if all(abs(peaks[n] - want[n]) < 0.05 for n in picks):
                break
            time.sleep(0.2)
        for name in picks:
            self.assertAlmostEqual(peaks[name], want[name], delta=0.05, msg=f"{name}: {peaks}\n{self.hub.stderr}")

    def capture_latency(self) -> list[str]:
        """What the hub's device captures ask of the sound server (`node.latency`)."""
        return [props.get("node.latency") for o in json.loads(self.server.tool(["pw-dump"]))
                if (props := (o.get("info") or {}).get("props") or {}).get("media.class") == "Stream/Input/Audio"]

    def test_a_device_two_channels_share_runs_at_the_smaller_buffer_either_asks(self):
        self.server.tool(["pw-cli", "create-node", "adapter",
                          '{ factory.name=support.null-audio-sink node.name=desk-mic node.description="Desk Mic" '
                          'media.class=Audio/Source/Virtual object.linger=true audio.position=[FL FR] }'])
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and "Desk Mic" not in [d["name"] for d in self.ctl("list_input_devices")["devices"]]:
            time.sleep(0.2)
        for name in ("a", "b"):
            self.ctl("add_input", json.dumps({"name": name, "kind": "audio", "source": "Desk Mic"}))
        # The later channel's wish is the smaller: the device takes it, and
        # when that channel is switched off the first one's is the wish again.
        steps = [("set_buffer_frames", {"frames": 1024, "channel": "local\u00b7a"}, 1024),
                 ("set_buffer_frames", {"frames": 512, "channel": "local\u00b7b"}, 512),
                 ("set_enabled", {"input": "local\u00b7b", "enabled": False}, 1024)]
        for method, params, frames in steps:
            with self.subTest(method=method, params=params):
                said = f'audio: "Desk Mic" runs at {frames}-frame buffers'
                before = self.hub.stderr.count(said)
                self.ctl(method, json.dumps(params))
                deadline = time.monotonic() + 30
                while time.monotonic() < deadline and (self.hub.stderr.count(said) == before or
                                                       self.capture_latency() != [f"{frames}/48000"]):
                    time.sleep(0.2)
                self.assertEqual((self.hub.stderr.count(said) > before, self.capture_latency()),
                                 (True, [f"{frames}/48000"]), self.hub.stderr[-3000:])

    def test_permissions_say_what_the_sound_server_answered_where_a_refused_capture_names_it(self):
        rows = {p["permission"]: p for p in self.ctl("permissions")["permissions"]}
        pane = "PipeWire's access rules for this program: the desktop portal's or WirePlumber's"
        self.assertEqual([(rows[k]["state"], rows[k]["pane"], rows[k]["line"]) for k in ("microphone", "system_audio_recording")],
                         [("granted", pane, "PipeWire reachable: inputs open without a prompt"),
                          ("granted", pane, "PipeWire reachable: apps are heard without a prompt")])


class NoSoundServerTest(unittest.TestCase):
    def test_without_a_sound_server_its_permissions_are_not_said_granted(self):
        home = e2e.Home()
        self.addCleanup(home.cleanup)
        _, _, console = home.write_ports_config()
        runtime = home.root / "runtime"
        runtime.mkdir(mode=0o700)
        hub = e2e.ConsoleHub.start(self, home, console, real_io="on", env={"XDG_RUNTIME_DIR": str(runtime)})
        rows = {p["permission"]: p for p in hub.ctl("permissions")["permissions"]}
        for name in ("microphone", "system_audio_recording"):
            self.assertEqual((rows[name]["state"], rows[name]["line"]),
                             ("unknown", "no sound server: start PipeWire, then reopen zelmor"), rows[name])


if __name__ == "__main__":
    e2e.main()
