"""How `app`'s window follows the hub without any input: a change made with
`ctl` shows at the next tick (the screen and `ctl screenshot` agree), the
window draws nothing while nothing moves, and OSC messages to the hub's
port wake it until they stop."""

import base64
import json
import os
import subprocess
import time
import unittest
from pathlib import Path

import zelmor_e2e as e2e
from window_case import MISSING, PEER, WindowCase


def cpu_seconds(pid: int, thread: int | None = None) -> float:
    """User and system time of the process so far, or of one of its threads."""
    stat = Path(f"/proc/{pid}/task/{thread}/stat" if thread else f"/proc/{pid}/stat")
    fields = stat.read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


@unittest.skipIf(MISSING or not PEER, f"needs {', '.join(MISSING) or 'ZELMOR_X_PEER'}")
class FrameTest(WindowCase):
    def frame_number(self, marks: Path) -> int:
        return self.last_frame(marks).get("frame", 0)

    def settled(self, marks: Path, quiet: float, timeout: float = 30) -> bool:
        """Whether a stretch of `quiet` seconds passes with no frame drawn."""
        def still() -> bool:
            before = self.frame_number(marks)
            time.sleep(quiet)
            return before != 0 and self.frame_number(marks) == before
        return self.x.until(still, timeout)

    def test_the_window_follows_ctl_without_input_sleeps_when_idle_and_wakes_for_osc(self):
        marks = self.shots / "marks.jsonl"
        app = self.start_app(env={"ZELMOR_UI_MARKS": str(marks)})
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.assertTrue(self.x.until(lambda: self.mapped(window)))
        self.assertTrue(self.settled(marks, 1.5), "the window kept drawing with nothing moving")

        # A channel added with ctl: no X input is sent, the tick draws it.
        asked = time.monotonic()
        app.ctl("add_input", {"name": "drums", "kind": "osc"})
        self.assertTrue(self.x.until(lambda: self.shown(marks, "drums"), 10), self.last_frame(marks)["texts"])
        print(f"\nctl add_input to the first frame that shows it: {time.monotonic() - asked:.3f} s")
        shot = self.shots / "drums.png"
        self.assertTrue(self.x.until(lambda: "drums" in e2e.words_in(self.x.screenshot(window, shot)), 10),
                        e2e.words_in(shot))
        still = app.ctl("screenshot")
        png = self.shots / "still.png"
        png.write_bytes(base64.b64decode(still["png_base64"]))
        Path(still["png_path"]).unlink()
        self.assertIn("drums", e2e.words_in(png))
        self.assertLess(e2e.differing_pixels(png, shot), 200)

        # Nothing moves: no frame is drawn, and the process hardly runs.
        self.assertTrue(self.settled(marks, 1.5))
        drawn = self.frame_number(marks)
        used, window_used = cpu_seconds(app.pid), cpu_seconds(app.pid, app.pid)
        time.sleep(10)
        idle, window_idle = cpu_seconds(app.pid) - used, cpu_seconds(app.pid, app.pid) - window_used
        print(f"idle CPU of the shown app over 10 s: {idle:.3f} s ({idle * 10:.1f} % of a core), "
              f"of which the window's main thread {window_idle:.3f} s")
        self.assertEqual(self.frame_number(marks), drawn, "frames drawn with nothing moving")

        # OSC messages to the hub's port wake the window; it falls back to
        # sleep within 3 s of the last one.
        for k in range(20):
            subprocess.run(["oscsend", "127.0.0.1", str(self.osc), "/drums/kick", "f", str(k / 20)], check=True)
            time.sleep(0.05)
        last = time.monotonic()
        woke = self.frame_number(marks)
        self.assertGreater(woke, drawn + 3, "the messages drew no frames")
        self.assertTrue(self.settled(marks, 0.5, timeout=10))
        quiet_after = time.monotonic() - last
        print(f"asleep again {quiet_after:.2f} s after the last message")
        self.assertLess(quiet_after, 3 + 0.5 + 1, "the window kept drawing after the messages stopped")
        self.x.screenshot(window, self.shots / "after.png")
        if os.environ.get("ZELMOR_E2E_KEEP_SHOTS"):
            subprocess.run(["cp", "-r", str(self.shots), os.environ["ZELMOR_E2E_KEEP_SHOTS"] + "-frame"], check=False)


