"""`run --record` writes a take that outside tools read: every OSC signal in its
event log, the program audio in a 16-bit WAV file that sox reads."""

import re
import struct
import subprocess
import time
import tomllib
import unittest
from pathlib import Path

import zelmor_e2e as e2e

BANNER = re.compile(r"  config             → .*\n(?:  .*\n)*\n")


def read_events(path: Path) -> tuple[dict[int, str], list[tuple[int, int, e2e.Message]], list[tuple[int, int]]]:
    """The log as an outside reader sees it: origins, OSC events, anchors."""
    data = path.read_bytes()
    assert data[:8] == b"ZELMTAKE", data[:10]
    origins, events, anchors = {}, [], []
    at = 10
    while len(data) - at >= 4:
        (length,) = struct.unpack_from("<I", data, at)
        if length < 9 or at + 4 + length > len(data):
            break
        kind = data[at + 4]
        (t_us,) = struct.unpack_from("<Q", data, at + 5)
        payload = data[at + 13 : at + 4 + length]
        at += 4 + length
        if kind == 1:
            (origin,) = struct.unpack_from("<H", payload)
            events.append((t_us, origin, e2e.decode(payload[2:])))
        elif kind == 2:
            (origin,) = struct.unpack_from("<H", payload)
            origins[origin] = payload[2:].decode()
        elif kind == 5:
            (frame,) = struct.unpack_from("<Q", payload)
            anchors.append((frame, t_us))
    return origins, events, anchors


class TakeTest(unittest.TestCase):
    def setUp(self):
        self.home = e2e.Home()
        self.addCleanup(self.home.cleanup)

    def test_run_record_writes_a_take_that_outside_tools_read(self):
        _, osc_port, _ = self.home.write_ports_config()
        hub = e2e.Running(["run", "--record", "Late set"], home=self.home, env={"ZELMOR_LOG": "info"})
        self.addCleanup(hub.__exit__)
        started = hub.wait_stderr(re.compile(r"record: recording → (.+)\n"))
        folder = Path(started.group(1))
        self.assertEqual(folder.parent, self.home.music / "ovanti.audio" / "zelmor" / "takes")
        self.assertTrue(folder.name.endswith("-Late-set"), folder.name)
        hub.wait_stdout(BANNER)

        sender = e2e.OscPeer()
        sent = [("/fader", 0.25), ("/fader", 0.75), ("/knob/1", 3), ("/zelmor/action/go", 1.0)]
        for address, value in sent:
            sender.send(osc_port, address, value)
            time.sleep(0.05)
        # Until a flush has written every event and more than a second of
        # audio into the take's own count.
        def flushed(text: str) -> bool:
            meta = tomllib.loads(text) if text else {}
            return meta.get("events", 0) >= len(sent) and meta.get("frames", 0) > 48000
        e2e.wait_text(folder / "take.toml", flushed)
        done = hub.stop()
        self.assertIn(f"record: stopped {folder} (0 record(s) dropped)", done.stderr)

        meta = tomllib.loads((folder / "take.toml").read_text())
        self.assertEqual(meta["version"], 1)
        self.assertEqual(meta["name"], "Late set")
        self.assertEqual((meta["sample_rate"], meta["channels"]), (48000, 2))
        self.assertEqual(meta["events"], len(sent))
        self.assertGreater(meta["frames"], 48000)

        origins, events, anchors = read_events(folder / "events.bin")
        self.assertEqual([(m.address, m.values()) for _, _, m in events],
                         [("/fader", [0.25]), ("/fader", [0.75]), ("/knob/1", [3]), ("/zelmor/action/go", [1.0])])
        sender_origin = origins[events[0][1]]
        self.assertTrue(sender_origin.endswith(f" 127.0.0.1:{sender.port}"), sender_origin)
        self.assertEqual(anchors[0][0], 0)

        info = subprocess.run(["sox", "--i", str(folder / "audio.wav")], capture_output=True, text=True, check=True)
        self.assertRegex(info.stdout, r"Channels\s*: 2")
        self.assertRegex(info.stdout, r"Sample Rate\s*: 48000")
        self.assertRegex(info.stdout, r"Precision\s*: 16-bit")
        self.assertRegex(info.stdout, rf"= {meta['frames']} samples")
        stat = subprocess.run(["sox", str(folder / "audio.wav"), "-n", "stat"], capture_output=True, text=True, check=True)
        length = float(re.search(r"Length \(seconds\):\s*([\d.]+)", stat.stderr).group(1))
        self.assertAlmostEqual(length, meta["frames"] / 48000, places=3)
        # Nothing feeds `main` in this hub yet: the program is silence.
        self.assertRegex(stat.stderr, r"Maximum amplitude:\s*0\.0+\n")

    def test_a_tone_into_an_input_is_in_the_takes_audio(self):
        from test_audio_send import ToneSender

        source = e2e.free_port("udp")
        player = ToneSender(source, 1000.0, 0.5)
        self.addCleanup(player.close)
        self.home.write_ports_config()
        (self.home.config_dir / "inputs").mkdir(parents=True, exist_ok=True)
        (self.home.config_dir / "inputs" / "default.toml").write_text(
            f'format = 1\n[[input]]\nname = "local"\n[[input.channel]]\nname = "drums"\nkind = "audio"\nsource = "rtp:{source}"\n')
        hub = e2e.Running(["run", "--record", "Tone"], home=self.home, env={"ZELMOR_LOG": "info"})
        self.addCleanup(hub.__exit__)
        folder = Path(hub.wait_stderr(re.compile(r"record: recording → (.+)\n")).group(1))
        hub.wait_stdout(BANNER)
        # The input locks on within a second or two; a loaded machine may take longer.
        e2e.wait_take_frames(folder, 5 * 48000)
        hub.stop()
        # The last two seconds, left channel: the tone at its level, as the mix summed it.
        stat = subprocess.run(["sox", str(folder / "audio.wav"), "-n", "remix", "1", "trim", "-2", "stat"],
                              capture_output=True, text=True, check=True)
        peak = float(re.search(r"Maximum amplitude:\s*([\d.]+)", stat.stderr).group(1))
        hz = float(re.search(r"Rough\s+frequency:\s*([\d.]+)", stat.stderr).group(1))
        self.assertAlmostEqual(peak, 0.5, delta=0.03, msg=stat.stderr + hub.stderr)
        self.assertAlmostEqual(hz, 1000.0, delta=20.0, msg=stat.stderr)


if __name__ == "__main__":
    e2e.main()
