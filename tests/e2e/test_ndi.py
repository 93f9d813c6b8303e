"""NDI through the stand-in runtime the tests build: `ovanti-zelmor ndi`
lists the senders it sees, says so when there are none, and ends with the
load error without a runtime; a running hub's `ndi_runtime` sees a runtime
as soon as it is in place, lists the senders as video sources, and hears a
sender's sound as an NDI audio input and as a level probe."""

import os
import subprocess
import time
import unittest
import wave
from pathlib import Path

import zelmor_e2e as e2e
from test_audio_send import level_of, tone_of

STAND_IN = os.environ.get("ZELMOR_NDI_STAND_IN", "")
SENDER = os.environ.get("ZELMOR_NDI_SENDER", "")
NONE_FOUND = 'no NDI sources found (TD: an NDI Out TOP; another subnet: [ndi] extra_ips = "<TD laptop IP>")\n'
NOT_INSTALLED = e2e.NDI_NOT_INSTALLED_HEAD


class NdiCase(unittest.TestCase):
    """A home, a registry folder of the stand-in's own, its senders and the
    configuration that points at it."""

    def setUp(self):
        if not STAND_IN or not SENDER:
            self.skipTest("the stand-in NDI runtime is not built")
        self.home = e2e.Home()
        self.addCleanup(self.home.cleanup)
        self.runtime_dir = self.home.root / "runtime"
        self.runtime_dir.mkdir()
        # The stand-in's senders and receivers meet in this folder alone.
        self.env = {"XDG_RUNTIME_DIR": str(self.runtime_dir), "NDI_RUNTIME_DIR_V6": None, "NDI_RUNTIME_DIR_V5": None}

    def sender(self, name: str, *args: str) -> subprocess.Popen:
        env = e2e.environment(None, extra=self.env)
        proc = subprocess.Popen([SENDER, "--name", name, *args], env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (proc.terminate(), proc.wait(10)))
        self.assertEqual(proc.stdout.readline().decode(), f"sending {name}\n")
        return proc

    def config(self, lib: str | None, inputs: str = "", ndi: str = "") -> int:
        """The configuration on free ports, `[ndi] lib` (after the lines
        `ndi`) in this machine's inputs file (where the table lives); the
        console's port."""
        _, _, console = self.home.write_ports_config()
        table = f'\n[ndi]\n{ndi}lib = "{lib}"\n' if lib else ""
        (self.home.config_dir / "inputs").mkdir(parents=True, exist_ok=True)
        (self.home.config_dir / "inputs" / "default.toml").write_text("format = 1\n" + inputs + table)
        return console


