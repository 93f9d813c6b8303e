"""The window's video: the Video tab's stage live and its window covering the
display, and video inputs, mixes and outputs inspected and edited with
live pictures."""

import base64
import os
import re
import subprocess
import time
import unittest
from pathlib import Path

import zelmor_e2e as e2e
from test_video_gpu import lavapipe
from window_case import MISSING, PEER, WindowCase


@unittest.skipIf(MISSING or not PEER, f"needs {', '.join(MISSING) or 'ZELMOR_X_PEER'}")
class VideoTest(WindowCase):
    def screen_app(self, mix: str) -> tuple[e2e.AppHub, str, Path]:
        """`app` on lavapipe with the video mix `mix` set up at start (so the
        engine's device opens then, and the window shares it) and the Xvfb
        display as the screen input `desk`; skips without lavapipe."""
        driver = lavapipe()
        if driver is None:
            self.skipTest("lavapipe is not installed (mesa-vulkan-drivers: scripts/setup)")
        routing = self.home.music / "ovanti.audio" / "zelmor" / "routing" / "default"
        routing.mkdir(parents=True, exist_ok=True)
        (routing / "routing.toml").write_text(f'format = 1\n[[mix]]\nname = "{mix}"\nkind = "video"\ninputs = []\n')
        marks = self.shots / "marks.jsonl"
        app = self.start_app(bus=False, env={"ZELMOR_UI_MARKS": str(marks), "VK_ICD_FILENAMES": driver,
                                             "VK_DRIVER_FILES": driver, "LP_NUM_THREADS": "2"})
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.assertTrue(self.x.until(lambda: self.mapped(window)), app.stderr)
        [screen] = app.ctl("list_video_sources", {"kind": "screen"})["sources"]
        app.ctl("add_input", {"name": "desk", "kind": "video", "source": screen["source"]})
        return app, window, marks

    def test_the_video_tab_shows_the_stage_live_and_its_window_covers_the_display(self):
        if e2e.XServer.missing("xmessage"):
            self.skipTest("needs xmessage")
        app, window, marks = self.screen_app("stage")
        self.assertEqual([o["name"] for o in app.ctl("get_state")["video"]], ["stage"])

        # The Video tab paints the stage's live picture: the screen, this window on it.
        self.assertTrue(self.x.until(lambda: self.keys(window, "ctrl+5") or self.mark(marks, "video-window"), 30))
        def picture() -> list | None:
            r = self.marks_of(marks)["rects"]
            body, shown = r.get("body:Video"), r.get("video-picture")
            return shown if body and shown and shown != body else None
        self.assertTrue(self.x.until(picture, 30), self.marks_of(marks)["texts"])
        x0, y0, x1, y1 = picture()
        self.assertAlmostEqual((x1 - x0) / (y1 - y0), 1280 / 720, delta=0.02)
        crop = ["-crop", f"{int(x1 - x0) - 20}x{int(y1 - y0) - 20}+{int(x0) + 10}+{int(y0) + 10}"]

        def pictured() -> bool:
            # The screen's first frames reach a loaded window after its first draw.
            first = self.x.screenshot(window, self.shots / "video-tab.png")
            subprocess.run(["convert", str(first), *crop, str(self.shots / "picture.png")], check=True)
            return not self.flat(self.shots / "picture.png")
        self.assertTrue(self.x.until(pictured, 15))
        # A screenshot shows the picture where the window does: the window's
        # copy of its page holds the pictures the window holds.
        def shot_pictured() -> bool:
            shot = self.shots / "shot.png"
            shot.write_bytes(base64.b64decode(app.ctl("screenshot")["png_base64"]))
            subprocess.run(["convert", str(shot), *crop, str(self.shots / "shot-picture.png")], check=True)
            return not self.flat(self.shots / "shot-picture.png")
        self.assertTrue(self.x.until(shot_pictured, 15))
        # Another window comes on the screen: the picture follows.
        self.x.start(["xmessage", "-geometry", "+900+560", "la la la la la la la la"])
        def changed() -> bool:
            later = self.x.screenshot(window, self.shots / "video-tab-later.png")
            subprocess.run(["convert", str(later), *crop, str(self.shots / "later.png")], check=True)
            diff = subprocess.run(["compare", "-metric", "AE", str(self.shots / "picture.png"),
                                   str(self.shots / "later.png"), "null:"], capture_output=True, text=True)
            return float(diff.stderr.split()[0]) > 0
        self.assertTrue(self.x.until(changed, 30))

        # The window list switches the stage's window on: a second window of
        # the class covers the display, and the hub lays its words on the row.
        self.click_mark(window, marks, "video-window")
        self.click_mark(window, marks, "video-window-row:screen")
        self.assertTrue(self.x.until(lambda: len(self.x.windows_of("ovanti-zelmor")) == 2, 30), app.stderr)
        (projector,) = set(self.x.windows_of("ovanti-zelmor")) - {window}
        self.assertTrue(self.x.until(lambda: (self.x.info(projector).get("Width"),
                                              self.x.info(projector).get("Height")) == ("1280", "720"), 15),
                        self.x.info(projector))
        rows = lambda: {o["output"]: o for o in app.ctl("list_shaders").get("outputs", [])}
        self.assertTrue(self.x.until(lambda: rows().get("stage", {}).get("window") == "showing", 30), rows())
        time.sleep(1)  # a refresh or two at the display's size
        self.x.screenshot(projector, self.shots / "projector.png")
        self.assertFalse(self.flat(self.shots / "projector.png"))

        # A display that is not connected is said so and opens nothing.
        app.ctl("set_video_output", {"output": "stage", "window": True, "display": "+2"})
        self.assertTrue(self.x.until(lambda: len(self.x.windows_of("ovanti-zelmor")) == 1, 30))
        self.click_mark(window, marks, "video-window")
        self.assertTrue(self.x.until(lambda: any(t.startswith("+2 isn't connected:")
                                                  for t in self.marks_of(marks)["texts"]), 15),
                        self.marks_of(marks)["texts"])
        self.x.screenshot(window, self.shots / "away.png")
        self.keys(window, "Escape")

        # Full screen on the Video tab is the picture alone; Escape leaves it.
        self.keys(window, "F11")
        self.assertTrue(self.x.until(lambda: self.x.info(window).get("Width") == "1280"
                                     and not self.mark(marks, "gear"), 15), self.x.info(window))
        self.x.screenshot(window, self.shots / "projector-view.png")
        self.keys(window, "Escape")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "gear") is not None
                                     and self.x.info(window).get("Width") != "1280", 15), self.x.info(window))
        if os.environ.get("ZELMOR_E2E_KEEP_SHOTS"):
            subprocess.run(["cp", "-r", str(self.shots), os.environ["ZELMOR_E2E_KEEP_SHOTS"] + "-video"], check=False)

    def test_a_screen_input_on_the_shipped_routing_opens_while_its_inspector_shows_it(self):
        driver = lavapipe()
        if driver is None:
            self.skipTest("lavapipe is not installed (mesa-vulkan-drivers: scripts/setup)")
        # No routing of the user's: no video mix, look or output at start.
        marks = self.shots / "marks.jsonl"
        app = self.start_app(bus=False, env={"ZELMOR_UI_MARKS": str(marks), "VK_ICD_FILENAMES": driver,
                                             "VK_DRIVER_FILES": driver, "LP_NUM_THREADS": "2"})
        (window,) = self.x.windows_of("ovanti-zelmor")
        [screen] = app.ctl("list_video_sources", {"kind": "screen"})["sources"]
        app.ctl("add_input", {"name": "desk", "kind": "video", "source": screen["source"]})

        def state() -> str | None:
            rows = [r for r in app.ctl("video_status")["list"] if r["channel"] == "local\u00b7desk"]
            return rows[0]["state"] if rows else None
        self.click_mark(window, marks, "input:local\u00b7desk")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "picture") and state() == "live", 30),
                        (state(), app.ctl("video_status")))
        self.x.screenshot(window, self.shots / "shipped-screen.png")

    def test_a_video_mix_input_renamed_to_a_name_the_hub_refuses_says_why(self):
        self.x = e2e.XServer("1600x900x24")  # room for the mix's inputs in its inspector
        self.addCleanup(self.x.close)
        app, window, marks = self.screen_app("wall")
        self.resize(window, marks, 1500, 880)
        self.click_bare(window, marks, "video-mix-card:wall")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "slot-name:0"), 15), self.texts(marks))
        self.click_mark(window, marks, "slot-name:0")
        self.frames_since(marks, self.drawn(marks))
        self.key_alone(window, marks, "ctrl+a")
        self.type_alone(window, marks, "a/b")
        self.key_alone(window, marks, "Return")
        said = 'input "a/b" is not a vibe name'
        self.assertTrue(self.x.until(lambda: any(said in t for t in self.texts(marks)), 15), self.texts(marks))
        self.x.screenshot(window, self.shots / "slot-refused.png")
        [wall] = [m for m in app.ctl("get_state")["video_mixes"] if m["name"] == "wall"]
        self.assertEqual([s["name"] for s in wall["inputs"]], ["desk"])

    def test_a_clip_whose_file_is_gone_says_so_with_its_path_in_its_row_and_inspector(self):
        driver = lavapipe()
        if driver is None:
            self.skipTest("lavapipe is not installed (mesa-vulkan-drivers: scripts/setup)")
        gone = self.home.work / "moved away" / "zelmor-stage-loop.mp4"
        (self.home.config_dir / "inputs").mkdir(parents=True, exist_ok=True)
        (self.home.config_dir / "inputs" / "default.toml").write_text(
            'format = 1\n[[input]]\nname = "local"\n[[input.channel]]\nname = "loop"\nkind = "video"\n'
            f'source = "clip:{gone}"\n')
        routing = self.home.music / "ovanti.audio" / "zelmor" / "routing" / "default"
        routing.mkdir(parents=True, exist_ok=True)
        (routing / "routing.toml").write_text(
            'format = 1\n[[mix]]\nname = "wall"\nkind = "video"\ninputs = ["local\u00b7loop"]\n'
            '[[video]]\nname = "stage"\nmix = "wall"\n')
        marks = self.shots / "marks.jsonl"
        app = self.start_app(bus=False, env={"ZELMOR_UI_MARKS": str(marks), "VK_ICD_FILENAMES": driver,
                                             "VK_DRIVER_FILES": driver, "LP_NUM_THREADS": "2"})
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.assertTrue(self.x.until(lambda: self.mapped(window)), app.stderr)
        row = lambda: next(r for r in app.ctl("video_status")["list"] if r["channel"] == "local\u00b7loop")
        self.assertTrue(self.x.until(lambda: "(not there now)" in row().get("status", ""), 30), row())
        # The row says what is wrong, in the colour of trouble; the inspector
        # says it whole with the path, and what brings it back.
        self.assertTrue(self.x.until(lambda: any(t.startswith("file missing: ") for t in self.texts(marks)), 30),
                        self.texts(marks))
        self.click_mark(window, marks, "input:local\u00b7loop")
        self.assertTrue(self.x.until(lambda: "file missing" in self.texts(marks), 30), self.texts(marks))
        # Wrapped over lines as it needs: read back without the breaks.
        self.assertTrue(self.x.until(lambda: str(gone).replace(" ", "") in "".join(self.texts(marks)).replace(" ", ""),
                                     15), self.texts(marks))
        self.assertNotIn("opening\u2026", self.texts(marks))
        self.x.screenshot(window, self.shots / "missing-clip.png")
        if os.environ.get("ZELMOR_E2E_KEEP_SHOTS"):
            subprocess.run(["cp", "-r", str(self.shots), os.environ["ZELMOR_E2E_KEEP_SHOTS"] + "-missing"], check=False)

    def test_video_inputs_mixes_and_outputs_are_inspected_and_edited_with_live_pictures(self):
        if e2e.XServer.missing("ffmpeg"):
            self.skipTest("ffmpeg makes the clip")
        self.x = e2e.XServer("1600x900x24")  # room for the panel's widest
        self.addCleanup(self.x.close)
        clip = self.home.work / "loop.mp4"
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi",
                        "-i", "testsrc=size=320x180:rate=25:duration=4", "-c:v", "libx264", str(clip)], check=True)
        (self.home.config_dir / "inputs").mkdir(parents=True, exist_ok=True)
        (self.home.config_dir / "inputs" / "default.toml").write_text(
            'format = 1\n[[input]]\nname = "local"\n[[input.channel]]\nname = "loop"\nkind = "video"\n'
            f'source = "clip:{clip}"\nbpm = 120.0\nbars = 2\n')
        app, window, marks = self.screen_app("wall")
        # Room for the whole output inspector.
        self.resize(window, marks, 1500, 880)

        def journal() -> list:
            return [(next(iter(e["request"])), e["request"][next(iter(e["request"]))])
                    for e in app.ctl("journal", {})["entries"] if e["author"] == "gui"]

        def sent(op: str, **params) -> list:
            return [p for o, p in journal() if o == op and all(p.get(k) == v for k, v in params.items())]

        def texts() -> list:
            return [t["text"] for t in self.last_frame(marks)["texts"]]

        def typed(field: str, text: str) -> None:
            # Held clicks until the field has the keyboard: keys typed before it are lost.
            def editing() -> bool:
                self.click(window, self.mark(marks, field))
                return self.x.until(lambda: self.mark(marks, f"{field}:editing"), 3)
            self.assertTrue(self.x.until(lambda: self.mark(marks, field) and editing(), 30), texts())
            self.retype(window, marks, text, 120)
            self.keys(window, "Return")

        # The video mix's inspector shows its picture, which reads the screen input.
        # A quick click (press and release at once) opens it, drawn with no
        # other input after it.
        self.click_bare(window, marks, "video-mix-card:wall")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "+ Add shader"), 15), texts())
        self.assertTrue(self.x.until(lambda: self.mark(marks, "picture"), 30), (texts(), app.ctl("video_status")))
        self.x.screenshot(window, self.shots / "mix-first.png")
        # Ctrl+C on the focused mix puts its stack on the shader clipboard.
        self.hold(window, "ctrl+c")
        self.assertTrue(self.x.until(
            lambda: ((app.ctl("get_state").get("clipboard") or {}).get("stack") or {}).get("mix") == "wall", 15),
            (app.ctl("get_state").get("clipboard"), texts()))
        # The screen input: its live picture, "Live" and its format badge.
        self.click_mark(window, marks, "input:local\u00b7desk")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "picture") and self.mark(marks, "format-badge")
                                     and "Live" in texts(), 30), (texts(), app.ctl("video_status")))
        x0, y0, x1, y1 = self.mark(marks, "picture")
        shot = self.x.screenshot(window, self.shots / "video-input.png")
        subprocess.run(["convert", str(shot), "-crop", f"{int(x1 - x0) - 90}x{int(y1 - y0) - 60}+{int(x0) + 80}"
                        f"+{int(y0) + 40}", str(self.shots / "input-picture.png")], check=True)
        self.assertFalse(self.flat(self.shots / "input-picture.png"))
        self.assertTrue(any(t.startswith("1600\u00d7900 \u00b7 ") for t in texts()), texts())
        # The source picker lists the sources, the one shown now said so.
        self.click_mark(window, marks, "source")
        self.assertTrue(self.x.until(lambda: "shown now" in texts(), 15), texts())

        # The clip: refused BPMs journal nothing; 128 keeps its bars; a start of 0 takes the start off.
        self.click_mark(window, marks, "input:local\u00b7loop")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "clip-bpm"), 15), texts())
        too_fast = ("1000", "a clip's bpm is between 20 and 999, not 1000")
        for text, words in [too_fast, ("abc", "a BPM is a number"), too_fast, ("nan", "a BPM is a number")]:
            self.assertTrue(self.x.until(lambda: typed("clip-bpm", text) or self.x.until(
                lambda: words in texts(), 3), 30), texts())
        self.assertEqual(sent("update_input"), [])
        kept = {"bpm": 128.0, "bars": 2}
        self.assertTrue(self.x.until(lambda: typed("clip-bpm", "128") or self.x.until(
            lambda: [p for p in sent("update_input", input="local\u00b7loop") if p["clip"] == kept], 3), 30), journal())
        app.ctl("update_input", {"input": "loop", "clip": {"bpm": 128.0, "bars": 2, "start_beat": 4.0}})
        sent_before = len(sent("update_input"))
        self.assertTrue(self.x.until(lambda: typed("clip-start", "0") or self.x.until(
            lambda: len(sent("update_input")) > sent_before, 3), 30), journal())
        self.assertEqual(sent("update_input")[-1]["clip"], kept)
        self.x.screenshot(window, self.shots / "clip.png")

        # "+ Video mix" makes Video 1, then Video 2; a slot's "↓" sends the whole list.
        # A click that lands while the cards move under it (a loaded machine
        # draws the new card late) is lost: it is made again until the mix is.
        def video_mixes() -> list[str]:
            return [m["name"] for m in app.ctl("get_state")["video_mixes"]]
        for name in ("Video 1", "Video 2"):
            def made() -> bool:
                if name not in video_mixes():
                    self.click_mark(window, marks, "add-video-mix")
                return self.x.until(lambda: name in video_mixes(), 5)
            self.assertTrue(self.x.until(made, 30), journal())
        app.ctl("set_mix_inputs", {"mix": "Video 1", "inputs": ["local\u00b7desk", "local\u00b7loop"]})
        self.click_bare(window, marks, "video-mix-card:Video 1")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "slot-down:0"), 15), texts())
        self.click_mark(window, marks, "slot-down:0")
        self.assertTrue(self.x.until(lambda: sent("set_mix_inputs"), 15), journal())
        self.assertEqual([i["name"] for i in sent("set_mix_inputs")[-1]["inputs"]], ["loop", "desk"])
        self.x.screenshot(window, self.shots / "video-mix.png")

        # A video output from the add sheet: NDI off and on again keeps its window; the display pill sends it.
        outputs = lambda: {o["name"]: o for o in app.ctl("get_state")["video"]}  # noqa: E731
        before = set(outputs())
        self.open_add_sheet(window, marks)
        self.click_mark(window, marks, "add-side:Output")
        self.click_mark(window, marks, "add-kind:14")
        self.assertTrue(self.x.until(lambda: self.shown(marks, "New video output"), 15))
        self.click_mark(window, marks, "add-go")
        self.assertTrue(self.x.until(lambda: set(outputs()) - before, 15))
        [output] = set(outputs()) - before
        self.assertTrue(self.x.until(lambda: self.keys(window, "ctrl+1") or self.mark(marks, "video-ndi:Off"), 30))
        self.click_mark(window, marks, "video-ndi:Off")
        self.assertTrue(self.x.until(lambda: outputs()[output].get("ndi") is None, 15), outputs())
        self.click_mark(window, marks, "video-ndi:On")
        self.assertTrue(self.x.until(lambda: outputs()[output].get("ndi") == f"zelmor {output}", 15), outputs())
        self.assertFalse(sent("set_video_output", output=output)[-1].get("window", False))
        self.assertTrue(self.x.until(lambda: self.mark(marks, "out-display:screen"), 15),
                        [m["id"] for m in self.last_frame(marks)["inspector-marks"]])
        self.click_mark(window, marks, "out-display:screen")
        self.assertTrue(self.x.until(lambda: sent("set_video_output", window=True, display="screen"), 15), journal())
        app.ctl("set_video_output", {"output": output, "window": True, "display": "+2"})
        self.assertTrue(self.x.until(lambda: "+2 isn't connected: the window opens when it is back, or pick "
                                     "another." in " ".join(texts()), 15), texts())
        self.assertEqual((outputs()[output]["window"], outputs()[output]["display"]), (True, "+2"))
        self.x.screenshot(window, self.shots / "video-output.png")
        if os.environ.get("ZELMOR_E2E_KEEP_SHOTS"):
            subprocess.run(["cp", "-r", str(self.shots), os.environ["ZELMOR_E2E_KEEP_SHOTS"] + "-inspect"], check=False)


