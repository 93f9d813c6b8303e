"""An NDI sender's pictures in a running hub: a video channel `ndi:<name>`
added to a hub with no video setup feeds the stage mix; once the stage
output sends as NDI the channel opens, goes live at the sender's size (in
`video_status` and in the state) and the engine renders frames; the sender
gone, the channel says so and waits for it, and back, it is live again;
with the output switched off nothing reads the channel and it closes after
its hold. Clips show their colours as players do, and a look that reads
depth gets the map of a depth model installed from a web server on
loopback."""

import hashlib
import json
import os
import shutil
import subprocess
import sys
import time
import unittest
from pathlib import Path

import zelmor_e2e as e2e
from test_ndi import NdiCase, STAND_IN
from test_video_gpu import lavapipe

BROWSER = Path(__file__).resolve().parent / "browser"
SUPPORT = Path(__file__).resolve().parents[1] / "support"
ONNXRUNTIME = BROWSER / "node_modules" / "onnxruntime-node" / "bin" / "napi-v6" / "linux" / \
    ("arm64" if os.uname().machine in ("aarch64", "arm64") else "x64") / "libonnxruntime.so.1"
# Nearness where the depth model's map is ready, brightness until then: as
# the standard looks read depth.
NEAR = """/*{"INPUTS": [{"NAME": "inputImage", "TYPE": "image"}, {"NAME": "near", "TYPE": "depth"}]}*/
void main() {
  vec3 c = IMG_NORM_PIXEL(inputImage, isf_FragNormCoord).rgb;
  float d = DEPTH_READY > 0.5 ? IMG_NORM_PIXEL(near, isf_FragNormCoord).r : dot(c, vec3(0.2126, 0.7152, 0.0722));
  gl_FragColor = vec4(d, d, d, 1.0);
}
"""
NOT_SHOWN = "not shown: turn on a video out or open Video tab"
WAITING = "waiting for ndi:Cam A (not there now)"


def close(seen: tuple[int, ...], colour: tuple[int, int, int]) -> bool:
    return all(abs(a - b) <= 2 for a, b in zip(seen, colour))


