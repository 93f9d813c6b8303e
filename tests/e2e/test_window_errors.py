"""Errors read whole in the window, where they are made: a rename the hub
refuses from a Mix row says why under the row's field, wrapped inside the
window at its smallest size; a failing output's status card, cut short in
the inspector, reads whole under the pointer; a clip the hub refuses is
said about the clip, whole, on the add sheet's status line."""

import shutil
import subprocess
import unittest

import zelmor_e2e as e2e
from test_mix_edits import write_tone
from window_case import MISSING, PEER, WindowCase

NAME_RULE = "is not a channel name (1–32 characters, no '·', '/' or control characters, not '.' or '..')"


@unittest.skipIf(MISSING or not PEER, f"needs {', '.join(MISSING) or 'ZELMOR_X_PEER'}")
class ErrorsTest(WindowCase):
    def test_a_rename_refused_from_its_row_says_why_under_the_field_whole(self):
        clip = self.home.root / "tone.wav"
        write_tone(clip, 440, 0.5, 2.0)
        app, window, marks = self.marked_app()
        # The smallest window, where a line at the tab's foot has half its width.
        self.resize(window, marks, 1008, 504)
        app.ctl("add_input", {"name": "tone", "kind": "audio", "source": f"clip:{clip}"})
        self.assertTrue(self.x.until(lambda: self.mark(marks, "input:local·tone"), 20), self.texts(marks))

        self.right_click(window, self.steady(marks, "input:local·tone"))
        self.press_until(window, marks, "menu:rename", "rename")
        typed = "t" * 40
        self.key_alone(window, marks, "ctrl+a")
        self.type_alone(window, marks, typed, 20)
        self.key_alone(window, marks, "Return")
        said = f'"{typed}" {NAME_RULE}'

        # The field opens again with what was typed; under it, the hub's
        # reason in rows that together say it all, none past the window.
        def under_field() -> list[dict]:
            frame = self.last_frame(marks)
            field = next((m["rect"] for m in frame["inspector-marks"] if m["id"] == "rename"), None)
            if field is None:
                return []
            return sorted((t for t in frame["texts"] if field[3] < t["rect"][1] < field[3] + 90
                           and abs(t["rect"][0] - field[0]) < 24), key=lambda t: t["rect"][1])

        def whole() -> bool:
            return " ".join(t["text"] for t in under_field()).endswith(said)
        self.assertTrue(self.x.until(whole, 20), (self.texts(marks), under_field()))
        self.x.screenshot(window, self.shots / "row-refused.png")
        self.assertTrue(all(0 <= t["rect"][0] and t["rect"][2] <= 1008 for t in under_field()), under_field())
        self.assertFalse([t for t in self.texts(marks) if "…" in t and "channel name" in t], self.texts(marks))

        # Escape leaves the field; the name stays the hub's.
        self.hold(window, "Escape")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "rename") is None, 15))
        self.assertFalse(self.x.until(whole, 1))
        self.assertIn("tone", [c["name"] for i in app.ctl("get_state")["inputs"] for c in i["channels"]])

    def test_a_failing_outputs_status_cut_in_the_inspector_reads_whole_under_the_pointer(self):
        app, window, marks = self.marked_app()
        # No NDI runtime here: sending fails with a long reason.
        app.ctl("add_input", {"name": "cam", "kind": "video", "source": "ndi:Cam A"})
        app.ctl("set_video_output", {"output": "stage", "ndi": "Zelmor Stage"})
        self.click_mark(window, marks, "output:stage")

        def cut() -> list[float] | None:
            """Where the newest frame draws the reason, cut."""
            return next((t["rect"] for t in self.last_frame(marks)["texts"]
                         if t["text"].startswith("The NDI runtime") and t["text"].endswith("…")), None)
        self.assertTrue(self.x.until(cut, 20), self.texts(marks))
        x0, y0, x1, y1 = self.steady(marks, "status")
        # Away from it, the end of the reason is nowhere on screen.
        self.x.tool(["xdotool", "mousemove", "--window", window, str(int(x1) + 1), str(int(y1) + 60)])
        self.assertNotIn("trying", e2e.words_in(self.x.screenshot(window, self.shots / "card.png"), 11))

        # The pointer goes over the reason where the window draws it now: the
        # panel's first frame lays the card out before its scroll bar takes
        # room, and the card moves in the next, which a loaded machine may
        # draw after the case has looked.
        def read_whole_under_the_pointer() -> bool:
            if (at := cut()) is None:
                return False
            x0, y0, x1, y1 = at
            for dx in (0, 1):
                self.x.tool(["xdotool", "mousemove", "--window", window, str(int((x0 + x1) / 2) + dx),
                             str(int((y0 + y1) / 2))])
            return "trying" in e2e.words_in(self.x.screenshot(window, self.shots / "card-tip.png"), 11)
        self.assertTrue(self.x.until(read_whole_under_the_pointer, 15), self.texts(marks))


    @unittest.skipUnless(shutil.which("ffmpeg"), "ffmpeg makes the clip")
    def test_a_clip_the_hub_refuses_is_said_about_the_clip_whole_on_the_add_sheet(self):
        from test_video_clips import make_clip
        big, notes = self.home.work / "big.mp4", self.home.work / "notes.mp4"
        make_clip(big, "64x48", 2)
        notes.write_text("a list of songs, not a video\n")
        app, window, marks = self.marked_app()

        def channels() -> list[str]:
            return [c["name"] for i in app.ctl("get_state")["inputs"] for c in i["channels"]]

        def status() -> list[dict]:
            """The rows of the sheet's status line, top down."""
            frame = self.last_frame(marks)
            block = next((r["rect"] for r in frame["rects"] if r["name"] == "add-status"), None)
            if block is None:
                return []
            return sorted((t for t in frame["texts"] if block[1] - 1 <= (t["rect"][1] + t["rect"][3]) / 2 <= block[3] + 1
                           and block[0] - 1 <= t["rect"][0] <= block[2]), key=lambda t: t["rect"][1])

        def refused(path, name: str, said: str) -> None:
            """Adds `path` as a clip named `name` from the sheet and reads the refusal."""
            self.open_add_sheet(window, marks)
            self.clip_typed(window, marks, str(path), 20)
            self.click_mark(window, marks, "add-name")
            self.retype(window, marks, name, 20)
            whole = lambda: " ".join(t["text"] for t in status()) == said  # noqa: E731
            self.assertTrue(self.click_until(window, marks, "add-go", whole, 30), status())
            # On the screen as in the frame, the end of it too.
            x0, y0, x1, y1 = (int(v) for v in next(r["rect"] for r in self.last_frame(marks)["rects"]
                                                   if r["name"] == "add-status"))
            shot = self.x.screenshot(window, self.shots / f"{path.stem}-refused.png")
            crop = self.shots / f"{path.stem}-status.png"
            subprocess.run(["convert", str(shot), "-crop", f"{x1 - x0 + 4}x{y1 - y0 + 4}+{x0 - 2}+{y0 - 2}", "+repage",
                            str(crop)], check=True, timeout=60)
            self.assertIn(said.split()[-1], e2e.words_in(crop), said)
            self.hold(window, "Escape")
            self.assertTrue(self.x.until(lambda: self.mark(marks, "add-go") is None, 15))

        app.ctl("add_input", {"name": "big", "kind": "video", "source": f"clip:{big}", "copy": True})
        self.assertTrue(self.x.until(lambda: self.mark(marks, "input:local·big"), 20), self.texts(marks))
        # The same file again: the hub plays its copy, which "big" has.
        refused(big, "big2", "big.mp4 is added already: the input big plays it")
        # Text named .mp4: the hub's reason, whole, past the status line's width.
        refused(notes, "notes", f"{notes}: no video track (or not a file FFmpeg reads)")
        self.assertNotIn("big2", channels())
        self.assertNotIn("notes", channels())


if __name__ == "__main__":
    e2e.main()
