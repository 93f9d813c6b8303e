"""The video mix inspector's looks, used as a person uses them: under Xvfb on
lavapipe, clicked and typed by id through the marks file, with the standard
shaders the hub installs. Cards turn looks on and off, set their amounts,
hold "Before", add looks typed or dropped, and the drive editor sets what
moves a parameter, a control moved on a controller learned among them; `ctl` reads back the state, the history and the journal."""

import os
import re
import subprocess
import time
import unittest
from pathlib import Path

import zelmor_e2e as e2e
from test_video_gpu import lavapipe
from window_case import MISSING, PEER, XL, WindowCase

MIX = "stage"


@unittest.skipIf(MISSING or not PEER, "needs Xvfb, xdotool, ImageMagick, tesseract, dbus and the X peer")
class ShadersTest(WindowCase):
    def shader_app(self, env: dict[str, str] | None = None) -> tuple[e2e.AppHub, str, Path]:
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
        # A tall screen: an open look's card and its footer stand in the
        # inspector without scrolling it.
        self.x = e2e.XServer("1600x1600x24")
        self.addCleanup(self.x.close)
        app = self.start_app(bus=False, env={"ZELMOR_UI_MARKS": str(marks), "VK_ICD_FILENAMES": driver,
                                             "VK_DRIVER_FILES": driver, "LP_NUM_THREADS": "2", **(env or {})})
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.assertTrue(self.x.until(lambda: self.mapped(window)), app.stderr)
        self.resize(window, marks, 1500, 1500)
        return app, window, marks

    def keep_shots(self, name: str) -> None:
        if os.environ.get("ZELMOR_E2E_KEEP_SHOTS"):
            kept = f"{os.environ['ZELMOR_E2E_KEEP_SHOTS']}-{name}"
            subprocess.run(["rm", "-rf", kept], check=False)
            subprocess.run(["cp", "-r", str(self.shots), kept], check=False)

    def wheel_to(self, window: str, marks: Path, id: str, over: str) -> None:
        """Turns the wheel down over the inspector until `id` is drawn."""
        def shown() -> bool:
            if self.mark(marks, id):
                return True
            x0, y0, x1, y1 = self.mark(marks, over) or self.marks_of(marks)["rects"].get("panel", [300, 300] * 2)
            # The pointer first, then the wheel: a turn in the same instant
            # may reach the window before the pointer is seen over it.
            self.x.tool(["xdotool", "mousemove", "--window", window, str(int((x0 + x1) / 2)), str(int((y0 + y1) / 2))])
            time.sleep(0.1)
            self.x.tool(["xdotool", "click", "--repeat", "2", "--delay", "50", "5"])
            return self.x.until(lambda: self.mark(marks, id), 0.5)
        self.assertTrue(self.x.until(shown, 40), (id, sorted(self.marks_of(marks)["ids"])))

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

        # A look linked to a read-only standard shader offers "Copy to edit":
        # the copy lands in the user's library and the look reads it.
        shipped = self.standard(app, "wipe.fs")
        app.ctl("add_shader", {"mix": MIX, "file": shipped, "slot": "wipe"})
        self.press(window, marks, "shader:grade:open")
        self.assertTrue(self.x.until(lambda: not self.mark(marks, "shader:grade:before"), 15))
        self.assertTrue(self.x.until(lambda: self.running(app, "wipe"), 60))
        self.press(window, marks, "shader:wipe:open")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "shader:wipe:drive:amount"), 15),
                        [i for i in self.marks_of(marks)["ids"] if i.startswith("shader:wipe")])
        self.wheel_to(window, marks, "shader:wipe:copy-to-edit", "shader:wipe:drive:amount")
        time.sleep(0.5)
        self.x.screenshot(window, self.shots / "copy-to-edit.png")
        self.press(window, marks, "shader:wipe:copy-to-edit")
        library = self.home.music / "ovanti.audio" / "zelmor" / "shaders"
        self.assertTrue(self.x.until(lambda: self.looks(app)["wipe"]["file"] != shipped, 15), self.looks(app))
        self.assertTrue(Path(self.looks(app)["wipe"]["file"]).is_relative_to(library), self.looks(app))
        self.assertTrue(self.x.until(lambda: not self.mark(marks, "shader:wipe:copy-to-edit"), 30))
        self.keep_shots("cards")

    def test_looks_are_added_typed_and_dropped_and_driven_from_the_editor(self):
        app, window, marks = self.shader_app()
        app.ctl("add_shader", {"mix": MIX, "file": self.standard(app, "grade.fs"), "slot": "grade", "copy": True})
        self.inspect(app, window, marks, "grade")
        self.assertTrue(self.x.until(lambda: self.running(app, "grade"), 60), app.ctl("list_shaders").get("chains"))

        # A typed path adds the look last, copied into the vibe; a file the
        # hub does not take shows its refusal and adds nothing.
        # The card closed, so that the add panel shows whole.
        self.press(window, marks, "shader:grade:open")
        self.assertTrue(self.x.until(lambda: not self.mark(marks, "shader:grade:before"), 15))
        def typed(text: str, done) -> None:
            def panel() -> bool:
                if not self.mark(marks, "field:shaders/tint.wgsl"):
                    self.press(window, marks, "+ Add shader")
                return self.x.until(lambda: self.mark(marks, "field:shaders/tint.wgsl"), 3)
            self.assertTrue(self.x.until(panel, 40), sorted(self.marks_of(marks)["ids"]))
            self.click_mark(window, marks, "field:shaders/tint.wgsl")
            self.type_alone(window, marks, text, 40)
            self.hold(window, "Return")
            self.assertTrue(self.x.until(done, 15), (self.looks(app), self.texts(marks)))
        typed(self.standard(app, "bloom.fs"), lambda: list(self.looks(app)) == ["grade", "bloom"])
        self.assertEqual(self.looks(app)["bloom"]["file"], "shaders/bloom.fs")
        self.assertTrue((self.vibe / "shaders" / "bloom.fs").exists())
        stray = self.home.root / "notes.txt"
        stray.write_text("not a shader\n")
        typed(str(stray), lambda: any("notes.txt" in t and "is not a shader file" in t for t in self.texts(marks)))
        self.assertEqual(list(self.looks(app)), ["grade", "bloom"])
        self.x.screenshot(window, self.shots / "refused.png")

        # Two files dropped at once are added in drop order, a space in a name kept.
        dropped = self.home.root / "drops"
        dropped.mkdir()
        first, second = dropped / "two tone.fs", dropped / "edges.fs"
        first.write_text(Path(self.standard(app, "duotone.fs")).read_text())
        second.write_text(Path(self.standard(app, "edges.fs")).read_text())
        added = len(self.sent(app, "add_shader"))
        self.peer("drop", window, str(first), str(second))
        self.assertTrue(self.x.until(lambda: len(self.sent(app, "add_shader")) >= added + 2, 15),
                        self.sent(app, "add_shader"))
        self.assertEqual([(a["file"], a.get("copy")) for a in self.sent(app, "add_shader")[-2:]],
                         [(str(first), True), (str(second), True)])

        # The drive editor: the beat and the bar, now or as heard, an OSC
        # address and a level.
        param = lambda: next(p for p in self.looks(app)["grade"].get("params", []) if p["name"] == "warmth")  # noqa: E731
        source = lambda: param()["source"] if any(  # noqa: E731
            p["name"] == "warmth" for p in self.looks(app)["grade"].get("params", [])) else "fixed"
        self.press(window, marks, "shader:grade:open")
        def opened() -> bool:
            if not self.mark(marks, "drive:beat"):
                self.press(window, marks, "shader:grade:drive:warmth")
            return self.x.until(lambda: self.mark(marks, "drive:beat"), 5)
        self.assertTrue(self.x.until(opened, 30), sorted(self.marks_of(marks)["ids"]))
        for row, want in (("beat", "beat"), ("beat:heard", "aligned_beat"), ("bar", "bar"),
                          ("bar:heard", "aligned_bar"), ("bar:now", "bar"), ("osc", {"osc": "/stage/warmth"}),
                          ("level", {"level": "main"})):
            self.press(window, marks, f"drive:{row}")
            self.assertTrue(self.x.until(lambda: source() == want, 15), (row, source()))
        self.assertTrue(self.x.until(lambda: self.mark(marks, "drive:level:from"), 15))
        self.x.screenshot(window, self.shots / "drive-level.png")
        count = len(self.labels(app))
        self.drag_mark(window, marks, "drive:level:from", 60, 0)
        self.assertTrue(self.x.until(lambda: self.labels(app)[count:] == ["grade warmth level"], 15),
                        self.labels(app)[count:])
        self.assertGreater(param()["range"][0], 0.1, param())
        # Escape closes the editor alone; the inspector stays.
        self.hold(window, "Escape")
        self.assertTrue(self.x.until(lambda: not self.mark(marks, "drive:beat"), 15))
        self.assertTrue(self.mark(marks, "shader:grade:on"))

        # A setting the saved shader no longer declares is named on the card
        # and cleared in one entry.
        app.ctl("set_shader_param", {"mix": MIX, "slot": "grade", "param": "contrast", "value": 0.3})
        copy = self.vibe / "shaders" / "grade.fs"
        text = re.sub(r',\s*\{"NAME": "contrast"[^}]*\}', "", copy.read_text())
        copy.write_text(re.sub(r"\bcontrast\b", "0.5", text))
        self.assertTrue(self.x.until(lambda: self.mark(marks, "shader:grade:clear-unknown"), 30),
                        [i for i in self.marks_of(marks)["ids"] if i.startswith("shader:grade")])
        self.assertIn("contrast: not a setting of grade.fs", self.texts(marks))
        self.x.screenshot(window, self.shots / "stray.png")
        count = len(self.labels(app))
        self.press(window, marks, "shader:grade:clear-unknown")
        self.assertTrue(self.x.until(lambda: self.labels(app)[count:] == ["clear grade\u2019s stray settings"], 15),
                        self.labels(app)[count:])
        self.assertTrue(self.x.until(lambda: not self.mark(marks, "shader:grade:clear-unknown"), 15))
        self.keep_shots("drive")


    def test_a_control_moved_while_learning_drives_the_parameter(self):
        runtime, peer = self.surface_peer()
        app, window, marks = self.shader_app({"XDG_RUNTIME_DIR": str(runtime)})
        self.connected(app)
        app.ctl("set_controller_mapping", {"controller": XL, "rows": [
            {"control": "fader/1", "action": "mix/main/channel/#1/gain"}]})
        app.ctl("add_shader", {"mix": MIX, "file": self.standard(app, "grade.fs"), "slot": "grade", "copy": True})
        self.inspect(app, window, marks, "grade")
        self.assertTrue(self.x.until(lambda: self.running(app, "grade"), 60), app.ctl("list_shaders").get("chains"))
        action = next(p["action"] for p in self.running(app, "grade")["params"] if p["name"] == "warmth")

        def opened() -> bool:
            if not self.mark(marks, "drive:learn"):
                self.press(window, marks, "shader:grade:drive:warmth")
            return self.x.until(lambda: self.mark(marks, "drive:learn"), 5)
        self.assertTrue(self.x.until(opened, 30), sorted(self.marks_of(marks)["ids"]))
        # Learn: the parameter follows a controller, and waits for a control to move.
        self.press(window, marks, "drive:learn")
        self.assertTrue(self.x.until(lambda: self.shown(marks, "move a control"), 15), self.texts(marks))
        param = lambda: next(p for p in self.looks(app)["grade"].get("params", []) if p["name"] == "warmth")  # noqa: E731
        self.assertTrue(self.x.until(lambda: param()["source"] == "controller", 15), param())
        self.x.screenshot(window, self.shots / "learning.png")
        # Fader 3 moved on the surface maps to the parameter; fader 1's row stays.
        want = {"control": "fader/3", "action": action}
        self.assertTrue(self.x.until(lambda: peer.send("B8 4F 40") or want in self.rows_of(app), 30),
                        self.rows_of(app))
        self.assertEqual(self.rows_of(app), [{"control": "fader/1", "action": "mix/main/channel/#1/gain"}, want])
        self.assertTrue(self.x.until(lambda: not self.shown(marks, "move a control"), 15), self.texts(marks))
        self.x.screenshot(window, self.shots / "learned.png")
        self.keep_shots("learn")

    def test_a_parameter_driven_by_osc_shows_on_its_card_the_value_the_hub_holds(self):
        app, window, marks = self.shader_app()
        app.ctl("add_shader", {"mix": MIX, "file": self.standard(app, "grade.fs"), "slot": "grade", "copy": True})
        app.ctl("set_shader_param_source",
                {"mix": MIX, "slot": "grade", "param": "contrast", "source": {"osc": "/1/fader1"}})
        port = int(re.search(r"listen_port = (\d+)", (self.home.config_dir / "zelmor.toml").read_text())[1])
        self.inspect(app, window, marks, "grade")

        def held() -> float | None:
            params = {p["name"]: p for p in self.running(app, "grade").get("params", [])}
            return params.get("contrast", {}).get("now")
        def on_pill(words: str) -> bool:
            x0, y0, x1, y1 = self.mark(marks, "shader:grade:pill:contrast") or [0, -1, 0, -1]
            return any(t["text"] == words and y0 <= (t["rect"][1] + t["rect"][3]) / 2 <= y1
                       for t in self.last_frame(marks)["texts"])
        sender = e2e.OscPeer()
        self.addCleanup(sender.close)
        seen = [held()]
        for value in (0.65, 0.25):
            def moved() -> bool:
                sender.send(port, "/1/fader1", value)
                return self.x.until(lambda: held() not in seen and on_pill(f"{held():.2f}"), 1)
            # The figure beside the drive is the hub's, however the setting maps the fader.
            self.assertTrue(self.x.until(moved, 30), (seen, held(), self.texts(marks)))
            seen.append(held())
            self.x.screenshot(window, self.shots / f"driven-{value}.png")

if __name__ == "__main__":
    e2e.main()