class NdiTest(NdiCase):
    def test_the_ndi_command_prints_the_senders_it_sees(self):
        self.config(STAND_IN)
        self.sender("Cam A")
        self.sender("Stage (TD)")
        done = e2e.run(["ndi", "--wait", "1"], home=self.home, env=self.env)
        self.assertEqual(done.status, 0, done.stderr)
        self.assertEqual(sorted(done.stdout.splitlines()), ["Cam A", "Stage (TD)"])

    def test_no_senders_is_a_line_and_success(self):
        self.config(STAND_IN)
        done = e2e.run(["ndi", "--wait", "1"], home=self.home, env=self.env)
        self.assertEqual((done.status, done.stdout), (0, NONE_FOUND), done.stderr)

    def test_without_a_runtime_it_ends_with_the_load_error(self):
        missing = str(self.home.root / "nowhere" / "libndi.so")
        self.config(missing)
        done = e2e.run(["ndi", "--wait", "1"], home=self.home, env=self.env)
        self.assertEqual(done.status, 1)
        self.assertEqual(done.stdout, "")
        last = done.stderr.strip().splitlines()[-1]
        self.assertIn(NOT_INSTALLED + missing + ", " + e2e.ndi_places(self.home), last)

    def test_list_looks_for_the_runtime_where_the_configuration_says(self):
        missing = str(self.home.root / "nowhere" / "libndi.so.6")
        self.config(missing)
        done = e2e.run(["list"], home=self.home, env=self.env)
        self.assertEqual(done.status, 0, done.stderr)
        self.assertIn(f"  ndi: {NOT_INSTALLED}{missing}, {e2e.ndi_places(self.home)}\n", done.stdout)
        # Found through `[ndi] lib`, the runtime loads and the note goes.
        self.config(STAND_IN)
        done = e2e.run(["list"], home=self.home, env=self.env)
        self.assertEqual(done.status, 0, done.stderr)
        self.assertNotIn("  ndi: ", done.stdout)

    def test_a_running_hub_sees_the_runtime_once_it_is_there(self):
        folder = self.home.root / "ndi"
        self.env["NDI_RUNTIME_DIR_V6"] = str(folder)
        console = self.config(None)
        # A hub without real devices does not look for the runtime.
        off = e2e.ConsoleHub.start(self, self.home, console, env=self.env)
        self.assertEqual(off.ctl("ndi_runtime"),
                         {"state": "unknown", "line": "the NDI runtime is not looked for on this hub"})
        self.assertEqual(off.stop().status, 130)
        hub = e2e.ConsoleHub.start(self, self.home, console, env=self.env, real_io="on")
        missing = hub.ctl("ndi_runtime")
        self.assertEqual(missing["state"], "missing")
        self.assertEqual(missing["download"], "https://ndi.video/tools/")
        self.assertNotIn("path", missing)
        notes = hub.ctl("list_video_sources", {"kind": "ndi"})["notes"]
        self.assertEqual(len(notes), 1)
        self.assertTrue(notes[0].startswith("ndi: " + NOT_INSTALLED + str(folder / "libndi.so.6")), notes)

        folder.mkdir()
        (folder / "libndi.so.6").symlink_to(STAND_IN)
        installed = hub.ctl("ndi_runtime")
        self.assertEqual(installed, {"state": "installed", "line": f"NDI runtime: {folder / 'libndi.so.6'}",
                                     "path": str(folder / "libndi.so.6")})
        self.sender("Cam A")
        deadline = time.monotonic() + 20
        while True:
            listed = hub.ctl("list_video_sources", {"kind": "ndi"})
            if listed["sources"] or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        self.assertEqual([(s["source"], s["name"], s["provider"]) for s in listed["sources"]],
                         [("ndi:Cam A", "Cam A", "ndi")])
        self.assertEqual(listed.get("notes", []), [])

    def test_a_senders_sound_is_an_audio_input_and_a_level_probe(self):
        self.sender("Mic", "--size", "2x2", "--audio", "2", "--rate", "48000")
        inputs = ('\n[[input]]\nname = "local"\n\n[[input.channel]]\nname = "mic"\n'
                  'kind = "audio"\nsource = "ndi:Mic"\n')
        console = self.config(STAND_IN, inputs)
        hub = e2e.ConsoleHub.start(self, self.home, console, env=self.env)
        hub.wait_stderr("audio: ndi input \"ndi:Mic\" connecting", timeout=30)
        hub.wait_stderr("ndi: Mic: first audio, 2 channel(s) at 48000 Hz", timeout=30)
        hub.ctl("probe_start", {"kind": "ndi"})
        deadline = time.monotonic() + 20
        while True:
            levels = hub.ctl("probe_levels")
            heard = [r for r in levels.get("probes", []) if r.get("source") == "ndi:Mic"]
            # The row says its channels once its reading has connected,
            # which can come a report after the first level.
            if (heard and heard[0].get("peak", 0) > 0 and "channels" in heard[0]) \
                    or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        self.assertTrue(heard, levels)
        self.assertGreater(heard[0].get("peak", 0), 0, levels)
        self.assertEqual(heard[0].get("channels"), 2, levels)

    def test_an_ndi_input_hears_the_senders_tone_at_its_frequency_and_level(self):
        mic = self.sender("Mic", "--size", "2x2", "--audio", "2", "--rate", "48000", "--tone", "1000", "--level", "0.5")
        inputs = ('\n[[input]]\nname = "local"\n\n[[input.channel]]\nname = "mic"\n'
                  'kind = "audio"\nsource = "ndi:Mic"\n')
        console = self.config(STAND_IN, inputs)
        hub = e2e.ConsoleHub.start(self, self.home, console, env=self.env)
        # A console client keeps the hub's picture of its inputs up to date.
        watcher = e2e.ConsoleSocket(console)
        self.addCleanup(watcher.close)

        def status(state: dict) -> str:
            [channel] = [c for i in state["inputs"] if i["name"] == "local" for c in i["channels"]]
            return channel.get("status") or ""
        state = hub.state_until(lambda s: status(s).startswith("receiving"))
        self.assertEqual(status(state), "receiving Mic · 2 ch at 48000 Hz", hub.stderr)

        folder = Path(hub.ctl("record_start", {"name": "NDI tone"})["path"])
        e2e.wait_take_frames(folder, 4 * 48000)
        [row] = [c for i in hub.ctl("get_state")["inputs"] if i["name"] == "local" for c in i["channels"]]
        hub.ctl("record_stop")
        # After the first second, left channel: the tone at its level, as the
        # mix summed it, read from its whole periods. On a starved machine
        # the sender's frames come late and the mix plays those blocks silent
        # (read short, as the row says).
        with wave.open(str(folder / "audio.wav"), "rb") as take:
            take.setpos(take.getframerate())
            left = memoryview(take.readframes(take.getnframes())).cast("h")[::2].tolist()
        hz, _ = tone_of(left, 48000)
        level = level_of(left)
        seen = f"level {level:.4f}, {hz:.1f} Hz, read short {row.get('read_short', 0)}"
        self.assertAlmostEqual(level, 0.5, delta=0.03, msg=seen + "\n" + hub.stderr)
        self.assertAlmostEqual(hz, 1000.0, delta=20.0, msg=seen)

        # The sender gone, the input says so in its own words.
        mic.terminate()
        mic.wait(10)
        state = hub.state_until(lambda s: status(s).startswith("no audio from Mic for "))
        self.assertRegex(status(state), r"^no audio from Mic for \d+ s", hub.stderr)


if __name__ == "__main__":
    e2e.main()
