"""The video mix inspector's looks, used as a person uses them: under Xvfb on
lavapipe, clicked and typed by id through the marks file, with the standard
shaders the hub installs. Cards turn looks on and off, set their amounts,
hold "Before", add looks typed or dropped, and the drive editor sets what
moves a parameter; `ctl` reads back the state, the history and the journal."""

import os
import subprocess
import time
import unittest
from pathlib import Path

import zelmor_e2e as e2e
from test_video_gpu import lavapipe
from window_case import MISSING, PEER, WindowCase

MIX = "stage"


@unittest.skipIf(MISSING or not PEER, "needs Xvfb, xdotool, ImageMagick, tesseract, dbus and the X peer")
class ShadersTest(WindowCase):
    def shader_app(self) -> tuple[e2e.AppHub, str, Path]:
        """`app` on lavapipe with the video mix `stage` in the routing and the
        vibe `slow` running; skips without lavapipe."""
        driver = lavapipe()
        if driver is None:
            self.skipTest("lavapipe is not installed (mesa-vulkan-drivers: scripts/setup)")
        self.console = self.home.write_layers_config("live", "slow")
        zelmor = self.home.music / "ovanti.audio" / "zelmor"
        routing = zelmor / "routing" / "live" / "routing.toml"
        routing.parent.mkdir(parents=True, exist_ok=True)
        routing.write_text(f'format = 1\n\n[[mix]]\nname = "{MIX}"\nkind = "video"\ninputs = []\n')
        self.vibe = zelmor / "vibes" / "slow"
        self.vibe.mkdir(parents=True, exist_ok=True)
        (self.vibe / "vibe.toml").write_text("format = 3\n\n[link]\ntempo = 120.0\n")
        marks = self.shots / "marks.jsonl"
        app = self.start_app(bus=False, env={"ZELMOR_UI_MARKS": str(marks), "VK_ICD_FILENAMES": driver,
                                             "VK_DRIVER_FILES": driver, "LP_NUM_THREADS": "2"})
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.assertTrue(self.x.until(lambda: self.mapped(window)), app.stderr)
        return app, window, marks

    def keep_shots(self, name: str) -> None:
        if os.environ.get("ZELMOR_E2E_KEEP_SHOTS"):
            subprocess.run(["cp", "-r", str(self.shots), f"{os.environ['ZELMOR_E2E_KEEP_SHOTS']}-{name}"], check=False)

    def looks(self, app: e2e.AppHub) -> dict[str, dict]:
        [mix] = [m for m in app.ctl("get_state")["video_mixes"] if m["name"] == MIX]
        return {s["name"]: s for s in mix.get("shaders", [])}

    def amount(self, app: e2e.AppHub, look: str) -> float:
        return round(self.looks(app)[look].get("amount", 1.0), 4)

    def labels(self, app: e2e.AppHub) -> list[str]:
        return [e["label"] for e in app.ctl("history", {})["entries"]]

    def sent(self, app: e2e.AppHub, method: str) -> list[dict]:
        return [e["request"][method] for e in app.ctl("journal", {})["entries"]
                if method in e["request"] and e["author"] == "gui"]

    def standard(self, app: e2e.AppHub, name: str) -> str:
        [library] = [lib for lib in app.ctl("list_shaders")["libraries"] if lib["name"] == "Standard"]
        file = next(f for f in library["files"] if os.path.basename(f) == name)
        return os.path.join(library["path"], file)

    def at(self, window: str, rect: list, fraction: float, press: bool = True) -> None:
        """Clicks `rect` at `fraction` of its width, on its middle line."""
        x = int(rect[0] + (rect[2] - rect[0]) * fraction)
        y = int((rect[1] + rect[3]) / 2)
        self.x.tool(["xdotool", "mousemove", "--window", window, str(x), str(y), "sleep", "0.15",
                     "mousedown", "1", "sleep", "0.3", "mouseup", "1", "sleep", "0.2"])

    def inspect(self, app: e2e.AppHub, window: str, marks: Path, first: str) -> None:
        self.assertTrue(self.x.until(lambda: self.keys(window, "ctrl+1") or self.mark(marks, f"video-mix-card:{MIX}"),
                                     30))
        # A loaded window may take the first press as no click: pressed again until it shows.
        def opened() -> bool:
            self.press(window, marks, f"video-mix-card:{MIX}")
            return self.x.until(lambda: self.mark(marks, f"shader:{first}:on"), 5)
        self.assertTrue(self.x.until(opened, 40), sorted(self.marks_of(marks)["ids"]))

    def running(self, app: e2e.AppHub, look: str) -> dict:
        for chain in app.ctl("list_shaders").get("chains", []):
            for s in chain.get("shaders", []):
                if s["name"] == look and s.get("params"):
                    return s
        return {}

    def test_cards_set_amounts_and_hold_before(self):
        app, window, marks = self.shader_app()
        app.ctl("add_shader", {"mix": MIX, "file": self.standard(app, "grade.fs"), "slot": "grade", "copy": True})
        app.ctl("add_shader", {"mix": MIX, "file": self.standard(app, "bloom.fs"), "slot": "bloom", "copy": True})
        self.inspect(app, window, marks, "grade")

        # The power dot: resting at 0.003 it turns on to 1, at 0.004 off to 0.
        app.ctl("set_shader_amount", {"mix": MIX, "slot": "bloom", "amount": 0.003})
        self.assertTrue(self.x.until(lambda: self.shown(marks, "off"), 15))
        self.click_mark(window, marks, "shader:bloom:on")
        self.assertTrue(self.x.until(lambda: self.amount(app, "bloom") == 1.0, 15), self.looks(app))
        app.ctl("set_shader_amount", {"mix": MIX, "slot": "bloom", "amount": 0.004})
        self.assertTrue(self.x.until(lambda: self.shown(marks, "0.00"), 15))
        self.click_mark(window, marks, "shader:bloom:on")
        self.assertTrue(self.x.until(lambda: self.amount(app, "bloom") == 0.0, 15), self.looks(app))
        app.ctl("set_shader_amount", {"mix": MIX, "slot": "bloom", "amount": 1.0})

        # Amount clicks at 1 %, 99 % and 50.4 % of the bar snap to 0 and 1 and land on 0.5.
        for fraction, want in ((0.01, 0.0), (0.99, 1.0), (0.504, 0.5)):
            bar = self.mark(marks, "shader:grade:amount")
            self.at(window, bar, fraction)
            self.assertTrue(self.x.until(lambda: abs(self.amount(app, "grade") - want) < 1e-6, 15),
                            (fraction, bar, self.looks(app), self.sent(app, "set_shader_amount")))
        # A drag along the bar is one entry.
        before = self.labels(app)
        y = int((bar[1] + bar[3]) / 2)
        steps = [str(int(bar[0] + (bar[2] - bar[0]) * f)) for f in (0.3, 0.4, 0.5, 0.6, 0.7)]
        self.x.tool(["xdotool", "mousemove", "--window", window, steps[0], str(y), "sleep", "0.2", "mousedown", "1"])
        for x in steps[1:]:
            self.x.tool(["xdotool", "mousemove", "--window", window, x, str(y), "sleep", "0.15"])
        self.x.tool(["xdotool", "sleep", "0.3", "mouseup", "1"])
        self.assertTrue(self.x.until(lambda: self.labels(app)[len(before):] == ["grade amount"], 15),
                        self.labels(app)[len(before):])
        self.assertAlmostEqual(self.amount(app, "grade"), 0.7, delta=0.03)
        app.ctl("set_shader_amount", {"mix": MIX, "slot": "grade", "amount": 0.8})
        self.assertTrue(self.x.until(lambda: self.running(app, "grade"), 60), app.ctl("list_shaders").get("chains"))
        self.x.screenshot(window, self.shots / "cards.png")

        # "Before" held: this look and the later one that is on show 0; the
        # release puts them back with no entry.
        self.assertTrue(self.x.until(lambda: self.mark(marks, "shader:grade:before"), 15),
                        sorted(self.marks_of(marks)["ids"]))
        rect = self.mark(marks, "shader:grade:before")
        count = len(self.labels(app))
        x, y = int((rect[0] + rect[2]) / 2), int((rect[1] + rect[3]) / 2)
        self.x.tool(["xdotool", "mousemove", "--window", window, str(x), str(y), "sleep", "0.2", "mousedown", "1"])
        self.assertTrue(self.x.until(lambda: (self.amount(app, "grade"), self.amount(app, "bloom")) == (0.0, 0.0), 15),
                        (self.looks(app), app.ctl("journal", {})["entries"][-4:], rect, self.texts(marks)))
        self.assertTrue(self.x.until(lambda: self.shown(marks, "Before \u00b7 held"), 15))
        self.x.screenshot(window, self.shots / "before-held.png")
        self.x.tool(["xdotool", "mouseup", "1"])
        self.assertTrue(self.x.until(lambda: (self.amount(app, "grade"), self.amount(app, "bloom")) == (0.8, 1.0), 15),
                        self.looks(app))
        self.assertEqual(len(self.labels(app)), count, self.labels(app))

        # Another author's edit while it is held closes the preview into the
        # history; the release puts the amounts back as an entry of its own.
        self.x.tool(["xdotool", "mousemove", "--window", window, str(x), str(y), "sleep", "0.2", "mousedown", "1"])
        self.assertTrue(self.x.until(lambda: self.amount(app, "grade") == 0.0, 15), self.looks(app))
        app.ctl("set_video_mix_audio", {"mix": MIX, "audio": "main"})
        self.x.tool(["xdotool", "sleep", "0.3", "mouseup", "1"])
        self.assertTrue(self.x.until(lambda: (self.amount(app, "grade"), self.amount(app, "bloom")) == (0.8, 1.0), 15),
                        self.looks(app))
        self.assertTrue(self.x.until(lambda: self.labels(app)[-1:] == ["grade before"], 15), self.labels(app))
        self.assertIn("before grade", self.labels(app)[count:])
        self.keep_shots("cards")


if __name__ == "__main__":
    e2e.main()
