"""Window cases for the window as a musician sees it at its smallest: what
a narrow column holds stays inside it and off its neighbours."""

import time
import unittest

import zelmor_e2e as e2e
from test_mix_edits import tone_clip_input
from window_case import MISSING, PEER, WindowCase


def overlap(a: list, b: list) -> bool:
    return a[0] < b[2] and b[0] < a[2] and a[1] < b[3] and b[1] < a[3]


@unittest.skipIf(MISSING or not PEER, f"needs {', '.join(MISSING) or 'ZELMOR_X_PEER'}")
class LookTest(WindowCase):
    def smallest_with_inspector(self):
        """The window at its smallest with a band's mixes, a destination and
        the destination's inspector open, which leaves the mixes' column narrow."""
        tone_clip_input(self.home, 440, 0.3)
        marks = self.shots / "marks.jsonl"
        app = self.start_app(bus=False, env={"ZELMOR_UI_MARKS": str(marks)})
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.assertTrue(self.x.until(lambda: self.mapped(window)), self.x.info(window))
        self.resize(window, marks, 1008, 504)
        app.ctl("add_mix", {"name": "Band", "kind": "audio"})
        app.ctl("add_destination", {"name": "lights", "target": {"host": "127.0.0.1", "port": 9001},
                                    "filter": ["/zelmor/"]})
        self.press_until(window, marks, "output:lights", "more")
        return app, window, marks

    def drawn(self, marks, text: str) -> list | None:
        return next((t["rect"] for t in self.last_frame(marks)["texts"] if t["text"] == text), None)

    def test_a_narrow_mixes_column_keeps_its_words_apart_and_inside_the_control_block(self):
        app, window, marks = self.smallest_with_inspector()
        def narrow() -> bool:
            block = self.mark(marks, "control-block")
            return bool(block and block[2] - block[0] <= 240 and self.drawn(marks, "Details"))
        self.assertTrue(self.x.until(narrow, 15), self.mark(marks, "control-block"))
        self.x.screenshot(window, self.shots / "narrow-mixes.png")
        frame = self.last_frame(marks)
        details = self.drawn(marks, "Details")
        # The column's title is cut short of the "Details" switch, never under it.
        title = next(t for t in frame["texts"] if t["text"].startswith("AU"))
        self.assertFalse(overlap(title["rect"], details), (title, details))
        self.assertLessEqual(title["rect"][2], details[0], title)
        # The Control block's line stays inside the block.
        block = self.mark(marks, "control-block")
        line = next(t for t in frame["texts"] if t["text"].startswith("1 in") or t["text"].startswith("0 in"))
        self.assertLessEqual(line["rect"][2], block[2], (line, block))


    def test_the_first_run_sound_card_stands_under_the_audio_out_row_and_inside_its_column(self):
        tone_clip_input(self.home, 440, 0.3)
        marks = self.shots / "marks.jsonl"
        self.start_app(bus=False, env={"ZELMOR_UI_MARKS": str(marks)})
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.assertTrue(self.x.until(lambda: self.mapped(window)), self.x.info(window))
        title = "Where should sound go?"
        self.assertTrue(self.x.until(lambda: self.mark(marks, "output:audio out") and self.drawn(marks, title), 30),
                        self.last_frame(marks)["texts"])
        self.x.screenshot(window, self.shots / "first-run.png")
        row = self.mark(marks, "output:audio out")
        for drawn in (self.drawn(marks, title), self.mark(marks, "send-elsewhere")):
            self.assertFalse(overlap(row, drawn), (row, drawn))
        # A click on the card's title is the card's: the row's inspector stays shut.
        self.click(window, self.drawn(marks, title))
        time.sleep(1)
        self.assertFalse(self.shown(marks, "Remove output"), self.last_frame(marks)["texts"])

        # With the row's inspector open the column is narrow: the card's words are cut inside it.
        def opened() -> bool:
            self.click(window, self.mark(marks, "output:audio out"))
            return self.x.until(lambda: self.shown(marks, "Remove output"), 3)
        self.assertTrue(self.x.until(opened, 20), self.last_frame(marks)["texts"])

        def inside() -> bool:
            right = self.mark(marks, "mix-plus:outputs")[2]
            words = [t for t in self.last_frame(marks)["texts"]
                     if t["text"].startswith("Where should") or t["text"].startswith("Or send to")]
            return len(words) == 2 and all(t["rect"][2] <= right for t in words)
        self.assertTrue(self.x.until(inside, 15), (self.mark(marks, "mix-plus:outputs"), self.last_frame(marks)["texts"]))
        self.x.screenshot(window, self.shots / "first-run-narrow.png")


if __name__ == "__main__":
    e2e.main()
