"""Nothing a new user meets covers a control: "Takes · 1" opens beside the
first-run tiles, the welcome card takes the first click after launch and goes
once an input is added by hand, and the narrowest page with the panel open
keeps Main readable and its header in place."""

import json
import time
import unittest

import zelmor_e2e as e2e
from test_mix_edits import tone_clip_input, write_tone
from window_case import MISSING, PEER, WindowCase


@unittest.skipIf(MISSING or not PEER, f"needs {', '.join(MISSING) or 'ZELMOR_X_PEER'}")
class ReachTest(WindowCase):
    def test_the_takes_entry_opens_under_the_first_run_tiles(self):
        marks = self.shots / "marks.jsonl"
        app = self.start_app(bus=False, env={"ZELMOR_UI_MARKS": str(marks)})
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.assertTrue(self.x.until(lambda: self.mapped(window)), self.x.info(window))
        app.ctl("record_start")
        time.sleep(1.2)
        app.ctl("record_stop")
        self.assertTrue(self.x.until(lambda: self.shown(marks, "Takes \u00b7 1"), 20), self.texts(marks))
        # No input row: the first-run tiles stand above the entry.
        self.assertTrue(self.mark(marks, "add-first-run:0"), self.marks_of(marks)["ids"].keys())
        self.click_until(window, marks, "mix-takes", lambda: self.mark(marks, "takes-replay:0"))
        self.assertTrue(self.mark(marks, "takes-replay:0"), self.texts(marks))
        self.x.screenshot(window, self.shots / "takes-open.png")

    def test_the_welcome_takes_the_first_click_after_launch(self):
        self.setup_file.unlink()
        marks = self.shots / "marks.jsonl"
        # The pointer waits where the card's button will be: the window opens
        # under it, unfocused, and its first click is the one that counts.
        self.x.tool(["xdotool", "mousemove", "612", "432"])
        app = self.start_app(bus=False, env={"ZELMOR_UI_MARKS": str(marks)})
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.assertTrue(self.x.until(lambda: self.steady(marks, "welcome-start"), 20))
        x0, y0, x1, y1 = self.mark(marks, "welcome-start")
        origin = self.x.info(window)
        left, top = int(origin.get("Absolute upper-left X", 0)), int(origin.get("Absolute upper-left Y", 0))
        self.x.tool(["xdotool", "mousemove", str(left + int((x0 + x1) / 2)), str(top + int((y0 + y1) / 2)),
                     "sleep", "0.2", "click", "1"])
        self.assertTrue(self.x.until(lambda: any(e["label"] == "start jamming"
                                                 for e in app.ctl("history")["entries"]), 30),
                        app.ctl("history")["entries"])

    def test_an_input_added_by_hand_lets_the_welcome_go(self):
        self.setup_file.unlink()
        marks = self.shots / "marks.jsonl"
        app = self.start_app(bus=False, env={"ZELMOR_UI_MARKS": str(marks)})
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "welcome-start"), 20))
        self.open_add_sheet(window, marks)
        self.click_mark(window, marks, "add-kind:7")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "add-port"), 15))
        def added() -> bool:
            return any(c["id"].startswith("local·osc-") for i in app.ctl("get_state")["inputs"] for c in i["channels"])
        self.assertTrue(self.click_until(window, marks, "add-go", added, 30), self.texts(marks))
        self.assertTrue(self.x.until(lambda: self.mark(marks, "welcome-start") is None, 15), self.texts(marks))
        self.assertEqual(self.setup_file.read_text(), "shown = true\n")
        self.keys(window, "ctrl+1")
        self.assertTrue(self.x.until(lambda: "body:Mix" in self.marks_of(marks)["rects"], 15))
        self.x.screenshot(window, self.shots / "added-by-hand.png")

    def test_the_narrowest_page_keeps_main_readable_with_the_panel_open(self):
        marks = self.shots / "marks.jsonl"
        tone_clip_input(self.home, 440, 0.3)
        self.start_app(bus=False, env={"ZELMOR_UI_MARKS": str(marks)})
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.assertTrue(self.x.until(lambda: self.mapped(window)), self.x.info(window))
        self.resize(window, marks, 1008, 600)
        self.assertTrue(self.x.until(lambda: self.steady(marks, "input:local·tone"), 15))

        def header() -> dict:
            ids = self.marks_of(marks)["ids"]
            return {k: v for k, v in ids.items() if k in ("gear", "tab:Mix", "tab:Video", "record")}
        closed = header()
        self.assertTrue(closed, self.marks_of(marks)["ids"].keys())
        self.click_mark(window, marks, "input:local·tone")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "name") and self.steady(marks, "main-head"), 15))
        self.assertEqual(header(), closed)
        # The mixes column keeps room for Main's card, its name whole.
        head = self.mark(marks, "main-head")
        self.assertGreaterEqual(head[2] - head[0], 240, json.dumps(self.marks_of(marks)["ids"]))
        self.assertIn("Main", self.texts(marks))
        self.assertIn("Main", e2e.words_in(self.x.screenshot(window, self.shots / "narrow-panel.png")))
        self.click_mark(window, marks, "close")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "name") is None, 15))
        self.assertEqual(header(), closed)

    def test_the_first_run_tiles_keep_their_labels_whole_and_clear_of_their_icons_on_the_smallest_page(self):
        app, window, marks = self.marked_app()
        self.mix_tab_drawn(marks)
        self.resize(window, marks, 1008, 504)
        labels = {0: "Audio device", 1: "An app’s sound", 6: "Controller", 5: "Video"}

        def tiles() -> dict[int, tuple[list, list[dict]]]:
            """Each tile's rect and the texts drawn inside it."""
            frame = self.last_frame(marks)
            out = {}
            for m in frame["inspector-marks"]:
                if m["id"].startswith("add-first-run:"):
                    x0, y0, x1, y1 = m["rect"]
                    inside = [t for t in frame["texts"] if x0 <= t["rect"][0] and t["rect"][2] <= x1 + 1
                              and y0 <= t["rect"][1] and t["rect"][3] <= y1 + 1]
                    out[int(m["id"].split(":")[1])] = (m["rect"], sorted(inside, key=lambda t: t["rect"][1]))
            return out

        def clear(shot: str) -> None:
            self.assertTrue(self.x.until(lambda: len(tiles()) == 4, 15), self.marks_of(marks)["ids"].keys())
            self.x.screenshot(window, self.shots / shot)
            for kind, (rect, texts) in tiles().items():
                # The label reads whole, in rows of whole words.
                self.assertEqual(" ".join(t["text"] for t in texts), labels[kind], (shot, kind, texts))
                # The icon, 18 wide, is centred 22 in from the tile's left:
                # a label row starts right of it or under it.
                for t in texts:
                    self.assertTrue(t["rect"][0] >= rect[0] + 31 or t["rect"][1] >= rect[1] + 31, (shot, kind, t))
        clear("tiles-narrowest.png")
        # The side panel open beside them leaves the tiles a narrower column.
        self.click_mark(window, marks, "output:audio out")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "close"), 15), self.marks_of(marks)["ids"].keys())
        self.assertTrue(self.x.until(lambda: self.mark(marks, "add-first-run:0") and
                                     self.mark(marks, "add-first-run:0")[2] < 200, 15))
        clear("tiles-beside-panel.png")
        # The Outputs column's card beside them: its title cut short reads whole under the pointer.
        title = next(t for t in self.last_frame(marks)["texts"] if t["text"].startswith("Where sh"))
        x0, y0, x1, y1 = title["rect"]
        for dx in (0, 1):
            self.x.tool(["xdotool", "mousemove", "--window", window, str(int(x0 + 20 + dx)), str(int((y0 + y1) / 2))])
        self.assertTrue(self.x.until(lambda: "go?" in e2e.words_in(
            self.x.screenshot(window, self.shots / "card-title-tip.png"), 11), 15))

    def test_input_names_stay_whole_beside_the_panel_on_the_smallest_page(self):
        clip = self.home.root / "tone.wav"
        write_tone(clip, 440, 0.5, 2.0)
        app, window, marks = self.marked_app()
        self.resize(window, marks, 1008, 504)
        for name in ("clip", "clip two"):
            app.ctl("add_input", {"name": name, "kind": "audio", "source": f"clip:{clip}"})
        self.assertTrue(self.x.until(lambda: self.steady(marks, "input:local·clip two"), 15), self.texts(marks))
        self.click_mark(window, marks, "input:local·clip")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "close"), 15), self.marks_of(marks)["ids"].keys())

        def names() -> list[str]:
            """The texts drawn in the input rows' name lines."""
            frame = self.last_frame(marks)
            rows = [m["rect"] for m in frame["inspector-marks"] if m["id"].startswith("input:local·")]
            return [t["text"] for t in frame["texts"] for r in rows
                    if r[0] <= t["rect"][0] and t["rect"][2] <= r[2] and r[1] <= t["rect"][1] < (r[1] + r[3]) / 2]
        self.assertTrue(self.x.until(lambda: {"clip", "clip two"} <= set(names()), 15), names())
        self.x.screenshot(window, self.shots / "names-beside-panel.png")


if __name__ == "__main__":
    e2e.main()
