"""The first-run start and the Settings card under a private X server, as a
person meets them: the welcome's "Start jamming" with a webcam on the
machine (the preloaded fake of `fake_camera.cpp`), a first run's clip on the
Video tab with what the start set up kept over a restart, a start that a
refused camera keeps back, and the General page's Messages and login
switches."""

import os
import subprocess
import unittest

import zelmor_e2e as e2e
from test_video_clips import make_clip
from test_video_gpu import lavapipe
from window_case import MISSING, PEER, WindowCase

FAKE_CAMERA = os.environ.get("ZELMOR_FAKE_CAMERA_LIB", "")
GREY = "126 128 128\n"  # video-range Y U V
CAMERA_INPUT = ('format = 1\n[[input]]\nname = "local"\n[[input.channel]]\n'
                'name = "cam"\nkind = "video"\nsource = "camera:usb-fake-1"\n')


def labels(app: e2e.AppHub) -> list[str]:
    return [e["label"] for e in app.ctl("history")["entries"]]


@unittest.skipIf(MISSING or not PEER, f"needs {', '.join(MISSING) or 'ZELMOR_X_PEER'}")
class StartTest(WindowCase):
    def camera_app(self, plug: str) -> tuple[e2e.AppHub, str]:
        if not FAKE_CAMERA:
            self.skipTest("the preloaded webcam is not built")
        (self.home.root / "camera").write_text(plug)
        asan = os.environ.get("ASAN_OPTIONS", "detect_leaks=0")
        self.setup_file.unlink()
        app = self.start_app(bus=False, env={
            "ZELMOR_UI_MARKS": str(self.marks), "LD_PRELOAD": FAKE_CAMERA,
            "ZELMOR_FAKE_CAMERA": str(self.home.root / "camera"),
            # The webcam stands before the sanitizer's own wrappers.
            "ASAN_OPTIONS": f"{asan}:verify_asan_link_order=0"})
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.assertTrue(self.x.until(lambda: self.mark(self.marks, "welcome-start"), 20), app.stderr)
        return app, window

    def fresh_app(self) -> tuple[e2e.AppHub, str]:
        """`app` in a fresh home, its welcome up: no configuration of the
        user's (the built-in one's console port is free in this network)."""
        (self.home.config_dir / "zelmor.toml").unlink()
        self.setup_file.unlink()
        self.console = 9098
        app = self.start_app(bus=False, env={"ZELMOR_UI_MARKS": str(self.marks)})
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.assertTrue(self.x.until(lambda: self.mark(self.marks, "welcome-myself"), 20), app.stderr)
        return app, window

    def setUp(self):
        super().setUp()
        self.marks = self.shots / "marks.jsonl"

    def test_a_first_run_with_a_webcam_is_one_history_entry_and_lands_on_the_video_tab(self):
        app, window = self.camera_app(GREY)
        self.x.screenshot(window, self.shots / "welcome.png")
        # The machine has a camera, which Linux lets zelmor use without a
        # prompt, and no sound server: the card says what to start.
        self.assertTrue(self.shown(self.marks, "No sound server runs: start PipeWire, then reopen zelmor to hear your "
                                               "music."),
                        self.texts(self.marks))
        self.click_mark(window, self.marks, "welcome-start")

        def started():
            state = app.ctl("get_state")
            sources = [c["source"] for i in state["inputs"] for c in i["channels"]]
            return (any(s.endswith(" · all-except:this") for s in sources)
                    and any(s.endswith(" · camera:usb-fake-1") for s in sources)
                    and any(o["name"] == "stage" for o in state.get("video", []))
                    and state["layers"]["vibe"]["current"] == "starter" and state)
        self.assertTrue(self.x.until(started, 40), app.ctl("get_state"))
        # Everything the start made, the starter vibe's looks among it, is one entry.
        self.assertTrue(self.x.until(lambda: self.mark(self.marks, "welcome-start") is None, 15))
        self.assertEqual(labels(app), ["start jamming"], app.ctl("journal", {})["entries"])
        stage = next(m for m in app.ctl("get_state")["video_mixes"] if m["name"] == "stage")
        self.assertEqual([s["name"] for s in stage["shaders"]], ["grade", "spectrum", "bloom", "shockwave"], stage)
        # With a camera the depth vibe is made, kept and closed beside it.
        vibes = self.home.music / "ovanti.audio" / "zelmor" / "vibes"
        self.assertTrue((vibes / "starter-depth" / "vibe.toml").exists(), sorted(p.name for p in vibes.iterdir()))
        self.assertIn("figure-pop", (vibes / "starter-depth" / "vibe.toml").read_text())
        self.assertEqual(self.setup_file.read_text(), "shown = true\n")
        self.assertTrue(self.x.until(lambda: "body:Video" in self.marks_of(self.marks)["rects"], 15))
        self.x.screenshot(window, self.shots / "started.png")

        # One undo takes the whole start back.
        app.ctl("undo")
        state = app.ctl("get_state")
        self.assertFalse(any(c["source"].endswith("camera:usb-fake-1") for i in state["inputs"] for c in i["channels"]),
                         state["inputs"])
        self.assertFalse(any(o["name"] == "stage" for o in state.get("video", [])), state.get("video"))

    def test_a_first_run_shows_a_clip_on_the_video_tab_and_a_restart_keeps_the_looks_and_the_tempo(self):
        driver = lavapipe()
        if driver is None:
            self.skipTest("lavapipe is not installed (mesa-vulkan-drivers: scripts/setup)")
        if e2e.XServer.missing("ffmpeg"):
            self.skipTest("ffmpeg makes the clip")
        env = {"ZELMOR_UI_MARKS": str(self.marks), "VK_ICD_FILENAMES": driver, "VK_DRIVER_FILES": driver,
               "LP_NUM_THREADS": "2"}
        # A fresh home: no routing, no vibe, no video of any kind at start.
        self.setup_file.unlink()
        app = self.start_app(bus=False, env=env)
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.assertTrue(self.x.until(lambda: self.mark(self.marks, "welcome-start"), 20), app.stderr)
        self.click_mark(window, self.marks, "welcome-start")
        looks = ["grade", "spectrum", "bloom", "shockwave"]

        def stage_looks(hub: e2e.AppHub) -> list[str]:
            mixes = hub.ctl("get_state").get("video_mixes", [])
            return [s["name"] for m in mixes if m["name"] == "stage" for s in m.get("shaders", [])]
        self.assertTrue(self.x.until(lambda: stage_looks(app) == looks, 40), app.ctl("get_state"))
        self.assertTrue(self.x.until(lambda: "body:Video" in self.marks_of(self.marks)["rects"], 15))

        # A clip added now is on the stage the Video tab shows.
        clip = self.home.work / "loop.mp4"
        make_clip(clip, "320x240", 4)
        app.ctl("add_input", {"name": "loop", "kind": "video", "source": f"clip:{clip}"})

        def picture() -> list | None:
            r = self.marks_of(self.marks)["rects"]
            body, shown = r.get("body:Video"), r.get("video-picture")
            return shown if body and shown and shown != body else None
        self.assertTrue(self.x.until(picture, 30), self.marks_of(self.marks)["texts"])
        x0, y0, x1, y1 = picture()
        crop = ["-crop", f"{int(x1 - x0) - 20}x{int(y1 - y0) - 20}+{int(x0) + 10}+{int(y0) + 10}"]

        def pictured() -> bool:
            shot = self.x.screenshot(window, self.shots / "first-run-video.png")
            subprocess.run(["convert", str(shot), *crop, str(self.shots / "first-run-picture.png")], check=True)
            return not self.flat(self.shots / "first-run-picture.png")
        self.assertTrue(self.x.until(pictured, 30), app.ctl("list_shaders"))
        [chain] = [c for c in app.ctl("list_shaders")["chains"] if c["mix"] == "stage"]
        self.assertFalse([m for m in chain.get("missing", []) if "nothing shows" in m], chain)

        # The clip's inspector shows its own picture, not the grey stand-in.
        self.click_mark(window, self.marks, "tab:Mix")
        # Its row is named by its channel, as sound rows are, not by its path.
        self.assertTrue(self.x.until(lambda: self.shown(self.marks, "loop"), 15), self.texts(self.marks))
        self.assertFalse([t for t in self.texts(self.marks) if t.startswith("clip:")], self.texts(self.marks))
        self.click_mark(window, self.marks, "input:local\u00b7loop")
        self.assertTrue(self.x.until(lambda: self.mark(self.marks, "picture"), 30), self.texts(self.marks))

        def clip_shown() -> bool:
            x0, y0, x1, y1 = self.mark(self.marks, "picture")
            shot = self.x.screenshot(window, self.shots / "first-run-clip.png")
            subprocess.run(["convert", str(shot), "-crop", f"{int(x1 - x0) - 20}x{int(y1 - y0) - 20}+{int(x0) + 10}"
                            f"+{int(y0) + 10}", str(self.shots / "clip-picture.png")], check=True)
            return not self.flat(self.shots / "clip-picture.png")
        self.assertTrue(self.x.until(clip_shown, 30), app.ctl("video_status"))

        # The header's tempo, typed as a person does.
        app.ctl("link_start")
        field = lambda: self.newest(self.marks, "inspector-marks", "id", "tempo-field")  # noqa: E731
        for _ in range(5):  # a loaded machine may draw both clicks in one frame
            self.click_mark(window, self.marks, "tempo", 2)
            if self.x.until(field, 3):
                break
        self.assertTrue(field())
        self.retype(window, self.marks, "128")
        self.key_alone(window, self.marks, "Return")
        self.assertTrue(self.x.until(lambda: abs(app.ctl("link_status")["bpm"] - 128) < 0.01, 15),
                        app.ctl("link_status"))

        # Both are in the starter's file before the window goes.
        vibe = self.home.music / "ovanti.audio" / "zelmor" / "vibes" / "starter" / "vibe.toml"
        kept = lambda: vibe.read_text() if vibe.exists() else ""  # noqa: E731
        self.assertTrue(self.x.until(lambda: all(f'"{look}"' in kept() for look in looks)
                                     and "tempo = 128" in kept(), 15), kept())
        self.assertTrue(self.x.until(lambda: not app.ctl("get_state")["layers"]["vibe"]["dirty"], 15),
                        app.ctl("get_state")["layers"]["vibe"])
        app.__exit__()

        again = self.start_app(bus=False, env=env)
        self.assertEqual(again.ctl("get_state")["layers"]["vibe"]["current"], "starter")
        self.assertEqual(stage_looks(again), looks)
        self.assertTrue(self.x.until(lambda: self.mark(self.marks, "tab:Shaders"), 20), self.texts(self.marks))
        again.ctl("link_start")
        self.assertTrue(self.x.until(lambda: abs(again.ctl("link_status")["bpm"] - 128) < 0.01, 15),
                        again.ctl("link_status"))
        shown = lambda: [w for w in self.x.windows_of("ovanti-zelmor") if self.mapped(w)]  # noqa: E731
        self.assertTrue(self.x.until(shown, 15))
        self.assertTrue(self.x.until(lambda: not self.flat(self.x.screenshot(shown()[-1], self.shots / "restarted.png")),
                                     15))

    def test_setting_up_by_hand_keeps_an_output_and_a_clip_over_a_close_and_a_reopen(self):
        if e2e.XServer.missing("ffmpeg"):
            self.skipTest("ffmpeg makes the clip")
        app, window = self.fresh_app()
        self.click_mark(window, self.marks, "welcome-myself")
        self.assertTrue(self.x.until(lambda: self.mark(self.marks, "welcome-myself") is None, 15))

        def dest() -> dict | None:
            return next((d for d in app.ctl("get_state")["destinations"] if d["name"] == "app-9100"), None)

        def clip() -> dict | None:
            return next((c for i in app.ctl("get_state")["inputs"] for c in i["channels"]
                         if "loop" in c.get("source", "")), None)

        def closed() -> bool:
            return self.mark(self.marks, "add-go") is None and bool(self.last_frame(self.marks)["texts"])

        # An app's OSC output, typed as a person does: first the hub's own
        # port, refused in words cut to the sheet's footer and read whole
        # under the pointer, then 9100.
        self.open_add_sheet(window, self.marks)
        self.click_mark(window, self.marks, "add-side:Output")
        self.click_mark(window, self.marks, "add-kind:11")
        self.click_mark(window, self.marks, "add-address")
        self.keys(window, "9", "0", "0", "0")
        self.assertTrue(self.click_until(window, self.marks, "add-go", lambda: [
            t for t in self.texts(self.marks) if t.startswith("port 9000 is this hub's own OSC port")], 30),
            self.texts(self.marks))
        x0, y0, x1, y1 = self.marks_of(self.marks)["rects"]["add-status"]
        self.x.tool(["xdotool", "mousemove", "--window", window, str(int(x0) + 60), str(int((y0 + y1) / 2))])
        self.x.tool(["xdotool", "mousemove", "--window", window, str(int(x0) + 61), str(int((y0 + y1) / 2))])
        self.assertTrue(self.x.until(lambda: "itself" in e2e.words_in(
            self.x.screenshot(window, self.shots / "own-port.png"), 11), 15))
        self.click_mark(window, self.marks, "add-address")
        self.key_alone(window, self.marks, "ctrl+a", "BackSpace")
        self.keys(window, "9", "1", "0", "0")
        self.assertTrue(self.click_until(window, self.marks, "add-go", dest, 30),
                        (app.ctl("get_state")["destinations"], self.texts(self.marks)))
        self.assertTrue(self.x.until(closed, 15))

        # A clip at once: no vibe to save first.
        file = self.home.work / "loop.mp4"
        make_clip(file, "64x48", 2)
        self.open_add_sheet(window, self.marks)
        self.click_mark(window, self.marks, "add-kind:5")
        self.click_mark(window, self.marks, "add-row:clip")
        self.assertTrue(self.x.until(lambda: self.mark(self.marks, "add-clip-file"), 15))

        def typed() -> bool:
            drawn = self.drawn(self.marks)
            self.click_mark(window, self.marks, "add-clip-file")
            self.frames_since(self.marks, drawn)
            self.retype(window, self.marks, str(file))
            return self.x.until(lambda: not self.shown(self.marks, "the clip's file"), 3)
        self.assertTrue(self.x.until(typed, 30))
        self.assertTrue(self.click_until(window, self.marks, "add-go", clip, 30), self.texts(self.marks))
        self.assertTrue(self.x.until(closed, 15))
        self.click_mark(window, self.marks, "tab:Mix")
        self.assertTrue(self.x.until(lambda: self.mark(self.marks, "input:local\u00b7loop"), 15),
                        self.texts(self.marks))
        self.x.screenshot(window, self.shots / "by-hand.png")
        # A name longer than the hub takes: the inspector, where it was
        # typed, says why, whole (wrapped).
        self.double_click(window, self.marks, "name", lambda: self.mark(self.marks, "rename"))
        self.type_alone(window, self.marks, "x" * 1100, delay=3)
        self.key_alone(window, self.marks, "Return")
        self.assertTrue(self.x.until(lambda: self.shown(self.marks, "characters, not '.' or '..')"), 15),
                        self.texts(self.marks))
        self.x.screenshot(window, self.shots / "by-hand-refused.png")
        self.hold(window, "Escape")
        # The settings are the user's own now, the vibe a file with the clip's copy.
        state = app.ctl("get_state")
        self.assertEqual(state["layers"]["vibe"]["origin"], "file", state["layers"]["vibe"])
        self.assertTrue((self.home.config_dir / "zelmor.toml").exists())
        self.assertIn("clips", clip()["source"])

        # Closed from the window (no tray: it quits) and opened again: both are there.
        self.peer("close", window)
        self.assertEqual(app.wait(30).status, 0)
        self.marks = self.shots / "marks-again.jsonl"
        app = self.start_app(bus=False, env={"ZELMOR_UI_MARKS": str(self.marks)})
        self.assertTrue(dest(), app.ctl("get_state")["destinations"])
        self.assertTrue(clip(), app.ctl("get_state")["inputs"])
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.assertTrue(self.x.until(lambda: self.mark(self.marks, "tab:Mix"), 20), app.stderr)
        self.assertIsNone(self.mark(self.marks, "welcome-myself"))
        self.click_mark(window, self.marks, "tab:Mix")
        self.assertTrue(self.x.until(lambda: self.mark(self.marks, "input:local\u00b7loop"), 15),
                        self.texts(self.marks))
        self.x.screenshot(window, self.shots / "by-hand-reopened.png")

    def test_settings_that_cannot_be_kept_are_said_to_end_when_zelmor_quits(self):
        # A fresh home, whose user configuration appears after the start: it
        # is not written over, so nothing set up here can be kept.
        _, window = self.fresh_app()
        (self.home.config_dir / "zelmor.toml").write_text("# mine\n")
        self.click_mark(window, self.marks, "welcome-myself")

        # The header says so before anything is lost; its row keeps them once they can be.
        self.assertTrue(self.x.until(lambda: self.shown(self.marks, "not kept: what you set up ends when zelmor quits"),
                                     15), self.texts(self.marks))
        self.x.screenshot(window, self.shots / "not-kept.png")
        self.assertEqual((self.home.config_dir / "zelmor.toml").read_text(), "# mine\n")

    def test_a_tap_that_fails_says_why_on_its_row_and_on_the_setup_page(self):
        # No PipeWire and no sound card: nothing to tap.
        self.setup_file.unlink()
        app = self.start_app(bus=False, env={"ZELMOR_UI_MARKS": str(self.marks)})
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.assertTrue(self.x.until(lambda: self.mark(self.marks, "welcome-start"), 20), app.stderr)
        # Linux asks nothing before a tap, and no sound server runs here: the
        # card promises no prompt and says what to start.
        self.assertTrue(self.shown(self.marks, "No sound server runs: start PipeWire, then reopen zelmor to hear your music."),
                        self.texts(self.marks))
        self.assertFalse([t for t in self.texts(self.marks) if "Allow" in t], self.texts(self.marks))
        self.click_mark(window, self.marks, "welcome-start")
        self.assertTrue(self.x.until(lambda: self.mark(self.marks, "welcome-start") is None, 30), app.stderr)

        def failed() -> str | None:
            for row in app.ctl("get_state")["inputs"]:
                for c in row.get("channels", []):
                    if c.get("name") == "music" and str(c.get("status", "")).startswith("tap failed: "):
                        return c["status"]
            return None
        self.assertTrue(self.x.until(failed, 30), app.ctl("get_state")["inputs"])
        why = failed()

        # The row's tooltip holds its reason too.
        self.click_mark(window, self.marks, "tab:Mix")
        self.assertTrue(self.x.until(lambda: self.mark(self.marks, "input:local·music"), 15), self.texts(self.marks))
        x0, y0, x1, y1 = self.steady(self.marks, "input:local·music")
        self.x.tool(["xdotool", "mousemove", "--window", window, str(int(x0) + 40), str(int((y0 + y1) / 2))])
        self.x.tool(["xdotool", "mousemove", "--window", window, str(int(x0) + 41), str(int((y0 + y1) / 2))])
        # No sound server runs: that is the reason given, not a missing device.
        self.assertEqual(why, "tap failed: no sound server: start PipeWire, then reopen zelmor")
        # The row says that no sound server runs, and under the pointer what to start.
        self.assertTrue([t for t in self.texts(self.marks) if t.startswith("No sound server")], self.texts(self.marks))

        def tipped() -> bool:
            shot = self.x.screenshot(window, self.shots / "tap-failed-tip.png")
            return "No sound server: start PipeWire" in e2e.words_in(shot, 11)
        self.assertTrue(self.x.until(tipped, 15), e2e.words_in(self.shots / "tap-failed-tip.png", 11))

        # Settings › Setup says which tap failed and why, and asks for no music.
        self.click_mark(window, self.marks, "gear")
        self.click_mark(window, self.marks, "settings-page:Setup")
        line = f"music: {why}"
        self.assertTrue(self.x.until(lambda: any(
            t == line or (t.endswith("…") and line.startswith(t[:-1]) and len(t) > 12)
            for t in self.texts(self.marks)), 15), (line, self.texts(self.marks)))
        self.assertNotIn("Play some music: Spotify, Music, a browser", self.texts(self.marks))
        # Its row says what Linux has: no sound server runs, and its button looks again.
        self.assertTrue(self.x.until(lambda: self.shown(self.marks, "Sound server"), 15), self.texts(self.marks))
        texts = self.texts(self.marks)
        self.assertIn("not running", texts)
        self.assertTrue([t for t in texts if t.startswith("no sound server: start PipeWire")], texts)
        self.assertIn("settings-permission-SystemAudioRecording", [m["id"] for m in self.last_frame(
            self.marks)["inspector-marks"]])
        self.assertFalse([t for t in texts if "System Audio Recording" in t or "Open Settings" in t
                          or "quit and reopen" in t], texts)
        self.x.screenshot(window, self.shots / "tap-failed-setup.png")
        # Every row in Linux's words: X11 lets every window be captured, and
        # nothing asks for a settings pane Linux does not have.
        self.click_mark(window, self.marks, "settings-setup-all")
        self.assertTrue(self.x.until(lambda: self.shown(self.marks, "Screen capture"), 15), self.texts(self.marks))
        texts = self.texts(self.marks)
        self.assertIn("X11: every screen and window, nothing to allow", texts)
        self.assertFalse([t for t in texts if "Recording" in t or "Open Settings" in t or "granted" in t], texts)
        self.x.screenshot(window, self.shots / "tap-failed-every.png")

    def test_a_starter_that_runs_over_a_bare_stage_gets_its_looks_again_in_a_second_entry(self):
        self.setup_file.unlink()
        app = self.start_app(bus=False, env={"ZELMOR_UI_MARKS": str(self.marks)})
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.assertTrue(self.x.until(lambda: self.mark(self.marks, "welcome-start"), 20), app.stderr)
        # A "starter" made before, running, and a stage mix with no looks.
        app.ctl("add_mix", {"name": "stage", "kind": "video", "inputs": []})
        app.ctl("layer_new", {"layer": "vibe", "name": "starter", "from": "empty"})
        app.ctl("layer_switch", {"layer": "vibe", "name": "starter", "at": "now"})
        made = len(labels(app))
        self.click_mark(window, self.marks, "welcome-start")

        def looks():
            stage = next(m for m in app.ctl("get_state")["video_mixes"] if m["name"] == "stage")
            return [s["name"] for s in stage.get("shaders", [])]
        self.assertTrue(self.x.until(lambda: looks() == ["grade", "spectrum", "bloom", "shockwave"], 30), looks())
        self.assertTrue(self.x.until(lambda: self.mark(self.marks, "welcome-start") is None, 15))
        self.assertEqual(labels(app)[made:], ["start jamming", "start jamming"], app.ctl("journal", {})["entries"])

    def test_a_refused_camera_keeps_the_start_back_and_says_why(self):
        inputs = self.home.config_dir / "inputs"
        inputs.mkdir(parents=True, exist_ok=True)
        (inputs / "default.toml").write_text(CAMERA_INPUT)
        app, window = self.camera_app("refused\n")
        [camera] = [p for p in app.ctl("permissions")["permissions"] if p["permission"] == "camera"]
        self.assertEqual(camera["state"], "denied", camera)
        before = app.ctl("get_state")
        self.click_mark(window, self.marks, "welcome-start")
        # The guide's card says what was refused.
        self.assertTrue(self.x.until(lambda: self.mark(self.marks, "guide"), 20), self.texts(self.marks))
        self.assertTrue(self.x.until(lambda: self.shown(
            self.marks, "zelmor can't see your camera: your computer was told not to let it."), 10),
            self.texts(self.marks))
        self.x.screenshot(window, self.shots / "refused.png")
        # Nothing changed: no entry, no input, no output, no setup file, the welcome still up.
        after = app.ctl("get_state")
        self.assertEqual((after["inputs"], after.get("video")), (before["inputs"], before.get("video")))
        self.assertEqual(labels(app), [])
        self.assertFalse(self.setup_file.exists())
        self.press(window, self.marks, "guide-close")
        self.assertTrue(self.x.until(lambda: self.mark(self.marks, "guide") is None, 15))
        self.assertIsNotNone(self.mark(self.marks, "welcome-start"))
        # The Setup page says which and why under the start.
        self.click_mark(window, self.marks, "gear")
        self.click_mark(window, self.marks, "settings-page:Setup")
        # The line is cut to the card's width.
        why = f"not started: Camera is refused: {camera['line']}"
        self.assertTrue(self.x.until(lambda: any(
            t.endswith("…") and why.startswith(t[:-1]) for t in self.texts(self.marks)), 15), self.texts(self.marks))
        self.x.screenshot(window, self.shots / "refused-setup.png")

    def test_the_messages_switch_shows_the_tab_in_the_header_and_keeps_it(self):
        kept = self.home.data / "ovanti-zelmor" / "window.toml"
        self.start_app(bus=False, env={"ZELMOR_UI_MARKS": str(self.marks)})
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.assertTrue(self.x.until(lambda: self.mark(self.marks, "gear"), 20))
        self.assertIsNone(self.mark(self.marks, "tab:Messages"))
        self.click_mark(window, self.marks, "gear")
        self.click_mark(window, self.marks, "settings-messages")
        self.assertTrue(self.x.until(lambda: self.mark(self.marks, "tab:Messages"), 15), self.texts(self.marks))
        self.assertTrue(self.x.until(lambda: kept.exists() and "messages = true" in kept.read_text(), 15))
        self.x.screenshot(window, self.shots / "messages-on.png")
        self.click_mark(window, self.marks, "settings-messages")
        self.assertTrue(self.x.until(lambda: self.mark(self.marks, "tab:Messages") is None, 15))
        self.assertNotIn("messages = true", kept.read_text())

    def test_an_autostart_folder_that_cannot_be_made_says_so_under_the_switch_and_leaves_it_off(self):
        # A file stands where the autostart folder should be.
        blocker = self.home.config / "autostart"
        blocker.write_text("not a folder\n")
        self.start_app(bus=False, env={"ZELMOR_UI_MARKS": str(self.marks)})
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.click_mark(window, self.marks, "gear")
        self.click_mark(window, self.marks, "settings-login")
        self.assertTrue(self.x.until(lambda: any(t.startswith("failed: can't make ") for t in self.texts(self.marks)),
                                     15), self.texts(self.marks))
        self.x.screenshot(window, self.shots / "login-failed.png")
        self.assertEqual(blocker.read_text(), "not a folder\n")


if __name__ == "__main__":
    e2e.main()
