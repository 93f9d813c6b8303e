"""A hub on a private PipeWire hears one program's sound on an input channel
that names it, and not the sound of another program playing beside it."""

import json
import math
import shutil
import socket
import struct
import subprocess
import time
import unittest
import wave
from pathlib import Path

import zelmor_e2e as e2e

MISSING = e2e.missing_programs(*e2e.PIPEWIRE_PROGRAMS, "pw-cat", "pw-metadata", "pw-link", "pw-record")


def write_tone(path: Path, hz: float, amplitude: float, seconds: int) -> None:
    """A stereo 16-bit tone at 48 kHz."""
    frames = bytearray()
    for i in range(48000 * seconds):
        v = int(32767 * amplitude * math.sin(2 * math.pi * hz * i / 48000))
        frames += struct.pack("<hh", v, v)
    header = b"RIFF" + struct.pack("<I", 36 + len(frames)) + b"WAVEfmt "
    header += struct.pack("<IHHIIHH", 16, 1, 2, 48000, 48000 * 4, 4, 16)
    path.write_bytes(header + b"data" + struct.pack("<I", len(frames)) + frames)


def tone_of(samples: list[int]) -> tuple[float, float, float]:
    """The frequency (from the middle spacing of upward zero crossings, at 48 kHz),
    the peak (0..1) and the share of samples that sound, of one channel."""
    ups = [i for i in range(1, len(samples)) if samples[i - 1] < 0 <= samples[i]]
    spacings = sorted(b - a for a, b in zip(ups, ups[1:]))
    hz = 48000 / spacings[len(spacings) // 2] if spacings else 0.0
    sounding = sum(1 for s in samples if abs(s) > 64) / max(len(samples), 1)
    return hz, max(abs(s) for s in samples) / 32768, sounding


@unittest.skipIf(MISSING, f"{', '.join(MISSING)} missing: run scripts/setup")
class AppTapTest(unittest.TestCase):
    def setUp(self):
        self.home = e2e.Home()
        self.addCleanup(self.home.cleanup)
        self.pw = e2e.PrivatePipeWire()
        self.addCleanup(self.pw.close)
        why = self.pw.start()
        if why:
            self.skipTest(why)

    def players(self) -> tuple[subprocess.Popen, subprocess.Popen]:
        """pw-cat playing 440 Hz at 0.5 and a copy of it named other-player playing 660 Hz at 0.25."""
        write_tone(self.home.root / "loud.wav", 440, 0.5, 60)
        write_tone(self.home.root / "soft.wav", 660, 0.25, 60)
        other = self.home.root / "other-player"
        shutil.copy(shutil.which("pw-cat"), other)
        loud = self.pw.play("pw-cat", self.home.root / "loud.wav")
        soft = self.pw.play(str(other), self.home.root / "soft.wav")
        # App taps run on the default output's clock.
        self.pw.tool(["pw-metadata", "0", "default.audio.sink", '{ "name": "zelmor-test-sink" }'])
        return loud, soft

    def hub(self, channels: str, rtp_port: int | None = None, machine: str = "") -> e2e.Running:
        """A hub whose input `local` holds `channels`, sending `main` to
        `rtp_port`, with `machine` added to its configuration."""
        config, self.osc, self.console = self.home.write_ports_config()
        config.write_text(config.read_text() + machine)
        (self.home.config_dir / "inputs").mkdir(parents=True, exist_ok=True)
        (self.home.config_dir / "inputs" / "default.toml").write_text(
            'format = 1\n[[input]]\nname = "local"\n' + channels)
        # An outputs file of its own, so that no first-run output plays
        # the program on the sink the players use.
        (self.home.config_dir / "outputs").mkdir(parents=True, exist_ok=True)
        (self.home.config_dir / "outputs" / "default.toml").write_text(
            'format = 1\n' if rtp_port is None else
            f'format = 1\n[[dest]]\nname = "listener"\nhost = "127.0.0.1"\nrtp_port = {rtp_port}\n')
        hub = e2e.Running(["run"], home=self.home, real_io="on",
                          env={"ZELMOR_LOG": "info", "XDG_RUNTIME_DIR": str(self.pw.runtime)})
        self.addCleanup(hub.__exit__)
        return hub

    def receiver(self) -> socket.socket:
        return e2e.udp_receiver(self)

    @staticmethod
    def heard(receiver: socket.socket, seconds: float) -> list[int]:
        """The left channel of what the hub sends `receiver` over `seconds` (at most 30 s of waiting)."""
        deadline = time.monotonic() + 30
        left: list[int] = []
        while time.monotonic() < deadline and len(left) < 48000 * seconds:
            data = receiver.recv(65536)
            samples = struct.unpack(f">{(len(data) - 12) // 2}h", data[12 : 12 + (len(data) - 12) // 2 * 2])
            left += samples[::2]
        return left

    def ctl(self, method: str) -> dict:
        done = e2e.run(["ctl", method, "--console", f"127.0.0.1:{self.console}"], home=self.home)
        self.assertEqual(done.status, 0, done.stderr)
        return json.loads(done.stdout)

    def ctl_with(self, method: str, params: dict) -> dict:
        done = e2e.run(["ctl", method, json.dumps(params), "--console", f"127.0.0.1:{self.console}"], home=self.home)
        self.assertEqual(done.status, 0, done.stderr)
        return json.loads(done.stdout)

    def local_channels(self) -> dict:
        local = [i for i in self.ctl("get_state")["inputs"] if i["name"] == "local"][0]
        return {c["name"]: c for c in local["channels"]}

    def test_a_named_program_is_heard_on_its_channel_and_another_is_not(self):
        loud, _ = self.players()
        receiver = self.receiver()
        hub = self.hub('[[input.channel]]\nname = "player"\nkind = "audio"\nsource = "app:pw-cat"\n'
                       'tap_mute = "unmuted"\n', receiver.getsockname()[1])
        hub.wait_stderr(f'app tap "app:pw-cat": tapping pw-cat (pid {loud.pid}) at 48000 Hz', timeout=30)

        # What the hub sends of `main` once the tap has settled: the named
        # player's level (other-player alone would be 0.25, both up to 0.75).
        hz, peak, sounding = tone_of(self.heard(receiver, 4)[-48000 * 2 :])
        self.assertAlmostEqual(peak, 0.5, delta=0.08, msg=hub.stderr)
        # The tone passes whole and at its pitch, not in bursts between gaps.
        self.assertAlmostEqual(hz, 440, delta=10, msg=hub.stderr)
        self.assertGreater(sounding, 0.8, msg=hub.stderr)
        peaks = {c["channel"]: c["peak"] for c in self.ctl("levels")["channels"]}
        self.assertAlmostEqual(peaks.get("local\u00b7player", 0), 0.5, delta=0.08, msg=peaks)

        # A console client keeps the hub's picture of its inputs up to date.
        watcher = e2e.ConsoleSocket(self.console)
        self.addCleanup(watcher.close)
        said = f"tapping pw-cat (pid {loud.pid}) at 48000 Hz"
        deadline = time.monotonic() + 15
        while self.local_channels()["player"].get("status") != said and time.monotonic() < deadline:
            time.sleep(0.3)
        self.assertEqual(self.local_channels()["player"].get("status"), said)

    def test_a_tap_of_every_app_but_one_never_hears_the_hub(self):
        # The hub plays `main` on the sink, as a program beside the players:
        # a tap that leaves out only pw-cat takes other-player, never the
        # hub, which would hear what it plays and feed it back.
        _, soft = self.players()
        receiver = self.receiver()
        hub = self.hub('[[input.channel]]\nname = "ex"\nkind = "audio"\nsource = "all-except:pw-cat"\n'
                       'tap_mute = "unmuted"\n', receiver.getsockname()[1])
        hub.wait_stderr('"ex" keeps its apps apart', timeout=30)
        self.ctl_with("add_destination", {"name": "room", "target": {"host": "", "audio_out": ""}})
        hub.wait_stderr('dest room → audio out "Test Sink"', timeout=30)
        deadline = time.monotonic() + 30
        while "other-player" not in self.local_channels() and time.monotonic() < deadline:
            time.sleep(0.3)
        # Three stretches of what main sends, over seconds of the hub
        # playing into the sink: other-player's 660 Hz at 0.25 each time.
        for stretch in range(3):
            hz, peak, sounding = tone_of(self.heard(receiver, 2)[-48000:])
            self.assertAlmostEqual(peak, 0.25, delta=0.05, msg=(stretch, hub.stderr))
            self.assertAlmostEqual(hz, 660, delta=15, msg=(stretch, hub.stderr))
            self.assertGreater(sounding, 0.8, msg=(stretch, hub.stderr))
        channels = self.local_channels()
        self.assertEqual({c.get("app", {}).get("pid") for c in channels.values() if c.get("app")}, {soft.pid},
                         channels)

    def tap_latency(self) -> str | None:
        """The buffer the hub's tap asks of the sound server (`node.latency`)."""
        for o in json.loads(self.pw.tool(["pw-dump"])):
            props = (o.get("info") or {}).get("props") or {}
            if o.get("type", "").endswith("Node") and props.get("node.name") == "ovanti-zelmor tap":
                return props.get("node.latency")
        return None

    def test_a_tapped_app_plays_whole_at_every_buffer_size(self):
        # Started at the largest size the hub takes, then set to others as
        # it runs: each reaches the tap, which goes on hearing the app.
        self.players()
        receiver = self.receiver()
        hub = self.hub('[[input.channel]]\nname = "player"\nkind = "audio"\nsource = "app:other-player"\n'
                       'tap_mute = "unmuted"\n', receiver.getsockname()[1], "\n[audio]\nbuffer_frames = 1024\n")
        hub.wait_stderr("tapping other-player", timeout=30)
        # The hub plays to the room too, on the sink the app plays on: the
        # sink's cycle paces the mix, as on a stage.
        self.ctl_with("add_destination", {"name": "room", "target": {"host": "", "audio_out": ""}})
        hub.wait_stderr('dest room → audio out "Test Sink"', timeout=30)
        for frames in (1024, 960, 256, 1024):
            with self.subTest(frames=frames):
                self.ctl_with("set_buffer_frames", {"frames": frames})
                deadline = time.monotonic() + 30
                while self.tap_latency() != f"{frames}/48000" and time.monotonic() < deadline:
                    time.sleep(0.3)
                self.assertEqual(self.tap_latency(), f"{frames}/48000")
                # Three stretches of what main sends: other-player's 660 Hz
                # at 0.25, whole, each time.
                for stretch in range(3):
                    hz, peak, sounding = tone_of(self.heard(receiver, 2)[-48000:])
                    self.assertAlmostEqual(peak, 0.25, delta=0.05, msg=(frames, stretch, hub.stderr))
                    self.assertAlmostEqual(hz, 660, delta=15, msg=(frames, stretch))
                    self.assertGreater(sounding, 0.98, msg=(frames, stretch))

    def test_the_probes_meter_each_program_apart(self):
        self.players()
        hub = self.hub("")
        hub.wait_stderr("generator audio started", timeout=30)
        wanted = ["app:pw-cat", "app:other-player"]
        self.ctl_with("probe_start", {"kind": "app", "sources": wanted})
        deadline = time.monotonic() + 30
        while True:
            peaks = {p["source"]: p["peak"] for p in self.ctl("probe_levels")["probes"]}
            if (peaks.get("app:pw-cat", 0) > 0.4 and peaks.get("app:other-player", 0) > 0.2) \
                    or time.monotonic() > deadline:
                break
            time.sleep(0.3)
        self.assertAlmostEqual(peaks.get("app:pw-cat", 0), 0.5, delta=0.08, msg=(peaks, hub.stderr))
        self.assertAlmostEqual(peaks.get("app:other-player", 0), 0.25, delta=0.05, msg=(peaks, hub.stderr))
        self.ctl("probe_stop")

    def test_a_tap_of_two_programs_gives_each_its_own_channel_and_follows_a_restart(self):
        loud, soft = self.players()
        hub = self.hub('[[input.channel]]\nname = "desk"\nkind = "audio"\n'
                       'source = "app:pw-cat,other-player"\ntap_mute = "unmuted"\n')
        hub.wait_stderr('"desk" keeps its apps apart', timeout=30)

        def channels_when(accept, timeout: float = 20) -> dict:
            deadline = time.monotonic() + timeout
            while True:
                channels = self.local_channels()
                if accept(channels) or time.monotonic() > deadline:
                    return channels
                time.sleep(0.3)

        def levels_when(accept, timeout: float = 20) -> dict:
            deadline = time.monotonic() + timeout
            while True:
                peaks = {c["channel"]: c["peak"] for c in self.ctl("levels")["channels"]}
                if accept(peaks) or time.monotonic() > deadline:
                    return peaks
                time.sleep(0.3)

        both = lambda c: "pw-cat" in c and "other-player" in c
        channels = channels_when(both)
        self.assertTrue(both(channels), (channels, hub.stderr))
        self.assertEqual(channels["pw-cat"]["app"], {"of": "desk", "pid": loud.pid})
        self.assertEqual(channels["other-player"]["app"]["pid"], soft.pid)
        peaks = levels_when(lambda p: p.get("local\u00b7pw-cat", 0) > 0.4 and p.get("local\u00b7other-player", 0) > 0.2)
        self.assertAlmostEqual(peaks.get("local\u00b7pw-cat", 0), 0.5, delta=0.08, msg=peaks)
        self.assertAlmostEqual(peaks.get("local\u00b7other-player", 0), 0.25, delta=0.05, msg=peaks)

        # pw-cat quits and starts again as a new process: the same channel hears it.
        loud.terminate()
        loud.wait()
        gone = channels_when(lambda c: c.get("pw-cat", {}).get("app", {}).get("gone"))
        self.assertTrue(gone["pw-cat"]["app"]["gone"], gone)
        again = self.pw.play("pw-cat", self.home.root / "loud.wav")
        back = channels_when(lambda c: c.get("pw-cat", {}).get("app", {}).get("pid") == again.pid)
        self.assertEqual(back["pw-cat"]["app"], {"of": "desk", "pid": again.pid}, back)
        peaks = levels_when(lambda p: p.get("local\u00b7pw-cat", 0) > 0.4)
        self.assertAlmostEqual(peaks.get("local\u00b7pw-cat", 0), 0.5, delta=0.08, msg=peaks)

    def test_an_app_channel_is_as_late_as_its_tap_plus_its_own_offset(self):
        self.players()
        hub = self.hub('[[input.channel]]\nname = "osc"\nkind = "osc"\n'
                       '[[input.channel]]\nname = "music"\nkind = "audio"\nsource = "all-except:this"\n'
                       'offset_ms = 30\n')
        hub.wait_stderr('"music" keeps its apps apart', timeout=30)
        hub.wait_stdout(e2e.BANNER)
        deadline = time.monotonic() + 20
        while not {"pw-cat", "other-player"} <= self.local_channels().keys() and time.monotonic() < deadline:
            time.sleep(0.2)
        inputs = self.home.config_dir / "inputs" / "default.toml"
        device = e2e.OscPeer()
        self.addCleanup(device.close)
        device.send(self.osc, "/zelmor/hub/hello", "lights", device.port, "/a/")
        self.assertIsNotNone(device.recv_until(lambda m: m.address == "/zelmor/hub/welcome"), hub.stderr)
        sender = e2e.OscPeer()
        self.addCleanup(sender.close)

        # Each app shows its tap's 30 ms until it is given its own; the file
        # keeps what it adds to the tap's.
        for asked, shown, kept in ((None, 30, None), (100, 100, "offset_ms = 70\n")):
            if asked is not None:
                self.ctl_with("set_input_offset", {"input": "pw-cat", "ms": asked})
            state = self.ctl("get_state")
            offsets = {c["name"]: c.get("offset_ms", 0) for c in self.local_channels().values()}
            self.assertEqual((offsets["music"], offsets["pw-cat"], offsets["other-player"]), (30, shown, 30))
            self.assertEqual(state["alignment_ms"], shown)
            if kept:
                self.assertIn(kept, e2e.wait_text(inputs, lambda t: kept in t))
            # A signal reaches the aligned device no sooner than the state says.
            sent_at = time.monotonic()
            sender.send(self.osc, "/a/x", 1)
            self.assertIsNotNone(device.recv_until(lambda m: m.address == "/a/x", timeout=5), hub.stderr)
            self.assertGreaterEqual(time.monotonic() - sent_at, (shown - 5) / 1000, asked)


    def links_of(self, port: str) -> list[str]:
        """The ports `pw-link -l` shows linked to `port`."""
        linked, current = [], None
        for line in self.pw.tool(["pw-link", "-l"]).splitlines():
            if not line.startswith(" "):
                current = line.strip()
            elif current == port:
                linked.append(line.strip()[4:])
        return linked

    def sink_peak(self) -> float:
        """The loudest sample the test sink plays over a second, full scale 1."""
        out = self.home.root / f"sink-{time.monotonic_ns()}.wav"
        rec = subprocess.Popen(
            ["pw-record", "-P", "{ stream.capture.sink = true }", "--target", "zelmor-test-sink",
             "--rate", "48000", "--channels", "2", "--format", "s16", str(out)],
            env=self.pw.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        time.sleep(1.5)
        rec.terminate()
        rec.wait(10)
        with wave.open(str(out), "rb") as w:
            raw = w.readframes(w.getnframes())
        samples = struct.unpack(f"<{len(raw) // 2}h", raw)[48000:]
        return max((abs(v) for v in samples), default=0) / 32768

    def test_an_output_opened_beside_a_tap_of_everything_plays_on_its_device_not_into_the_tap(self):
        # The window's first start taps every program and then adds the
        # default output: the hub's own stream, new to the tap, is left out
        # from its first moment, not only once the tap's list names it.
        clip = self.home.root / "tone.wav"
        write_tone(clip, 440, 0.5, 4)
        hub = self.hub('[[input.channel]]\nname = "music"\nkind = "audio"\nsource = "all-except:this"\n'
                       f'[[input.channel]]\nname = "tone"\nkind = "audio"\nsource = "clip:{clip}"\n')
        hub.wait_stderr('app tap "all-except:this', timeout=30)
        self.pw.tool(["pw-metadata", "0", "default.audio.sink", '{ "name": "zelmor-test-sink" }'])
        self.ctl_with("add_destination", {"name": "room", "target": {"host": "", "audio_out": ""}})
        hub.wait_stderr('dest room → audio out "Test Sink"', timeout=30)
        deadline = time.monotonic() + 14
        while time.monotonic() < deadline:
            linked = self.links_of("ovanti-zelmor:output_FL")
            self.assertFalse([p for p in linked if p.startswith("ovanti-zelmor tap:")], linked)
            time.sleep(0.5)
        self.assertGreater(self.sink_peak(), 0.4, hub.stderr)
        for refused in ("the device is gone", "stopped playing"):
            self.assertNotIn(refused, hub.stderr)

    def test_a_tap_put_in_a_pinned_main_plays_there_each_app_it_splits_into(self):
        # As the window's first start leaves it: a tap of everything, muting
        # each program on its device, is the one channel `main` was pinned to.
        self.players()
        routing = self.home.music / "ovanti.audio" / "zelmor" / "routing" / "default"
        routing.mkdir(parents=True, exist_ok=True)
        (routing / "routing.toml").write_text('format = 1\n[[mix]]\nname = "main"\nin = ["local\u00b7music"]\n')
        hub = self.hub('[[input.channel]]\nname = "music"\nkind = "audio"\nsource = "all-except:this"\n'
                       'tap_mute = "muted"\n')
        hub.wait_stderr('"music" keeps its apps apart', timeout=30)
        self.ctl_with("add_destination", {"name": "room", "target": {"host": "", "audio_out": ""}})
        main_when = self.main_when

        # Both programs (0.5 and 0.25) sound in `main` and on the sink, not
        # only on their channels.
        peaks = main_when(lambda p: p > 0.6)
        self.assertGreater(peaks["main"], 0.6, (peaks, hub.stderr))
        self.assertGreater(self.sink_peak(), 0.6, hub.stderr)
        main = [m for m in self.ctl("get_state")["mixes"] if m["name"] == "main"][0]
        self.assertEqual({g["channel"] for g in main["gains"]},
                         {"local\u00b7music", "local\u00b7pw-cat", "local\u00b7other-player"}, main)

        # One program comes out of `main` with its tap, not on its own.
        done = e2e.run(["ctl", "remove_from_mix", json.dumps({"mix": "main", "input": "pw-cat"}),
                        "--console", f"127.0.0.1:{self.console}"], home=self.home)
        self.assertEqual(done.status, 1, done.stdout)
        self.assertIn("local\u00b7pw-cat is one app of music, which is in main: it plays there with music "
                      "(mute it in main, or take music out of main)", done.stderr)
        self.ctl_with("set_mix_mute", {"mix": "main", "input": "pw-cat", "mute": True})
        peaks = main_when(lambda p: p < 0.3)
        self.assertAlmostEqual(peaks["main"], 0.25, delta=0.05, msg=peaks)
        self.ctl_with("remove_from_mix", {"mix": "main", "input": "music"})
        peaks = main_when(lambda p: p < 0.01)
        self.assertLess(peaks["main"], 0.01, peaks)

    def main_when(self, accept, timeout: float = 30) -> dict:
        """The peaks of `main` and of each channel once `accept` takes main's,
        or as they are when `timeout` runs out."""
        deadline = time.monotonic() + timeout
        while True:
            levels = self.ctl("levels")
            main = [m for m in levels["mixes"] if m["mix"] == "main"][0]
            if accept(main["peak"]) or time.monotonic() > deadline:
                return {"main": main["peak"], **{c["channel"]: c["peak"] for c in levels["channels"]}}
            time.sleep(0.3)

    def test_a_tap_taken_out_of_a_main_that_held_everything_takes_its_apps_with_it(self):
        # No routing names main's channels: it holds everything until the
        # first edit of it keeps what it holds then.
        self.players()
        hub = self.hub('[[input.channel]]\nname = "music"\nkind = "audio"\nsource = "all-except:this"\n'
                       'tap_mute = "muted"\n')
        hub.wait_stderr('"music" keeps its apps apart', timeout=30)
        self.ctl_with("add_destination", {"name": "room", "target": {"host": "", "audio_out": ""}})
        peaks = self.main_when(lambda p: p > 0.6)
        self.assertGreater(peaks["main"], 0.6, (peaks, hub.stderr))
        self.ctl_with("remove_from_mix", {"mix": "main", "input": "music"})
        peaks = self.main_when(lambda p: p < 0.01)
        self.assertLess(peaks["main"], 0.01, peaks)
        main = [m for m in self.ctl("get_state")["mixes"] if m["name"] == "main"][0]
        self.assertEqual(main["gains"], [], main)
        # Back in, it brings them again, and they go out with it alone.
        self.ctl_with("add_to_mix", {"mix": "main", "input": "music"})
        self.assertGreater(self.main_when(lambda p: p > 0.6)["main"], 0.6)
        self.ctl("undo")
        self.assertLess(self.main_when(lambda p: p < 0.01)["main"], 0.01)

    def test_a_muted_tap_takes_the_program_off_its_device_while_it_hears_it(self):
        self.players()
        self.assertGreater(self.sink_peak(), 0.4, "the players are not heard on the sink before the tap")
        hub = self.hub('[[input.channel]]\nname = "player"\nkind = "audio"\nsource = "app:pw-cat"\n'
                       'tap_mute = "muted"\n')
        hub.wait_stderr("tapping pw-cat", timeout=30)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            peaks = {c["channel"]: c["peak"] for c in self.ctl("levels")["channels"]}
            heard = self.sink_peak()
            # other-player (0.25) still plays on the sink; pw-cat (0.5) no longer does.
            if abs(peaks.get("local\u00b7player", 0) - 0.5) < 0.08 and heard < 0.3:
                break
        self.assertAlmostEqual(peaks.get("local\u00b7player", 0), 0.5, delta=0.08, msg=(peaks, hub.stderr))
        self.assertLess(heard, 0.3, f"pw-cat still plays on the sink\n--- hub\n{hub.stderr}")
        # The tap gone, the program plays on its device again.
        hub.__exit__(None, None, None)
        deadline = time.monotonic() + 30
        while (heard := self.sink_peak()) < 0.4 and time.monotonic() < deadline:
            pass
        self.assertGreater(heard, 0.4, "pw-cat did not come back to the sink")


if __name__ == "__main__":
    e2e.main()
