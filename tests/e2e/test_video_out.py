"""A clip made by ffmpeg, added with `ctl add_input` to a hub with no video
setup, is seen at once: the hub makes a "stage" output showing a "stage"
mix fed by the clip, saved in this machine's outputs file, and the mix says
nothing shows it while the output sends nothing; once
`set_video_output` gives the stage an NDI name on the stand-in runtime, the
clip plays, the engine counts frames and the output sends them to the
console's NDI feed, which receives it; looks of both languages then run on
the mix. An NDI output nobody receives leaves its mix undrawn, and the mix
says so rather than that its live clip has sent nothing; a window output
on a hub without the window says it shows only there. An outputs file
switched to takes its video outputs with it: its NDI sender shows the mix
to its receiver, the old file's sender is gone, and so after a restart."""

import shutil
import subprocess
import time
import unittest

import zelmor_e2e as e2e
from test_ndi import STAND_IN
from test_ndi_pictures import NdiPicturesCase
from test_video_gpu import lavapipe


@unittest.skipUnless(shutil.which("ffmpeg"), "ffmpeg makes the clip")
class VideoOutTest(NdiPicturesCase):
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

    def test_an_outputs_switch_takes_its_video_outputs_with_it(self):
        driver, clip = self.lavapipe_and_clip(60)
        # The console's NDI feed receives the stage alone: the wall is not it.
        console = self.config(STAND_IN, inputs=f'[[input]]\nname = "local"\n[[input.channel]]\nname = "red"\n'
                                               f'kind = "video"\nsource = "clip:{clip}"\n',
                              ndi='enabled = true\nsource = "Zelmor Stage"\n')
        outputs = self.home.config_dir / "outputs"
        outputs.mkdir(parents=True)
        (outputs / "default.toml").write_text('format = 1\n[[video]]\nname = "wall"\nndi = "Zelmor Wall"\n')
        o2 = 'format = 1\n[[video]]\nname = "stage"\nndi = "Zelmor Stage"\n'
        (outputs / "o2.toml").write_text(o2)
        routing = self.home.music / "ovanti.audio" / "zelmor" / "routing" / "default"
        routing.mkdir(parents=True)
        (routing / "routing.toml").write_text(
            'format = 1\n[[mix]]\nname = "show"\nkind = "video"\ninputs = ["local·red"]\n'
            '[[video]]\nname = "wall"\nmix = "show"\n[[video]]\nname = "stage"\nmix = "show"\n')
        env = {**self.env, "VK_ICD_FILENAMES": driver, "VK_DRIVER_FILES": driver}

        def senders_until(accept) -> list[str]:
            """The NDI senders this machine's network shows, once `accept` takes them."""
            deadline = time.monotonic() + 30
            while True:
                done = e2e.run(["ndi", "--wait", "1"], home=self.home, env=self.env)
                seen = done.stdout.splitlines()
                if accept(seen) or time.monotonic() > deadline:
                    return seen
        stage_only = lambda seen: "Zelmor Stage" in seen and "Zelmor Wall" not in seen

        hub = e2e.ConsoleHub.start(self, self.home, console, real_io="on", env=env)
        seen = senders_until(lambda seen: "Zelmor Wall" in seen)
        self.assertEqual(("Zelmor Wall" in seen, "Zelmor Stage" in seen), (True, False), seen)
        loaded = hub.ctl("layer_load", {"layer": "outputs", "name": "o2"})
        self.assertEqual([(c["kind"], c["name"], c["change"], c["what"]) for c in loaded.get("changes", [])],
                         [("video output", "stage", "opened", 'stage: new, NDI "Zelmor Stage"'),
                          ("video output", "wall", "closed", 'wall: NDI "Zelmor Wall", closed')])

        switched = hub.ctl("layer_switch", {"layer": "outputs", "name": "o2"})
        self.assertEqual([(c["name"], c["change"]) for c in switched.get("changes", [])],
                         [("stage", "opened"), ("wall", "closed")])
        # The stage's sender plays the show's red clip to its receiver; the
        # wall's is gone from the network.
        hub.wait_stderr("ndi: receiving Zelmor Stage", timeout=30)
        self.assert_stage_shows(hub, (255, 0, 0))
        self.assertTrue(stage_only(seen := senders_until(stage_only)), seen)
        self.assertEqual([(o["name"], o.get("mix")) for o in hub.ctl("get_state")["video"]], [("stage", "show")])
        self.assertEqual((outputs / "o2.toml").read_text(), o2)

        # Started again, the hub runs the file switched to.
        self.assertEqual(hub.stop().status, 130, hub.stderr)
        again = e2e.ConsoleHub.start(self, self.home, console, real_io="on", env=env)
        again.wait_stderr("ndi: receiving Zelmor Stage", timeout=30)
        self.assert_stage_shows(again, (255, 0, 0))
        self.assertTrue(stage_only(seen := senders_until(stage_only)), seen)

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
