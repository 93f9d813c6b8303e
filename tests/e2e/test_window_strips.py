"""Window cases for the channel strips of a narrow mixes column and the
video mix inspector's words: nothing drawn over anything else, nothing said
twice."""

import os
import shutil
import time
import unittest

import zelmor_e2e as e2e
from test_mix_edits import tone_clip_input
from window_case import MISSING, PEER, WindowCase

# A folder the screenshots are copied to, to look at them after the run.
KEEP = os.environ.get("ZELMOR_KEEP_SHOTS")


def overlap(a: list, b: list) -> bool:
    return a[0] < b[2] and b[0] < a[2] and a[1] < b[3] and b[1] < a[3]


@unittest.skipIf(MISSING or not PEER, f"needs {', '.join(MISSING) or 'ZELMOR_X_PEER'}")
class StripsTest(WindowCase):
    def started(self):
        """The window on a hub with one clip channel, its marks written."""
        tone_clip_input(self.home, 440, 0.3)
        if KEEP:
            self.addCleanup(lambda: [shutil.copy(shot, KEEP) for shot in self.shots.glob("*.png")])
        marks = self.shots / "marks.jsonl"
        app = self.start_app(bus=False, env={"ZELMOR_UI_MARKS": str(marks)})
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.assertTrue(self.x.until(lambda: self.mapped(window)), self.x.info(window))
        return app, window, marks

    def narrow_column(self):
        """The window at its smallest with a destination's inspector open:
        the mixes column is at its narrowest. Main is unfolded and the band's
        mix holds the one channel."""
        app, window, marks = self.started()
        self.resize(window, marks, 1008, 504)
        app.ctl("add_mix", {"name": "Band", "kind": "audio"})
        app.ctl("add_to_mix", {"mix": "Band", "input": "local·tone"})
        app.ctl("add_destination", {"name": "lights", "target": {"host": "127.0.0.1", "port": 9001},
                                    "filter": ["/zelmor/"]})
        self.press_until(window, marks, "output:lights", "more")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "main-fold"), 15))

        def unfolded() -> bool:
            self.click(window, self.mark(marks, "main-fold"))
            return self.x.until(lambda: any(i.startswith("strip-name:") for i in self.marks_of(marks)["ids"]), 3)
        self.assertTrue(self.x.until(unfolded, 20), self.marks_of(marks)["ids"].keys())
        return app, window, marks

    def requests(self, app, name: str) -> list[dict]:
        return [e["request"][name] for e in app.ctl("journal", {})["entries"]
                if e["author"] == "gui" and name in e["request"]]

    def row_parts(self, marks, fader: str, buttons: list[str]) -> tuple[list, list, list[dict]]:
        """A strip's fader as painted (its knob reaches 6 past the marked
        track), its buttons and the words drawn on its row."""
        track = self.mark(marks, fader)
        painted = [track[0] - 6, track[1], track[2] + 6, track[3]]
        rects = [self.mark(marks, b) for b in buttons]
        words = [t for t in self.last_frame(marks)["texts"]
                 if t["rect"][1] < track[3] and track[1] < t["rect"][3] and t["rect"][0] < rects[-1][2]]
        return painted, rects, words

    def test_a_narrow_column_keeps_each_strips_name_fader_words_and_buttons_apart(self):
        app, window, marks = self.narrow_column()

        def ids():
            return self.marks_of(marks)["ids"]

        def strips_shown() -> bool:
            block = self.mark(marks, "control-block")
            return bool(block and block[2] - block[0] <= 240 and any(i.startswith("fader:") for i in ids())
                        and "mix-fader:Band:local·tone" in ids())
        self.assertTrue(self.x.until(strips_shown, 15), ids().keys())
        self.x.screenshot(window, self.shots / "narrow-strips.png")
        block = self.mark(marks, "control-block")
        key = next(i for i in ids() if i.startswith("fader:")).split(":", 1)[1]
        strips = [(f"fader:{key}", [f"mute:{key}", f"solo:{key}"]),
                  ("mix-fader:Band:local·tone", ["mix-mute:Band:local·tone"])]
        for fader, buttons in strips:
            with self.subTest(fader):
                painted, rects, words = self.row_parts(marks, fader, buttons)
                # The fader keeps its knob 20 to travel and stays off the buttons.
                self.assertGreaterEqual(painted[2] - painted[0] - 12, 20, painted)
                for b in rects:
                    self.assertFalse(overlap(painted, b), (painted, b))
                    self.assertLessEqual(b[2], block[2], (b, block))
                # The name, cut with "…", ends before the fader; the dB words, when drawn, touch nothing.
                self.assertTrue(words, self.last_frame(marks)["texts"])
                for w in words:
                    if w["text"] in ("M", "S"):
                        continue
                    self.assertFalse(overlap(w["rect"], painted), (w, painted))
                    for b in rects:
                        self.assertFalse(overlap(w["rect"], b), (w, b))
                for a in words:
                    for b in words:
                        if a is not b:
                            self.assertFalse(overlap(a["rect"], b["rect"]), (a, b))

        # Main's fader still edits the gain and shows it while hovered, and its mute is reachable.
        track = self.mark(marks, f"fader:{key}")
        y = (track[1] + track[3]) // 2
        self.x.tool(["xdotool", "mousemove", "--window", window, str(track[0] + 2), str(y), "mousedown", "1",
                     "sleep", "0.3"])
        for step in range(1, 6):
            self.x.tool(["xdotool", "mousemove", "--window", window, str(track[0] + 2 + 2 * step), str(y), "sleep", "0.1"])
        self.x.tool(["xdotool", "sleep", "0.3"])
        self.x.screenshot(window, self.shots / "narrow-strips-drag.png")
        self.x.tool(["xdotool", "mouseup", "1"])
        self.assertTrue(self.x.until(lambda: [r for r in self.requests(app, "set_mix_gain") if r["mix"] == "main"], 15))
        self.x.tool(["xdotool", "mousemove", "--window", window, str(track[0] + 4), str(y)])
        time.sleep(1.5)
        self.x.screenshot(window, self.shots / "narrow-strips-tip.png")

        self.click(window, self.mark(marks, f"mute:{key}"))
        self.assertTrue(self.x.until(lambda: self.requests(app, "update_input"), 15))
        self.click(window, self.mark(marks, "mix-mute:Band:local·tone"))
        self.assertTrue(self.x.until(lambda: self.requests(app, "set_mix_mute"), 15))

    def test_an_empty_video_mix_with_nothing_to_add_says_it_is_black_and_where_its_inputs_come_from(self):
        app, window, marks = self.started()
        app.ctl("add_mix", {"name": "stage", "kind": "video"})
        self.assertTrue(self.x.until(lambda: self.mark(marks, "video-mix-card:stage"), 30))

        def opened() -> bool:
            self.click(window, self.mark(marks, "video-mix-card:stage"))
            return self.x.until(lambda: self.shown(marks, "Remove mix"), 3)
        self.assertTrue(self.x.until(opened, 20), self.last_frame(marks)["texts"])

        def said(start: str) -> list[str]:
            return [t["text"] for t in self.last_frame(marks)["texts"] if t["text"].startswith(start)]
        self.assertTrue(self.x.until(lambda: said("No video input yet"), 15), self.last_frame(marks)["texts"])
        self.x.screenshot(window, self.shots / "empty-video-mix.png")
        # No chips of channels follow: "below" is the hint at the block's end, which says where to add one.
        # Each hint is drawn in wrapped lines: read them as one text.
        drawn = " ".join(t["text"] for t in self.last_frame(marks)["texts"])
        black = "None yet: it is black. Add a camera, a screen or an NDI source below."
        where = "No video input yet: add a camera, a screen or an NDI source in Inputs."
        self.assertEqual((drawn.count(black), drawn.count(where)), (1, 1), drawn)
        self.assertLess(drawn.index(black), drawn.index(where))
        # Its picture: the engine's black frame, or the stand-in saying so
        # until the first frame comes.
        self.assertTrue(self.x.until(lambda: said("black: no input yet") or self.mark(marks, "picture"), 15),
                        self.last_frame(marks)["texts"])


if __name__ == "__main__":
    e2e.main()