@unittest.skipIf(MISSING, f"needs {', '.join(MISSING)}")
class VideoPickersTest(WindowCase):
    def chevron_and_gap(self, shot: Path, rect: list) -> tuple[int, int]:
        """The picker drawn in `rect`, its middle rows averaged column by
        column and read from the right edge in: how many columns the ink
        nearest the edge (the chevron) takes, and how many bare ones part it
        from the words."""
        x0, y0, x1, y1 = (int(v) for v in rect)
        width, cy = x1 - x0 - 4, (y0 + y1) // 2
        out = subprocess.run(["convert", str(shot), "-crop", f"{width}x8+{x0 + 2}+{cy - 4}", "+repage",
                              "-colorspace", "Gray", "-scale", f"{width}x1!", "-depth", "8", "txt:-"],
                             capture_output=True, text=True, check=True).stdout
        grey = [float(m.group(1)) for m in re.finditer(r"^\d+,0: \(([\d.]+)", out, re.M)]
        ground = min(grey)
        ink = [g > ground + 0.15 * (max(grey) - ground) for g in grey]
        runs = []  # alternating bare and inked runs from the right
        for mark in reversed(ink):
            if not runs or runs[-1][0] != mark:
                runs.append([mark, 0])
            runs[-1][1] += 1
        if runs and not runs[0][0]:
            runs.pop(0)  # the picker's own edge
        return (runs[0][1], runs[1][1]) if len(runs) >= 3 else (0, 0)

    def test_the_output_pickers_name_ends_clear_of_its_chevron(self):
        long = "Projector at the back of the hall behind the curtain"
        outputs = self.home.config_dir / "outputs" / "default.toml"
        outputs.parent.mkdir(parents=True, exist_ok=True)
        outputs.write_text(f'format = 1\n\n[[video]]\nname = "stage"\n\n[[video]]\nname = "{long}"\n')
        app, window, marks = self.marked_app()
        self.assertTrue(self.x.until(lambda: self.keys(window, "ctrl+5") or self.mark(marks, "video-output"), 30))
        # A short name drawn whole, then a long one cut with "…".
        for name, words in [("stage", "stage"), (long, None)]:
            if name == long:
                self.click_mark(window, marks, "video-output")
                self.click_mark(window, marks, f"video-output-row:{long}")
            def drawn() -> list | None:
                rect = self.mark(marks, "video-output")
                texts = [t for t in self.last_frame(marks)["texts"] if rect and rect[0] <= t["rect"][0] < rect[2]
                         and t["text"] == (words or t["text"]) and (words or t["text"].endswith("\u2026"))]
                return rect if texts and not self.mark(marks, f"video-output-row:{long}") else None
            self.assertTrue(self.x.until(drawn, 15), self.texts(marks))
            shot = self.x.screenshot(window, self.shots / f"picker-{len(name)}.png")
            chevron, gap = self.chevron_and_gap(shot, drawn())
            self.assertLessEqual(chevron, 11, f"{name}: the chevron's ink runs into the name")
            self.assertGreaterEqual(gap, 2, name)


if __name__ == "__main__":
    e2e.main()