class NdiPicturesCase(NdiCase):
    """A hub on lavapipe and the stand-in runtime, let send NDI."""

    def start_hub(self, env: dict | None = None, machine: str = "") -> e2e.ConsoleHub:
        driver = lavapipe()
        if driver is None:
            self.skipTest("lavapipe is not installed (mesa-vulkan-drivers: scripts/setup)")
        console = self.config(STAND_IN, ndi='enabled = true\nsource = "Zelmor"\n')
        if machine:
            config = self.home.config_dir / "zelmor.toml"
            config.write_text(config.read_text() + machine)
        return e2e.ConsoleHub.start(self, self.home, console, real_io="on",
                                    env={**self.env, "VK_ICD_FILENAMES": driver, "VK_DRIVER_FILES": driver,
                                         **(env or {})})

    @staticmethod
    def row(answer: dict, channel: str) -> dict:
        return next((r for r in answer["list"] if r["channel"] == channel), {})

    @staticmethod
    def channel(state: dict, name: str = "cam") -> dict:
        return next((c for i in state["inputs"] if i["name"] == "local" for c in i["channels"]
                     if c["name"] == name), {})

    def row_until(self, hub: e2e.ConsoleHub, channel: str, accept, timeout: float = 30.0) -> dict:
        answer = hub.answer_until("video_status", lambda a: accept(self.row(a, channel)), timeout=timeout)
        return self.row(answer, channel)

    def stage_corners(self, hub: e2e.ConsoleHub, frames: int = 2) -> list[tuple[int, ...]]:
        """The stage's picture now, as the console's NDI feed receives it
        from the hub's own sender (the last of `frames`): its colours at its
        corners and middle."""
        node = shutil.which("node")
        if not node or not (BROWSER / "node_modules" / "ws").is_dir():
            self.fail("reading the stage's picture needs node and the ws package: run scripts/setup")
        dump = self.home.root / "stage.frame"
        page = subprocess.run([node, str(BROWSER / "ndi_feed.mjs"), f"ws://127.0.0.1:{hub.console}/ndi",
                               str(frames), str(dump)], capture_output=True, text=True, timeout=90)
        self.assertEqual(page.returncode, 0, page.stdout + page.stderr)
        frame = json.loads(page.stdout)["frames"][-1]
        self.assertEqual(frame["fourcc"], "RGBA", frame)
        width, height = frame["width"], frame["height"]
        pixels = dump.read_bytes()
        return [tuple(pixels[(y * width + x) * 4:(y * width + x) * 4 + 3])
                for x, y in ((0, 0), (width // 2, height // 2), (width - 1, height - 1))]

    def assert_stage_shows(self, hub: e2e.ConsoleHub, colour: tuple[int, int, int], frames: int = 2) -> None:
        """The stage's picture comes to be `colour` at its corners and middle."""
        deadline = time.monotonic() + 30
        while True:
            seen = self.stage_corners(hub, frames)
            if all(close(s, colour) for s in seen) or time.monotonic() > deadline:
                break
        for s in seen:
            self.assertTrue(close(s, colour), (seen, colour))

    def engine_frames_rise(self, hub: e2e.ConsoleHub) -> None:
        def frames(answer: dict) -> int:
            return (answer.get("engine") or {}).get("frames", 0)
        first = frames(hub.answer_until("list_shaders", lambda a: frames(a) >= 1))
        self.assertGreaterEqual(first, 1, "the engine rendered nothing")
        later = frames(hub.answer_until("list_shaders", lambda a: frames(a) > first))
        self.assertGreater(later, first, "the engine stopped rendering")


class NdiPicturesTest(NdiPicturesCase):
    def test_a_senders_pictures_reach_the_engine_and_its_going_and_coming_back_are_seen(self):
        sender = self.sender("Cam A", "--size", "320x180", "--fps", "15")
        hub = self.start_hub()
        hub.ctl("add_input", {"name": "cam", "kind": "video", "source": "ndi:Cam A"})
        state = hub.ctl("get_state")
        self.assertEqual([(m["name"], m["inputs"]) for m in state["video_mixes"]],
                         [("stage", [{"name": "cam", "channel": "local·cam"}])])
        # The stage sends nowhere yet: nothing reads the channel.
        idle = self.row(hub.ctl("video_status"), "local·cam")
        self.assertEqual((idle["source"], idle["state"], idle["status"]), ("ndi:Cam A", "idle", NOT_SHOWN))

        hub.ctl("set_video_output", {"output": "stage", "ndi": "Zelmor Stage"})
        live = self.row_until(hub, "local·cam", lambda r: r.get("state") == "live" and r.get("frames", 0) >= 2)
        self.assertEqual((live["state"], live["width"], live["height"]), ("live", 320, 180), hub.stderr)
        self.assertTrue(live["status"].startswith("live · 320×180 · "), live)
        hub.wait_stderr("ndi: Cam A: first frame 320x180 UYVY", timeout=10)
        self.engine_frames_rise(hub)
        # The engine's rate is measured: it draws as the sender's 15 pictures
        # a second come, not at the 60 it could.
        time.sleep(1.2)
        fps = hub.ctl("list_shaders")["engine"]["fps"]
        self.assertTrue(1 <= fps <= 40, fps)
        # The state's row says the same.
        shown = self.channel(hub.state_until(lambda s: "live" in self.channel(s).get("status", "")))
        self.assertTrue(shown.get("status", "").startswith("live · 320×180 · "), shown)
        # The stage's own sender is what the console's feed receives.
        hub.wait_stderr("ndi: receiving Zelmor Stage", timeout=30)

        # The sender goes: the channel is closed and waited for.
        sender.terminate()
        sender.wait(10)
        hub.wait_stderr("video: cam's source ndi:Cam A went (disconnected); waiting for it", timeout=20)
        waiting = self.row_until(hub, "local·cam", lambda r: r.get("status") == WAITING)
        self.assertEqual((waiting["state"], waiting["status"]), ("waiting", WAITING), hub.stderr)
        shown = self.channel(hub.state_until(lambda s: self.channel(s).get("status") == WAITING))
        self.assertEqual(shown.get("status"), WAITING, shown)
        hub.wait_stderr("video: cam could not open ndi:Cam A: ndi:Cam A is not there now", timeout=10)

        # Back under the same name: the back-off's next try opens it again.
        self.sender("Cam A", "--size", "160x90", "--fps", "15")
        back = self.row_until(hub, "local·cam", lambda r: r.get("state") == "live" and r.get("width") == 160,
                              timeout=40)
        self.assertEqual((back["state"], back["width"], back["height"]), ("live", 160, 90), hub.stderr)
        self.engine_frames_rise(hub)
        # One warning for the repeated "not there" of the waiting run.
        self.assertEqual(hub.stderr.count("could not open ndi:Cam A: ndi:Cam A is not there now"), 1, hub.stderr)

    def test_a_channel_nothing_reads_any_more_closes_after_its_hold(self):
        self.sender("Cam A", "--size", "64x36", "--fps", "15")
        hub = self.start_hub()
        hub.ctl("add_input", {"name": "cam", "kind": "video", "source": "ndi:Cam A"})
        hub.ctl("set_video_output", {"output": "stage", "ndi": "Zelmor Stage"})
        self.row_until(hub, "local·cam", lambda r: r.get("state") == "live")
        hub.wait_stderr("video: cam opened ndi:Cam A", timeout=5)

        off = time.monotonic()
        hub.ctl("set_enabled", {"output": "stage", "enabled": False})
        hub.wait_stderr("video: cam closed ndi:Cam A: nothing shows it", timeout=20)
        self.assertGreaterEqual(time.monotonic() - off, 1.9, "closed before its hold")
        idle = self.row(hub.ctl("video_status"), "local·cam")
        self.assertEqual((idle["state"], idle["status"]), ("idle", NOT_SHOWN), hub.stderr)

        # Switched on again, the output reads the channel and it opens anew.
        hub.ctl("set_enabled", {"output": "stage", "enabled": True})
        again = self.row_until(hub, "local·cam", lambda r: r.get("state") == "live")
        self.assertEqual((again["state"], again["width"], again["height"]), ("live", 64, 36), hub.stderr)


    @unittest.skipUnless(shutil.which("ffmpeg"), "ffmpeg makes the clip")
    def red_clip_on_stage(self, size: str) -> tuple[e2e.ConsoleHub, Path]:
        """A hub whose stage, sent as NDI, shows the red clip of `size` that
        the channel `red` plays; the hub and the clip."""
        clip = self.home.root / "red.mp4"
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi",
                        "-i", f"color=c=red:s={size}:r=25:d=2", "-c:v", "libx264", str(clip)], check=True)
        hub = self.start_hub()
        hub.ctl("add_input", {"name": "red", "kind": "video", "source": f"clip:{clip}"})
        hub.ctl("set_video_output", {"output": "stage", "ndi": "Zelmor Stage"})
        hub.wait_stderr("ndi: receiving Zelmor Stage", timeout=30)
        self.assert_stage_shows(hub, (255, 0, 0))
        return hub, clip

    def test_an_untagged_clip_shows_its_colours_as_players_show_them(self):
        # ffmpeg writes no matrix and makes its YUV with BT.601, as players
        # take such a picture at this size.
        self.red_clip_on_stage("320x180")

    def test_a_clip_removed_leaves_the_stage_its_mix_and_the_routing(self):
        hub, clip = self.red_clip_on_stage("64x48")

        def stage(answer: dict) -> list:
            return [m["inputs"] for m in answer["video_mixes"] if m["name"] == "stage"]

        routing = self.home.music / "ovanti.audio" / "zelmor" / "routing" / "default" / "routing.toml"
        # Each removal takes the clip's slot; added again, it has one slot.
        for _ in range(2):
            self.assertIn("local·red", e2e.wait_text(routing, lambda text: "local·red" in text))
            hub.ctl("remove_input", {"input": "red"})
            # The stage goes black: no last picture of the clip stays on it.
            # A mix with nothing to draw draws once and then rests, so the
            # picture a page is given on joining is the one to read.
            self.assert_stage_shows(hub, (0, 0, 0), frames=1)
            self.assertEqual(stage(hub.ctl("get_state")), [[]])
            self.assertEqual(hub.ctl("list_shaders", {"mix": "stage"})["chains"][0].get("inputs", []), [])
            self.assertNotIn("red", e2e.wait_text(routing, lambda text: "red" not in text))
            hub.ctl("add_input", {"name": "red", "kind": "video", "source": f"clip:{clip}"})
            self.assertEqual(stage(hub.ctl("get_state")), [[{"name": "red", "channel": "local·red"}]])
            self.assert_stage_shows(hub, (255, 0, 0))
        hub.ctl("remove_input", {"input": "red"})
        e2e.wait_text(routing, lambda text: "red" not in text)

        self.assertEqual(hub.stop().status, 130, hub.stderr)
        again = self.start_hub()
        state = again.ctl("get_state")
        self.assertEqual(stage(state), [[]])
        self.assertNotIn("local·red", [c["id"] for i in state["inputs"] for c in i["channels"]])

    @unittest.skipUnless(shutil.which("ffmpeg"), "ffmpeg makes the clip")
    def test_a_look_that_reads_depth_gets_the_installed_models_map_not_brightness(self):
        if not ONNXRUNTIME.is_file():
            self.fail(f"the depth model needs ONNX Runtime: run scripts/setup ({ONNXRUNTIME} is missing)")
        # The model: 0.5 × red + 0.25, so a red picture is 0.75 near where
        # its brightness is 0.21.
        served = self.home.root / "served"
        (served / "tiny").mkdir(parents=True)
        model = served / "tiny" / "model.onnx"
        subprocess.run([sys.executable, str(SUPPORT / "tiny_onnx.py"), str(model), "--size", "32x24",
                        "--weights", "0.5,0,0", "--bias", "0.25"], check=True)
        server = subprocess.Popen([sys.executable, str(SUPPORT / "http_fixture.py"), "--root", str(served),
                                   "--log", str(self.home.root / "requests.log")], stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (server.terminate(), server.wait(10)))
        port = int(server.stdout.readline().split()[1])
        digest = hashlib.sha256(model.read_bytes()).hexdigest()
        clip = self.home.root / "red.mp4"
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi",
                        "-i", "color=c=red:s=64x48:r=25:d=4", "-c:v", "libx264", str(clip)], check=True)
        hub = self.start_hub(machine=(
            f'\n[depth]\nlib = "{ONNXRUNTIME}"\nurl = "http://127.0.0.1:{port}/tiny"\n'
            f'files = [{{ path = "model.onnx", size = {model.stat().st_size}, sha256 = "{digest.upper()}" }}]\n'))

        # Asked for before any look wants depth: fetched, checked and loaded.
        self.assertNotIn("depth", hub.ctl("list_shaders"))
        self.assertIn(hub.ctl("install_depth_model")["state"], ("missing", "downloading", "preparing", "ready"))
        ready = hub.answer_until("list_shaders", lambda a: a.get("depth", {}).get("state") in ("ready", "failed"))
        self.assertEqual(ready["depth"], {"state": "ready", "line": "depth model: ready"}, hub.stderr)
        kept = self.home.data / "ovanti-zelmor" / "models" / "depth" / "model.onnx"
        self.assertEqual(kept.read_bytes(), model.read_bytes())

        hub.ctl("add_input", {"name": "red", "kind": "video", "source": f"clip:{clip}"})
        hub.ctl("set_video_output", {"output": "stage", "ndi": "Zelmor Stage"})
        (self.home.work / "near.fs").write_text(NEAR)
        hub.ctl("add_shader", {"mix": "stage", "file": str(self.home.work / "near.fs")})
        hub.wait_stderr("ndi: receiving Zelmor Stage", timeout=30)
        self.assert_stage_shows(hub, (191, 191, 191))
        line = hub.answer_until("list_shaders", lambda a: "ms a map" in a["depth"]["line"])["depth"]["line"]
        self.assertRegex(line, r"^depth model: ready \(\d+ ms a map\)$")


if __name__ == "__main__":
    e2e.main()
