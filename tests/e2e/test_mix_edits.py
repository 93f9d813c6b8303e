"""Live edits of the audio mixes through `ctl`: a mix of one's own made, a clip
put in it and sent alone on an RTP stream, muted there, and every edit undone
with the files back byte for byte, while an outside receiver listens."""

import math
import socket
import struct
import time
import unittest
from pathlib import Path

import zelmor_e2e as e2e
from test_audio_send import Rtp

LOOP = "local\u00b7loop"
ZAM_COMP = Path("/usr/lib/clap/ZamComp.clap")
# A look with one setting to drive.
PUMP = (
    '/*{"INPUTS": [{"NAME": "gain", "TYPE": "float", "DEFAULT": 0.0, "MIN": 0.0, "MAX": 1.0}]}*/\n'
    "void main() { gl_FragColor = vec4(gain, gain, gain, 1.0); }\n"
)


def write_tone(path, hz: float, amplitude: float, seconds: float, rate: int = 48000) -> None:
    """A stereo 16-bit WAV of one sine."""
    frames = bytearray()
    for n in range(int(seconds * rate)):
        v = int(round(amplitude * 32767 * math.sin(2 * math.pi * hz * n / rate)))
        frames += struct.pack("<hh", v, v)
    e2e.write_wav(path, bytes(frames), rate)


def tone_clip_input(home: e2e.Home, hz: float, amplitude: float) -> Path:
    """Two seconds of one sine in the home, this machine's only input as the
    looping clip channel `local·tone` (one bar at 120 BPM)."""
    clip = home.root / "tone.wav"
    write_tone(clip, hz, amplitude, 2.0)
    (home.config_dir / "inputs").mkdir(parents=True, exist_ok=True)
    (home.config_dir / "inputs" / "default.toml").write_text(
        'format = 1\n[[input]]\nname = "local"\n[[input.channel]]\n'
        f'name = "tone"\nkind = "audio"\nsource = "clip:{clip}"\nbpm = 120.0\nbars = 1\n')
    return clip


