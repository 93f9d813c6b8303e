"""Window cases for controls drawn over a larger click area: each takes its
own click, and the area under it keeps the rest."""

import unittest

import zelmor_e2e as e2e
from test_mix_edits import tone_clip_input
from window_case import MISSING, PEER, WindowCase


@unittest.skipIf(MISSING or not PEER, "needs Xvfb, xdotool, ImageMagick, tesseract, dbus and the X peer")
class OverlapTest(WindowCase):
    def test_the_offset_cards_link_opens_align_on_the_input(self):
        self.x = e2e.XServer("1600x900x24")  # room for the panel's widest
        self.addCleanup(self.x.close)
        tone_clip_input(self.home, 440, 0.3)
        marks = self.shots / "marks.jsonl"
        self.start_app(bus=False, env={"ZELMOR_UI_MARKS": str(marks)})
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.assertTrue(self.x.until(lambda: self.mapped(window)), self.x.info(window))

        def ids() -> list[str]:
            return [m["id"] for m in self.last_frame(marks)["inspector-marks"]]

        self.click_mark(window, marks, "input:local·tone")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "gain"), 15), ids())
        # The wheel over the panel brings the offset card into view.
        gx0, gy0, _, _ = self.mark(marks, "gain")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "Adjust in Align") or self.x.tool(
            ["xdotool", "mousemove", "--window", window, str(int(gx0 + 40)), str(int(gy0)), "click", "5"]), 15),
            ids())
        self.x.screenshot(window, self.shots / "offset-card.png")
        self.assertFalse(any(i.startswith("lane:") for i in ids()), ids())
        # The link over the card takes the click: the Align tab opens with the input's lane.
        self.press(window, marks, "Adjust in Align")
        self.assertTrue(self.x.until(lambda: any(i.startswith("lane:") for i in ids()), 15), ids())
        self.x.screenshot(window, self.shots / "align.png")

    def test_a_click_in_a_mix_rows_rename_field_stays_in_the_field(self):
        marks = self.shots / "marks.jsonl"
        app = self.start_app(bus=False, env={"ZELMOR_UI_MARKS": str(marks)})
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.assertTrue(self.x.until(lambda: self.mapped(window)), self.x.info(window))
        app.ctl("add_destination", {"name": "lights", "target": {"host": "127.0.0.1", "port": 7700}})

        def ids() -> dict:
            return self.marks_of(marks)["ids"]

        self.assertTrue(self.x.until(lambda: "output:lights" in ids(), 15), ids().keys())
        self.right_click(window, ids()["output:lights"])
        self.assertTrue(self.x.until(lambda: "menu:rename" in ids(), 15), ids().keys())
        self.press_until(window, marks, "menu:rename", "rename")
        # A click at the field's end puts the caret there: the field stays, the row is not picked.
        x0, y0, x1, y1 = ids()["rename"]
        drawn = self.drawn(marks)
        self.click(window, [x1 - 6, y0, x1 - 2, y1])
        self.frames_since(marks, drawn)
        self.assertIn("rename", ids())
        self.x.screenshot(window, self.shots / "rename-clicked.png")
        self.type_alone(window, marks, "2", 30)
        self.keys(window, "Return")
        self.assertTrue(self.x.until(lambda: "output:lights2" in ids(), 15), ids().keys())
        self.assertNotIn("rename", ids())

    def test_a_click_in_a_shader_slots_rename_field_stays_in_the_field(self):
        app, window, marks = self.layered_app(["slow"])
        glow = self.home.music / "ovanti.audio" / "zelmor" / "vibes" / "slow" / "glow.wgsl"
        glow.write_text("@fragment fn main(in: Frag) -> @location(0) vec4f { return vec4f(1.0); }\n")
        app.ctl("add_shader", {"mix": "wall", "file": "glow.wgsl"})
        slot = "shader-tab-slot:wall:glow"
        self.assertTrue(self.x.until(lambda: self.keys(window, "ctrl+7") or self.mark(marks, slot), 30))
        self.double_click(window, marks, slot, lambda: self.mark(marks, "rename"))
        # The field takes the keyboard, its text all picked, on the frames after it first shows (its
        # caret blinking): a click that came before would take it and keep the pick. Once it has, a
        # click at its end puts the caret there: the rename goes on.
        self.frames_since(marks, self.drawn(marks))
        x0, y0, x1, y1 = self.mark(marks, "rename")
        drawn = self.drawn(marks)
        self.click(window, [x1 - 6, y0, x1 - 2, y1])
        self.frames_since(marks, drawn)
        self.assertTrue(self.mark(marks, "rename"), self.last_frame(marks)["inspector-marks"])
        self.type_alone(window, marks, "2", 30)
        self.keys(window, "Return")
        self.assertTrue(self.x.until(lambda: self.mark(marks, slot + "2"), 15),
                        self.last_frame(marks)["inspector-marks"])


if __name__ == "__main__":
    e2e.main()
