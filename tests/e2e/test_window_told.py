"""What the window tells a newcomer, clicked and typed as a person does:
no sound server said by the welcome, the header and the music row (also
after a restart), a hand edit that breaks a file refused in the header with
its line and column, and the Control tab listing the MIDI and pad inputs
the Mix tab shows."""

import time
import unittest

import zelmor_e2e as e2e
from window_case import MISSING, WindowCase

NO_SERVER = "no sound server: start PipeWire, then reopen zelmor"
ROW = "No sound server: start PipeWire"


@unittest.skipIf(MISSING, f"needs {', '.join(MISSING)}")
class ToldTest(WindowCase):
    def setUp(self):
        super().setUp()
        self.marks = self.shots / "marks.jsonl"

    def music(self, app: e2e.AppHub) -> dict | None:
        for row in app.ctl("get_state")["inputs"]:
            for c in row.get("channels", []):
                if c.get("name") == "music":
                    return c
        return None

    def row_tells(self, window: str, name: str) -> str:
        """The words the music row and its tooltip show once the pointer
        rests on the row, read on the screen below the header."""
        self.click_mark(window, self.marks, "tab:Mix")
        self.assertTrue(self.x.until(lambda: self.mark(self.marks, "input:local·music"), 15), self.texts(self.marks))
        x0, y0, x1, y1 = (int(v) for v in self.steady(self.marks, "input:local·music"))
        # The row shows the first words itself, the rest cut short.
        self.assertTrue(self.x.until(lambda: [t for t in self.texts(self.marks) if t.startswith("No sound server")], 15),
                        self.texts(self.marks))
        read = ""

        def tells() -> bool:
            nonlocal read
            for dx in (0, 1):
                self.x.tool(["xdotool", "mousemove", "--window", window, str(x0 + 90 + dx), str((y0 + y1) // 2)])
            shot = self.x.screenshot(window, self.shots / name)
            below = shot.with_suffix(".row.png")
            self.x.tool(["convert", str(shot), "-crop", f"{x1 - x0 + 400}x{y1 - y0 + 120}+{x0}+{y0}", "+repage",
                         str(below)])
            read = " ".join(e2e.words_in(below, 11).split())
            return ROW in read
        self.x.until(tells, 15)
        return read

    def test_without_a_sound_server_the_welcome_the_header_and_the_row_say_so_and_what_to_start(self):
        # No PipeWire runs in this home: nothing can be heard.
        self.setup_file.unlink()
        app = self.start_app(bus=False, env={"ZELMOR_UI_MARKS": str(self.marks)})
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.assertTrue(self.x.until(lambda: self.mark(self.marks, "welcome-start"), 20), app.stderr)
        said = "No sound server runs: start PipeWire, then reopen zelmor to hear your music."
        self.assertTrue(self.x.until(lambda: self.shown(self.marks, said), 15), self.texts(self.marks))
        self.assertFalse([t for t in self.texts(self.marks) if t.startswith("Nothing to allow first")],
                         self.texts(self.marks))
        self.assertIn("PipeWire", e2e.words_in(self.x.screenshot(window, self.shots / "welcome.png")))
        # The header's problems say it, on every tab.
        self.assertIn(NO_SERVER, self.texts(self.marks))

        self.click_mark(window, self.marks, "welcome-start")
        self.assertTrue(self.x.until(lambda: (self.music(app) or {}).get("status") == f"tap failed: {NO_SERVER}", 30),
                        self.music(app))
        # The row says, whole, that no sound server runs and what to start.
        self.assertIn(ROW, self.row_tells(window, "row.png"))
        self.click_mark(window, self.marks, "problem")
        self.assertTrue(self.x.until(lambda: self.mark(self.marks, "problem:0"), 15), self.texts(self.marks))
        self.assertIn(NO_SERVER, self.texts(self.marks))
        self.x.screenshot(window, self.shots / "problems.png")
        self.keys(window, "Escape")

        # Opened again, the hub still says why its music channel hears
        # nothing, and the row promises no channel per app.
        app.stop()
        self.marks = self.shots / "reopened.jsonl"
        app = self.start_app(bus=False, env={"ZELMOR_UI_MARKS": str(self.marks)})
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.assertTrue(self.x.until(lambda: self.mapped(window)), self.x.info(window))
        self.assertTrue(self.x.until(lambda: (self.music(app) or {}).get("status") == f"tap failed: {NO_SERVER}", 30),
                        self.music(app))
        self.assertFalse(self.music(app).get("apart"), self.music(app))
        self.assertIn(ROW, self.row_tells(window, "restarted.png"))
        self.assertIn(NO_SERVER, self.texts(self.marks))
        self.assertNotIn("A channel per app", self.texts(self.marks))

    def test_a_reload_that_a_broken_file_refuses_says_why_with_its_line_and_column(self):
        app, window, marks = self.marked_app()
        app.ctl("add_input", {"name": "keys", "kind": "osc"})
        inputs = self.home.config_dir / "inputs" / "default.toml"
        self.assertTrue(self.x.until(lambda: inputs.exists() and "keys" in inputs.read_text(), 30))
        # A hand edit: a quote left open on the last line.
        broken = inputs.read_text() + '\n[[input.channel]]\nname = "pads\n'
        line = broken.count("\n")
        inputs.write_text(broken)
        self.assertTrue(self.x.until(lambda: self.shows(marks, ".*changed on disk"), 30), self.texts(marks))
        self.click_mark(window, marks, "problem")

        def refused() -> list[str]:
            return [t for t in self.texts(marks) if t.startswith("not reloaded: ")]
        self.assertTrue(self.x.until(refused, 15), self.texts(marks))
        # The header says the file, its line and column, and why.
        [said] = refused()
        self.assertIn("inputs/default.toml: ", said)
        self.assertIn(f"line {line}, column 13: unterminated string", said)
        # The list holds it whole, before the change it left.
        self.click_mark(window, marks, "more")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "problem:1"), 15), self.texts(marks))
        self.x.screenshot(window, self.shots / "not-reloaded.png")
        self.assertEqual(inputs.read_text(), broken)
        self.assertTrue(app.ctl("get_state").get("changed_on_disk"))
        self.keys(window, "Escape")

        # Mended by hand, a click on the reason reloads, and the reason goes.
        inputs.write_text(broken.replace('"pads\n', '"pads"\nkind = "osc"\n'))

        def reloaded() -> bool:
            self.click_mark(window, marks, "problem")
            return self.x.until(lambda: not refused(), 2)
        self.assertTrue(self.x.until(reloaded, 30), self.texts(marks))
        self.assertTrue(self.x.until(lambda: any(c["name"] == "pads" for i in app.ctl("get_state")["inputs"]
                                                 for c in i.get("channels", [])), 30), self.texts(marks))
        self.assertTrue(self.x.until(lambda: not refused(), 15), self.texts(marks))
        self.x.screenshot(window, self.shots / "reloaded.png")

    def test_the_control_tab_lists_the_midi_and_pad_inputs_and_not_an_osc_one(self):
        app, window, marks = self.marked_app()
        for name, kind in (("xl", "midi"), ("joy", "pad"), ("drums", "osc")):
            app.ctl("add_input", {"name": name, "kind": kind})

        def rows() -> list[str]:
            return [m["id"] for m in self.last_frame(marks)["inspector-marks"] if m["id"].startswith("control-row:")]

        def listed() -> bool:
            self.keys(window, "ctrl+3")
            return self.x.until(lambda: len(rows()) >= 2, 2)
        self.assertTrue(self.x.until(listed, 30), self.texts(marks))
        self.assertEqual(rows(), ["control-row:local·xl", "control-row:local·joy"])
        self.assertNotIn("None added yet", self.texts(marks))
        shot = self.x.screenshot(window, self.shots / "control.png")
        self.assertIn("INPUTS", e2e.words_in(shot))
        # A row leads to that input on the Mix tab.
        self.click_mark(window, marks, "control-row:local·joy")
        self.assertTrue(self.x.until(lambda: not rows() and self.shown(marks, "Remove input"), 15), self.texts(marks))
        self.assertNotIn("MIDI AND GAMEPAD INPUTS", self.texts(marks))


if __name__ == "__main__":
    e2e.main()
