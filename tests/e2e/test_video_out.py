"""A clip made by ffmpeg, added with `ctl add_input` to a hub with no video
setup, is seen at once: the hub makes a "stage" output showing a "stage"
mix fed by the clip, saved in this machine's outputs file, and the mix says
nothing shows it while the output sends nothing; once
`set_video_output` gives the stage an NDI name on the stand-in runtime, the
clip plays, the engine counts frames and the output sends them to the
console's NDI feed, which receives it; looks of both languages then run on
the mix. An NDI output nobody receives leaves its mix undrawn, and the mix
says so rather than that its live clip has sent nothing; a window output
on a hub without the window says it shows only there."""

import shutil
import subprocess
import time
import unittest

import zelmor_e2e as e2e
from test_ndi import NdiCase, STAND_IN
from test_video_gpu import lavapipe


@unittest.skipUnless(shutil.which("ffmpeg"), "ffmpeg makes the clip")
class VideoOutTest(NdiCase):
    def lavapipe_and_clip(self, seconds: int) -> tuple[str, object]:
        """The lavapipe driver and a red 64x48 clip of `seconds`."""
        driver = lavapipe()
        if driver is None:
            self.skipTest("lavapipe is not installed (mesa-vulkan-drivers: scripts/setup)")
        clip = self.home.work / "red.mp4"
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi",
                        "-i", f"color=c=red:size=64x48:rate=25:duration={seconds}", "-c:v", "libx264",
                        "-pix_fmt", "yuv420p", str(clip)], check=True)
        return driver, clip

    def test_a_clip_added_is_sent_through_an_ndi_output(self):
        driver, clip = self.lavapipe_and_clip(4)
        # The console's NDI feed receives the hub's own sender: its receiver.
        console = self.config(STAND_IN, ndi='enabled = true\nsource = "Zelmor"\n')
        # An NDI sender is real output: the hub is let send, on the stand-in
        # runtime, whose senders meet in this test's folder alone.
        hub = e2e.ConsoleHub.start(self, self.home, console, real_io="on",
                                   env={**self.env, "VK_ICD_FILENAMES": driver, "VK_DRIVER_FILES": driver})

        hub.ctl("add_input", {"name": "red", "kind": "video", "source": f"clip:{clip}"})
        state = hub.ctl("get_state")
        self.assertEqual([(o["name"], o.get("mix")) for o in state["video"]], [("stage", "stage")])
        self.assertEqual([(m["name"], m["inputs"]) for m in state["video_mixes"]],
                         [("stage", [{"name": "red", "channel": "local·red"}])])

        # While nothing shows the mix it says so, not that its live channel sent nothing.
        unread = hub.ctl("list_shaders", {"mix": "stage"})["chains"][0]
        self.assertEqual(unread["missing"],
                         ["no picture: nothing shows mix `stage`: add a video output or open it in the window"])

        hub.ctl("set_video_output", {"output": "stage", "ndi": "Zelmor Stage"})
        live = hub.answer_until("video_status", lambda a: any(
            r["channel"] == "local·red" and r["state"] == "live" and r.get("frames", 0) >= 1 for r in a["list"]))
        row = next(r for r in live["list"] if r["channel"] == "local·red")
        self.assertEqual((row["state"], row["width"], row["height"]), ("live", 64, 48))

        def sending(answer):
            outputs = {o["output"]: o for o in answer.get("outputs", [])}
            engine = answer.get("engine") or {}
            return engine.get("frames", 0) >= 2 and outputs.get("stage", {}).get("sent", 0) >= 2

        hub.wait_stderr("ndi: receiving Zelmor Stage", timeout=30)
        shaders = hub.answer_until("list_shaders", sending)
        self.assertTrue(sending(shaders), shaders)
        outputs = {o["output"]: o for o in shaders["outputs"]}
        self.assertEqual((outputs["stage"].get("mix"), outputs["stage"]["name"]), ("stage", "Zelmor Stage"))
        frames = shaders["engine"]["frames"]
        later = hub.answer_until("list_shaders", lambda a: (a.get("engine") or {}).get("frames", 0) > frames)
        self.assertGreater(later["engine"]["frames"], frames)

        # Users' looks of both languages build and run in the engine.
        (self.home.work / "tint.wgsl").write_text(
            "@fragment fn main(in: Frag) -> @location(0) vec4f { return vec4f(0.0, 0.0, 1.0, 1.0); }\n")
        (self.home.work / "grey.frag").write_text("void main() { gl_FragColor = vec4(0.5, 0.5, 0.5, 1.0); }\n")
        for name in ("tint.wgsl", "grey.frag"):
            hub.ctl("add_shader", {"mix": "stage", "file": str(self.home.work / name)})

        def looks(answer):
            chain = next((c for c in answer.get("chains", []) if c["mix"] == "stage"), {})
            return {s["name"]: s for s in chain.get("shaders", [])}

        ran = hub.answer_until("list_shaders", lambda a: all(l.get("ran") for l in looks(a).values())
                               and set(looks(a)) == {"tint", "grey"})
        for name, look in looks(ran).items():
            self.assertTrue(look["ran"] and look["running"], f"{name}: {look}")
            self.assertIsNone(look.get("error"), f"{name}: {look}")

        # The stage is this machine's: its outputs file holds it.
        outputs_file = self.home.config_dir / "outputs" / "default.toml"
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if outputs_file.exists() and 'ndi = "Zelmor Stage"' in outputs_file.read_text():
                break
            time.sleep(0.2)
        self.assertTrue(outputs_file.exists(), "no outputs file")
        self.assertIn('[[video]]\nname = "stage"\nndi = "Zelmor Stage"\n', outputs_file.read_text())

    def test_an_ndi_output_nobody_receives_says_so_not_that_its_clip_is_silent(self):
        driver, clip = self.lavapipe_and_clip(30)
        # No receiver of the hub's own: the console's NDI feed stays off.
        hub = e2e.ConsoleHub.start(self, self.home, self.config(STAND_IN), real_io="on",
                                   env={**self.env, "VK_ICD_FILENAMES": driver, "VK_DRIVER_FILES": driver})
        hub.ctl("add_input", {"name": "red", "kind": "video", "source": f"clip:{clip}"})
        hub.ctl("set_video_output", {"output": "stage", "ndi": "Nobody"})
        hub.answer_until("video_status", lambda a: any(
            r["channel"] == "local·red" and r["state"] == "live" and r.get("frames", 0) >= 10 for r in a["list"]))
        note = 'no picture: nothing receives mix `stage`: its NDI output "Nobody" has no receivers yet'
        chain = hub.answer_until("list_shaders", lambda a: a["chains"][0]["missing"] == [note],
                                 {"mix": "stage"}, timeout=10)["chains"][0]
        self.assertEqual(chain["missing"], [note])

    def test_a_window_output_on_a_hub_without_the_window_says_so(self):
        driver, clip = self.lavapipe_and_clip(4)
        hub = e2e.ConsoleHub.start(self, self.home, self.config(STAND_IN), real_io="off",
                                   env={**self.env, "VK_ICD_FILENAMES": driver, "VK_DRIVER_FILES": driver})
        hub.ctl("add_input", {"name": "red", "kind": "video", "source": f"clip:{clip}"})
        hub.ctl("set_video_output", {"output": "stage", "window": True})
        self.assertEqual(hub.ctl("list_shaders", {"mix": "stage"})["chains"][0]["missing"],
                         ["no picture: nothing shows mix `stage`: its window output `stage` shows only while the "
                          "window is open (ovanti-zelmor app)"])


if __name__ == "__main__":
    e2e.main()