class MixEditsTest(unittest.TestCase):
    def setUp(self):
        self.home = e2e.Home()
        self.addCleanup(self.home.cleanup)

    def files(self) -> dict:
        config = self.home.config_dir
        paths = [config / "zelmor.toml", config / "inputs" / "default.toml", config / "outputs" / "default.toml",
                 self.routing]
        return {str(p): p.read_bytes() if p.exists() else None for p in paths}

    def listen_until(self, sock, accept, what: str, hub, packets: int = 20, timeout: float = 30) -> None:
        """Reads the stream until `packets` packets in a row have a peak `accept` takes."""
        deadline, run = time.monotonic() + timeout, 0
        while run < packets and time.monotonic() < deadline:
            packet = Rtp(sock.recv(65536))
            peak = max(abs(s) for s in packet.samples) / 32768
            run = run + 1 if accept(peak) else 0
        self.assertEqual(run, packets, f"the stream never carried {what}\n--- hub\n{hub.stderr}")

    def receiver(self) -> socket.socket:
        """An outside RTP receiver on a port of its own."""
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 21)
        sock.bind(("127.0.0.1", 0))
        sock.settimeout(5)
        self.addCleanup(sock.close)
        return sock

    def stream_playing(self, routing: str) -> socket.socket:
        """The receiver of the machine's one destination `stream`, with the routing's rows `routing`."""
        sock = self.receiver()
        (self.home.config_dir / "outputs").mkdir(parents=True)
        (self.home.config_dir / "outputs" / "default.toml").write_text(
            f'format = 1\n[[dest]]\nname = "stream"\nhost = "127.0.0.1"\nrtp_port = {sock.getsockname()[1]}\n')
        folder = self.home.music / "ovanti.audio" / "zelmor" / "routing" / "default"
        folder.mkdir(parents=True)
        (folder / "routing.toml").write_text("format = 1\n" + routing)
        return sock

    def quiet_for(self, sock, seconds: float, what: str, hub, timeout: float = 10) -> None:
        """Waits until the stream carries no sound for `seconds`: no packet, or only silent ones."""
        deadline = time.monotonic() + timeout
        last_loud = time.monotonic()
        sock.settimeout(0.05)
        try:
            while time.monotonic() - last_loud < seconds and time.monotonic() < deadline:
                try:
                    packet = Rtp(sock.recv(65536))
                except TimeoutError:
                    continue
                if max(abs(s) for s in packet.samples) / 32768 >= 0.001:
                    last_loud = time.monotonic()
        finally:
            sock.settimeout(5)
        self.assertGreaterEqual(time.monotonic() - last_loud, seconds,
                                f"the stream still sounded {what}\n--- hub\n{hub.stderr}")

    def test_a_clip_in_a_mix_of_ones_own_is_heard_on_its_stream_muted_and_all_undone(self):
        _, _, console = self.home.write_ports_config()
        config = self.home.config_dir
        clip = self.home.root / "loop.wav"
        write_tone(clip, 1000.0, 0.5, 2.0)
        (config / "inputs").mkdir(parents=True)
        (config / "inputs" / "default.toml").write_text(
            "format = 1\n\n# the loop, by hand\n[[input]]\nname = \"local\"\n[[input.channel]]\n"
            f"name = \"loop\"\nkind = \"audio\"\nsource = \"clip:{clip}\"\nbpm = 120.0\nbars = 1\n")
        receiver = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        receiver.bind(("127.0.0.1", 0))
        receiver.settimeout(5)
        self.addCleanup(receiver.close)
        (config / "outputs").mkdir(parents=True)
        (config / "outputs" / "default.toml").write_text(
            "format = 1\n\n# the stream to the booth\n[[dest]]\nname = \"stream\"\nhost = \"127.0.0.1\"\n"
            f"rtp_port = {receiver.getsockname()[1]}\n")
        folder = self.home.music / "ovanti.audio" / "zelmor" / "routing" / "default"
        folder.mkdir(parents=True)
        self.routing = folder / "routing.toml"
        self.routing.write_text("format = 1\n\n# tonight's routing\n")

        hub = e2e.ConsoleHub.start(self, self.home, console)
        # The clip plays on the hub's beat.
        hub.call("link_set_playing", {"playing": True})
        loud = lambda peak: peak > 0.3  # noqa: E731
        quiet = lambda peak: peak < 0.001  # noqa: E731
        # A fresh hub hears every channel of its own in `main`, the program this stream carries.
        self.listen_until(receiver, loud, "the clip in main", hub)
        before = self.files()

        hub.ctl("remove_from_mix", {"mix": "main", "input": LOOP})
        self.listen_until(receiver, quiet, "main without the clip", hub)
        hub.ctl("add_mix", {"name": "band", "kind": "audio"})
        hub.ctl("add_to_mix", {"mix": "band", "input": LOOP})
        hub.ctl("set_output_mixes", {"output": "stream", "mixes": [{"mix": "band"}]})
        self.listen_until(receiver, loud, "the clip on the band's stream", hub)
        own = Rtp(receiver.recv(65536)).ssrc
        state = hub.ctl("get_state")
        band = [m for m in state["mixes"] if m["name"] == "band"]
        self.assertEqual([g["channel"] for g in band[0]["gains"]], [LOOP], band)
        # A gain edit reaches the stream: the clip at a quarter, well under unity.
        hub.ctl("set_mix_gain", {"mix": "band", "input": LOOP, "gain": 0.25})
        self.listen_until(receiver, lambda peak: 0.04 < peak < 0.2, "the clip at a quarter", hub)

        hub.ctl("set_mix_mute", {"mix": "band", "input": LOOP, "mute": True})
        self.listen_until(receiver, quiet, "the band with the clip muted", hub)
        # Still the band's own stream, silent.
        self.assertEqual(Rtp(receiver.recv(65536)).ssrc, own)

        # Each edit is one entry: six undos put every file back as it was.
        for _ in range(6):
            hub.ctl("undo", {})
        deadline = time.monotonic() + 15
        while self.files() != before and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertEqual(self.files(), before)
        self.listen_until(receiver, loud, "the clip in main again", hub)
        self.assertTrue(hub.alive())

    def test_renaming_the_mix_a_stream_plays_keeps_its_sound_as_it_was(self):
        _, _, console = self.home.write_ports_config()
        tone_clip_input(self.home, 1000.0, 0.5)
        receiver = self.stream_playing(
            '[[mix]]\nname = "band"\nin = ["local\u00b7tone"]\n[[dest]]\nname = "stream"\nmix = "band"\n')
        hub = e2e.ConsoleHub.start(self, self.home, console)
        hub.call("link_set_playing", {"playing": True})
        self.listen_until(receiver, lambda peak: peak > 0.45, "the band's tone", hub)

        def peaks_through_the_edit() -> list[float]:
            """Every packet's peak from the edit on (those queued while it ran) to a second of sound after it."""
            packets = []
            receiver.setblocking(False)
            try:
                while True:
                    packets.append(Rtp(receiver.recv(65536)))
            except BlockingIOError:
                pass
            receiver.settimeout(5)
            start = None
            while True:
                packets.append(Rtp(receiver.recv(65536)))
                start = packets[-1].timestamp if start is None else start
                if (packets[-1].timestamp - start) % 2**32 >= 48000:
                    return [max(abs(s) for s in p.samples) / 32768 for p in packets]

        # A tone at 0.5 (0.4999 as 16 bits): a crossfade of the mix with itself would swell it by 3 dB.
        edits = [("rename_mix", {"kind": "audio", "name": "band", "to": "crew"}),
                 ("rename_mix", {"kind": "audio", "name": "crew", "to": "band"}),
                 ("rename_mix", {"kind": "audio", "name": "band", "to": "crew"}),
                 ("undo", {}), ("redo", {}), ("undo", {}), ("undo", {})]
        for method, params in edits:
            hub.ctl(method, params)
            peaks = peaks_through_the_edit()
            shown = f"{method} {params}: {[round(p, 3) for p in peaks]}"
            self.assertLessEqual(max(peaks), 0.5 * 1.05, f"louder for a moment after {shown}")
            self.assertGreaterEqual(min(peaks), 0.45, f"quieter for a moment after {shown}")
        # The last undo takes back the rename to `band`: the stream plays `crew`.
        state = hub.ctl("get_state")
        self.assertIn("crew", [m["name"] for m in state["mixes"]])
        self.assertNotIn("band", [m["name"] for m in state["mixes"]])
        self.assertTrue(hub.alive())

    def test_a_mix_the_stream_stops_playing_leaves_the_monitor_and_its_meter_falls(self):
        _, _, console = self.home.write_ports_config()
        tone_clip_input(self.home, 440.0, 0.5)
        receiver = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        receiver.bind(("127.0.0.1", 0))
        self.addCleanup(receiver.close)
        (self.home.config_dir / "outputs").mkdir(parents=True)
        (self.home.config_dir / "outputs" / "default.toml").write_text(
            f'format = 1\n[[dest]]\nname = "stream"\nhost = "127.0.0.1"\nrtp_port = {receiver.getsockname()[1]}\n')
        hub = e2e.ConsoleHub.start(self, self.home, console)
        hub.call("link_set_playing", {"playing": True})
        hub.ctl("add_mix", {"name": "band", "kind": "audio"})
        hub.ctl("add_to_mix", {"mix": "band", "input": "local\u00b7tone"})

        def band(answer: dict) -> dict | None:
            return next((m for m in answer.get("mixes", []) if m["mix"] == "band"), None)

        # Nothing plays `band` yet: the monitor has never summed it, so it has no level to show.
        time.sleep(1.0)
        self.assertIsNone(band(hub.ctl("levels")))
        hub.ctl("set_output_mixes", {"output": "stream", "mixes": [{"mix": "band"}]})
        heard = hub.answer_until("levels", lambda a: band(a) and band(a)["peak"] > 0.4)
        self.assertGreater((band(heard) or {}).get("peak", 0), 0.4, heard)
        hub.ctl("set_output_mixes", {"output": "stream", "mixes": [{"mix": "main"}]})
        # Summed no more, `band` keeps its place in `levels` while its meter falls as any meter
        # does: with no new reading, the peak by e^(-dt/150 ms) and the RMS by e^(-dt/100 ms).
        first = hub.answer_until("levels", lambda a: band(a) and band(a)["peak"] < 0.01, timeout=10)
        self.assertLess((band(first) or {}).get("peak", 1), 0.01, first)
        later = hub.ctl("levels")
        dt = later["ts"] - first["ts"]
        self.assertGreater(dt, 0)
        self.assertAlmostEqual(band(later)["peak"] / band(first)["peak"], math.exp(-dt / 150000), delta=1e-3)
        self.assertAlmostEqual(band(later)["rms"] / band(first)["rms"], math.exp(-dt / 100000), delta=1e-3)
        # The program plays on.
        main = next(m for m in later["mixes"] if m["mix"] == "main")
        self.assertGreater(main["peak"], 0.4, later)
        self.assertTrue(hub.alive())

    def test_removing_a_missing_channel_takes_it_out_of_every_mix_and_the_file(self):
        _, _, console = self.home.write_ports_config()
        config = self.home.config_dir
        (config / "inputs").mkdir(parents=True)
        (config / "inputs" / "default.toml").write_text(
            'format = 1\n[[input]]\nname = "local"\n[[input.channel]]\nname = "gtr"\nsource = "rtp:5006"\n')
        folder = self.home.music / "ovanti.audio" / "zelmor" / "routing" / "default"
        folder.mkdir(parents=True)
        self.routing = folder / "routing.toml"
        # A channel of another machine, named by the mixes and the channel tables.
        self.routing.write_text(
            "format = 1\n\n# tonight's routing\n"
            '[[mix]]\nname = "main"\ngains = { "local\u00b7ghost" = 0.5, "local\u00b7gtr" = 0.8 }\n\n'
            '[[mix]]\nname = "band"\ngains = { "local\u00b7ghost" = 0.7, "local\u00b7gtr" = 1.0 }\n'
            'mute = ["local\u00b7ghost"]\n\n'
            '[[input]]\nname = "local"\n[[input.channel]]\nname = "ghost"\nmute = true\n')
        hub = e2e.ConsoleHub.start(self, self.home, console)
        ids = lambda state: [c["id"] for i in state["inputs"] for c in i["channels"]]  # noqa: E731
        ghost = "local\u00b7ghost"
        self.assertIn(ghost, ids(hub.ctl("get_state")))
        before = self.files()

        hub.ctl("remove_input", {"input": "ghost"})
        state = hub.ctl("get_state")
        self.assertNotIn(ghost, ids(state))
        self.assertEqual([m for m in state["layers"]["routing"].get("missing", {})], [])
        deadline = time.monotonic() + 15
        while ghost in self.routing.read_text() and time.monotonic() < deadline:
            time.sleep(0.2)
        text = self.routing.read_text()
        self.assertNotIn(ghost, text)
        # What the routing says of the others stays, comments and all.
        self.assertIn("# tonight's routing", text)
        self.assertIn('"local\u00b7gtr" = 0.8', text)
        self.assertIn('name = "band"', text)

        hub.ctl("undo", {})
        self.assertIn(ghost, ids(hub.ctl("get_state")))
        deadline = time.monotonic() + 15
        while self.files() != before and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertEqual(self.files(), before)
        self.assertTrue(hub.alive())

    def test_a_save_keeps_the_replay_channels_a_mix_names_until_the_channel_is_removed(self):
        _, _, console = self.home.write_ports_config()
        folder = self.home.music / "ovanti.audio" / "zelmor" / "routing" / "default"
        folder.mkdir(parents=True)
        self.routing = folder / "routing.toml"
        # Two channels this machine lacks, one of them a replay's, in a mix
        # of the user's own.
        replayed, studio = "replay\u00b7audio", "studio\u00b7mic"
        text = ("format = 1\n\n# the band\n[[mix]]\nname = \"band\"\n"
                f'in = ["{studio}", "{replayed}"]\ngains = {{ "{replayed}" = 0.5, "{studio}" = 0.25 }}\n'
                f'mute = ["{replayed}"]\n')
        self.routing.write_text(text)
        hub = e2e.ConsoleHub.start(self, self.home, console)
        missing = lambda s: sorted(m["name"] for m in s["layers"]["routing"].get("missing", []))  # noqa: E731
        self.assertEqual(missing(hub.ctl("get_state")), [replayed, studio])
        # An edit elsewhere in the routing: its save writes that edit alone.
        hub.ctl("add_mix", {"name": "later", "kind": "audio"})
        written = e2e.wait_text(self.routing, lambda t: t != text)
        self.assertEqual(written, text + '\n[[mix]]\nname = "later"\n')
        self.assertEqual(missing(hub.ctl("get_state")), [replayed, studio])
        # Removed, the replay's channel leaves the mix and the file.
        hub.ctl("remove_input", {"input": replayed})
        written = e2e.wait_text(self.routing, lambda t: "replay" not in t)
        self.assertEqual(written, f'format = 1\n\n# the band\n[[mix]]\nname = "band"\nin = ["{studio}"]\n'
                                  f'gains = {{ "{studio}" = 0.25 }}\n\n[[mix]]\nname = "later"\n')
        self.assertEqual(missing(hub.ctl("get_state")), [studio])

    def test_a_muted_channel_removed_leaves_no_row_in_the_routing_or_after_a_restart(self):
        _, _, console = self.home.write_ports_config()
        folder = self.home.music / "ovanti.audio" / "zelmor" / "routing" / "default"
        folder.mkdir(parents=True)
        self.routing = folder / "routing.toml"
        self.routing.write_text("format = 1\n\n# tonight's routing\n")
        hub = e2e.ConsoleHub.start(self, self.home, console)
        hub.ctl("add_input", {"name": "gtr", "kind": "audio", "source": "rtp:5006"})
        hub.ctl("update_input", {"input": "gtr", "mute": True})
        # The mute is the routing's: its autosave writes the channel's table.
        self.assertIn('name = "gtr"', e2e.wait_text(self.routing, lambda text: 'name = "gtr"' in text))

        hub.ctl("remove_input", {"input": "gtr"})
        gtr = "local\u00b7gtr"
        ids = lambda state: [c["id"] for i in state["inputs"] for c in i["channels"]]  # noqa: E731
        state = hub.ctl("get_state")
        self.assertNotIn(gtr, ids(state))
        self.assertEqual(list(state["layers"]["routing"].get("missing", [])), [], state["layers"]["routing"])
        text = e2e.wait_text(self.routing, lambda text: "gtr" not in text)
        self.assertNotIn("gtr", text)
        self.assertIn("# tonight's routing", text)
        # One step: one undo brings it back muted, one redo takes it again.
        hub.ctl("undo", {})
        back = [c for i in hub.ctl("get_state")["inputs"] for c in i["channels"] if c["id"] == gtr]
        self.assertEqual([c.get("mute") for c in back], [True], back)
        hub.ctl("redo", {})
        e2e.wait_text(self.routing, lambda text: "gtr" not in text)

        self.assertEqual(hub.stop().status, 130, hub.stderr)
        again = e2e.ConsoleHub.start(self, self.home, console)
        state = again.ctl("get_state")
        self.assertNotIn(gtr, ids(state))
        self.assertEqual(list(state["layers"]["routing"].get("missing", [])), [], state["layers"]["routing"])

    @unittest.skipUnless(ZAM_COMP.exists(), "zam-plugins gives the plug-in (scripts/setup)")
    def test_a_mix_removed_takes_its_plugin_and_its_level_drive_from_the_files_and_a_restart(self):
        _, _, console = self.home.write_ports_config()
        tone_clip_input(self.home, 440.0, 0.5)
        folder = self.home.music / "ovanti.audio" / "zelmor" / "routing" / "default"
        folder.mkdir(parents=True)
        self.routing = folder / "routing.toml"
        self.routing.write_text("format = 1\n")
        (self.home.work / "pump.frag").write_text(PUMP)
        hub = e2e.ConsoleHub.start(self, self.home, console)
        hub.ctl("add_mix", {"name": "band", "kind": "audio"})
        hub.ctl("add_to_mix", {"mix": "band", "input": "local\u00b7tone"})
        hub.ctl("plugin_load", {"mix": "band", "path": str(ZAM_COMP), "slot": "squeeze"})
        hub.ctl("add_mix", {"name": "wall", "kind": "video"})
        hub.ctl("set_video_mix_audio", {"mix": "wall", "audio": "band"})
        hub.ctl("add_shader", {"mix": "wall", "file": str(self.home.work / "pump.frag"), "slot": "pump"})
        hub.ctl("set_shader_param_source",
                {"mix": "wall", "slot": "pump", "param": "gain", "source": {"level": "band"}})
        loaded = hub.state_until(lambda s: [(p["name"], p["status"]) for p in s.get("plugins", [])]
                                 == [("squeeze", "ready")])
        self.assertEqual([p.get("mix") for p in loaded["plugins"]], ["band"], loaded["plugins"])
        e2e.wait_text(self.routing, lambda text: 'name = "squeeze"' in text)
        vibes = lambda: [p for p in self.home.root.rglob("*.toml") if "pump" in p.read_text()]  # noqa: E731
        deadline = time.monotonic() + 15
        while not any('"band"' in p.read_text() for p in vibes()) and time.monotonic() < deadline:
            time.sleep(0.2)
        [vibe] = vibes()
        self.assertIn('"band"', vibe.read_text())

        def band_left(state) -> list:
            """Whatever of the state still names the mix band."""
            left = [m["name"] for m in state["mixes"] if m["name"] == "band"]
            left += [p["name"] for p in state.get("plugins", []) if p.get("mix") == "band"]
            left += [v["name"] for v in state["video_mixes"] if v.get("audio") == "band"]
            left += [f"{look['name']}.{p['name']}" for v in state["video_mixes"] for look in v.get("shaders", [])
                     for p in look.get("params", []) if p.get("source") == {"level": "band"}]
            return left

        self.assertEqual(band_left(loaded), ["band", "squeeze", "wall", "pump.gain"])
        hub.ctl("remove_mix", {"kind": "audio", "name": "band"})
        self.assertEqual(band_left(hub.ctl("get_state")), [])
        for path in (self.routing, vibe):
            self.assertNotIn("band", e2e.wait_text(path, lambda text: "band" not in text), path)
        # One step: one undo brings the mix back with its plug-in and the drive.
        hub.ctl("undo", {})
        undone = hub.state_until(lambda s: [p["status"] for p in s.get("plugins", [])] == ["ready"])
        self.assertEqual(band_left(undone), ["band", "squeeze", "wall", "pump.gain"])
        hub.ctl("redo", {})
        self.assertEqual(band_left(hub.ctl("get_state")), [])
        for path in (self.routing, vibe):
            e2e.wait_text(path, lambda text: "band" not in text)

        self.assertEqual(hub.stop().status, 130, hub.stderr)
        again = e2e.ConsoleHub.start(self, self.home, console)
        self.assertEqual(band_left(again.ctl("get_state")), [])
        self.assertNotIn("band", self.routing.read_text())

    def test_a_stream_whose_mix_is_removed_plays_nothing_until_the_removal_is_undone(self):
        _, _, console = self.home.write_ports_config()
        # Two clips at two levels: `band` alone peaks at 0.2, `keys` alone at 0.4, `main` at about 0.6.
        clips = []
        for name, hz, amplitude in (("one", 1000.0, 0.2), ("two", 1500.0, 0.4)):
            clips.append(self.home.root / f"{name}.wav")
            write_tone(clips[-1], hz, amplitude, 2.0)
        (self.home.config_dir / "inputs").mkdir(parents=True)
        (self.home.config_dir / "inputs" / "default.toml").write_text(
            'format = 1\n[[input]]\nname = "local"\n' + "".join(
                f'[[input.channel]]\nname = "{name}"\nkind = "audio"\nsource = "clip:{clip}"\nbpm = 120.0\nbars = 1\n'
                for name, clip in zip(("one", "two"), clips)))
        stream = self.stream_playing(
            '[[mix]]\nname = "band"\nin = ["local\u00b7one"]\n[[mix]]\nname = "keys"\n'
            'in = ["local\u00b7two"]\n[[dest]]\nname = "stream"\nmix = "keys"\n')
        other = self.receiver()
        hub = e2e.ConsoleHub.start(self, self.home, console)
        hub.call("link_set_playing", {"playing": True})
        keys = lambda peak: 0.35 < peak < 0.45  # noqa: E731
        self.listen_until(stream, keys, "keys", hub)

        hub.ctl("remove_mix", {"kind": "audio", "name": "keys"})
        self.quiet_for(stream, 0.5, "after keys was removed", hub)
        # Another edit hands the router the destinations again: the stream stays silent.
        hub.ctl("add_destination", {"name": "other", "target": {"host": "127.0.0.1",
                                                                "rtp_port": other.getsockname()[1]}})
        self.listen_until(other, lambda peak: peak > 0.1, "main on the new destination", hub)
        self.quiet_for(stream, 0.5, "after a destination was added", hub)
        hub.ctl("undo", {})
        hub.ctl("undo", {})
        self.listen_until(stream, keys, "keys again after the undo", hub)
        self.assertIn("keys", [m["name"] for m in hub.ctl("get_state")["mixes"]])
        hub.ctl("redo", {})
        self.quiet_for(stream, 0.5, "after the removal was redone", hub)
        self.assertTrue(hub.alive())


if __name__ == "__main__":
    e2e.main()
