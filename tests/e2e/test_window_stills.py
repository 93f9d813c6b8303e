"""`ctl screenshot`'s picture of the window as it stands: what stands over
the page (the Routing sheet) is in it while it is open."""

import base64
import os
import subprocess
import unittest
from pathlib import Path

import zelmor_e2e as e2e
from window_case import MISSING, PEER, WindowCase


@unittest.skipIf(MISSING or not PEER, f"needs {', '.join(MISSING) or 'ZELMOR_X_PEER'}")
class StillsTest(WindowCase):
    def screenshot(self, app: e2e.AppHub, name: str) -> Path:
        shot = app.ctl("screenshot")
        path = self.shots / f"{name}.png"
        path.write_bytes(base64.b64decode(shot["png_base64"]))
        Path(shot["png_path"]).unlink()
        return path

    def test_a_screenshot_shows_the_routing_sheet_while_it_is_open(self):
        marks = self.shots / "marks.jsonl"
        app = self.start_app(bus=False, env={"ZELMOR_UI_MARKS": str(marks)})
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.assertTrue(self.x.until(lambda: self.mapped(window)), self.x.info(window))
        app.ctl("add_destination", {"name": "lights", "target": {"host": "127.0.0.1", "port": 9001},
                                    "filter": ["/zelmor/"]})
        self.assertTrue(self.x.until(lambda: self.mark(marks, "output:lights"), 20), self.last_frame(marks)["texts"])
        before = self.screenshot(app, "before")
        self.assertNotIn("destinations", e2e.words_in(before).lower())

        # The Filter line in its inspector's "More" fold opens the sheet on it.
        self.press_until(window, marks, "output:lights", "more")
        self.press_until(window, marks, "more", "Filter")
        self.press_until(window, marks, "Filter", "routing-plus")
        sheet = self.marks_of(marks)["rects"]["routing"]
        shown = self.screenshot(app, "sheet")
        if os.environ.get("ZELMOR_SHOTS"):
            for p in (before, shown):
                (Path(os.environ["ZELMOR_SHOTS"]) / f"still-{p.name}").write_bytes(p.read_bytes())
        words = e2e.words_in(shown).lower()
        self.assertIn("routing", words)
        self.assertIn("destinations", words)
        self.assertIn("lights", words)
        # The sheet's whole panel is drawn over the page, where the page was before.
        x0, y0, x1, y1 = (round(v) for v in sheet)

        def crop(picture: Path) -> Path:
            out = picture.with_suffix(".sheet.png")
            self.x.tool(["convert", str(picture), "-crop", f"{x1 - x0}x{y1 - y0}+{x0}+{y0}", "+repage", str(out)])
            return out
        self.assertGreater(e2e.differing_pixels(crop(before), crop(shown), "2%"), (x1 - x0) * (y1 - y0) // 2)

        # Closed, the screenshot is the page again.
        def closed() -> bool:
            if self.mark(marks, "routing-done"):
                self.click(window, self.mark(marks, "routing-done"))
            return self.x.until(lambda: not self.mark(marks, "routing-done"), 3)
        self.assertTrue(self.x.until(closed, 20))
        after = self.screenshot(app, "after")
        self.assertNotIn("destinations", e2e.words_in(after).lower())

    def test_a_screenshot_with_the_settings_card_open_is_what_the_screen_shows(self):
        marks = self.shots / "marks.jsonl"
        app = self.start_app(bus=False, env={"ZELMOR_UI_MARKS": str(marks)})
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.assertTrue(self.x.until(lambda: self.mapped(window) and self.mark(marks, "gear")), self.x.info(window))
        bare = self.screenshot(app, "bare")
        self.click_mark(window, marks, "gear")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "settings-page:Setup"), 15), self.texts(marks))
        self.steady(marks, "settings-page:Setup")
        still = self.screenshot(app, "settings")
        screen = self.x.screenshot(window, self.shots / "screen.png")
        if os.environ.get("ZELMOR_SHOTS"):
            for p in (bare, still, screen):
                (Path(os.environ["ZELMOR_SHOTS"]) / f"still-{p.name}").write_bytes(p.read_bytes())
        self.assertIn("launch at login", e2e.words_in(still).lower())
        # Pixel for pixel what the screen shows, the card over the page.
        size = subprocess.run(["identify", "-format", "%w %h", str(screen)], capture_output=True, text=True,
                              check=True).stdout.split()
        pixels = int(size[0]) * int(size[1])
        self.assertLess(e2e.differing_pixels(still, screen), pixels // 100)
        self.assertGreater(e2e.differing_pixels(bare, still), pixels // 10)


if __name__ == "__main__":
    e2e.main()