def gallery_program() -> Path:
    """The kit's test-only gallery, built beside the program."""
    return Path(os.environ.get("ZELMOR_BIN", "")).parent / "gui" / "desktop" / "shell" / "zelmor-kit-gallery"


@unittest.skipIf(MISSING or not gallery_program().is_file(), f"needs {', '.join(MISSING) or 'the kit gallery'}")
class GalleryTest(WindowCase):
    def gallery(self, marks: Path) -> tuple[subprocess.Popen, str]:
        out = self.shots / "gallery.out"
        self.out = out
        app = self.x.start([str(gallery_program())], env={"ZELMOR_UI_MARKS": str(marks), "HOME": str(self.home.root)},
                           stdout=out.open("w"), stderr=subprocess.STDOUT)
        self.addCleanup(app.wait, 10)
        self.addCleanup(app.terminate)
        self.assertTrue(self.x.until(lambda: self.x.windows_of("ovanti-zelmor"), 30), out.read_text())
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "gallery-fader"), 15))
        return app, window

    def said(self, what: str) -> list[str]:
        return [line.split(" ", 1)[1] for line in self.out.read_text().splitlines() if line.startswith(what + " ")]

    def test_a_shift_drag_moves_the_fader_finely_and_the_rename_field_takes_typed_text_whole(self):
        marks = self.shots / "marks.jsonl"
        _, window = self.gallery(marks)
        self.x.tool(["xdotool", "windowactivate", "--sync", window])

        def drag(shift: bool) -> float:
            before = self.said("gain")
            x0, y0, x1, y1 = self.mark(marks, "gallery-fader")
            x, y = int((x0 + x1) / 2), int((y0 + y1) / 2)
            if shift:
                self.x.tool(["xdotool", "keydown", "shift", "sleep", "0.2"])
            self.x.tool(["xdotool", "mousemove", "--window", window, str(x), str(y), "sleep", "0.2", "mousedown", "1",
                         "sleep", "0.3"])
            for step in range(1, 11):
                self.x.tool(["xdotool", "mousemove", "--window", window, str(x + 10 * step), str(y), "sleep", "0.1"])
            self.x.tool(["xdotool", "sleep", "0.3", "mouseup", "1", "sleep", "0.2"])
            if shift:
                self.x.tool(["xdotool", "keyup", "shift"])
            self.assertTrue(self.x.until(lambda: len(self.said("gain")) > len(before), 10), self.out.read_text())
            time.sleep(0.5)
            start = float(before[-1]) if before else 0.5
            return float(self.said("gain")[-1]) - start

        coarse = drag(False)
        self.x.screenshot(window, self.shots / "coarse.png")
        fine = drag(True)
        self.x.screenshot(window, self.shots / "fine.png")
        print(f"\na 100 px drag moved the gain by {coarse:.4f}, with Shift by {fine:.4f}")
        self.assertGreater(coarse, 0)
        self.assertGreater(fine, 0)
        self.assertLess(fine, coarse / 4, "Shift did not make the drag finer")

        # "Rename" opens the field with the name selected: typing replaces it.
        self.click_mark(window, marks, "Rename")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "rename"), 10))
        # Each character on a key of its own: for one outside the keymap,
        # xdotool binds a spare key only while it types it, and a loaded window
        # that reads the key after it was unbound gets no character.
        self.x.tool(["xmodmap", "-e", "keycode 249 = eacute", "-e", "keycode 250 = periodcentered",
                     "-e", "keycode 251 = ssharp", "-e", "keycode 252 = U2212"])
        # The first key X sends after the click brings the field no character
        # (the toolkit's X input, not the field: the field already has the
        # keyboard then): a Shift tap goes first.
        self.x.tool(["xdotool", "windowactivate", "--sync", window, "key", "shift", "sleep", "0.3",
                     "type", "--delay", "150", "é·ß−x"])
        self.x.tool(["xdotool", "key", "--window", window, "Return"])
        self.assertTrue(self.x.until(lambda: self.said("renamed"), 10), self.out.read_text())
        self.assertEqual(self.said("renamed")[-1], "é·ß−x")
        shot = self.x.screenshot(window, self.shots / "renamed.png")
        self.assertNotIn("?", e2e.words_in(shot))
        if os.environ.get("ZELMOR_E2E_KEEP_SHOTS"):
            subprocess.run(["cp", "-r", str(self.shots), os.environ["ZELMOR_E2E_KEEP_SHOTS"] + "-gallery"], check=False)


if __name__ == "__main__":
    e2e.main()
