"""The first-run start and the Settings card under a private X server, as a
person meets them: the welcome's "Start jamming" with a webcam on the
machine (the preloaded fake of `fake_camera.cpp`), a start that a refused
camera keeps back, and the General page's Messages and login switches."""

import os
import shutil
import unittest
from pathlib import Path

import zelmor_e2e as e2e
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

    def setUp(self):
        super().setUp()
        self.marks = self.shots / "marks.jsonl"
        if keep := os.environ.get("ZELMOR_E2E_KEEP_SHOTS"):
            self.addCleanup(shutil.copytree, self.shots, Path(keep) / self.id().rsplit(".", 1)[-1], dirs_exist_ok=True)

    def test_a_first_run_with_a_webcam_is_one_history_entry_and_lands_on_the_video_tab(self):
        app, window = self.camera_app(GREY)
        self.x.screenshot(window, self.shots / "welcome.png")
        # The machine has a camera: the welcome says the system asks twice.
        self.assertTrue(self.shown(self.marks, "This computer will ask twice: press Allow."),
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
