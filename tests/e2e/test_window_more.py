"""More of `app`'s window as a person uses it: a mix a controller mapping
names and this machine lacks, rebound from its dashed row; the video mix
cards dragged into a new order; the Mix tab's "+ effect" buttons opening the
inspector's plug-in picker; a control input's offset nudged from its
inspector; a restart from the window coming back on the same tab; and the
status menu's output devices, choosing one moving main onto it."""

import os
import re
import signal
import subprocess
import time
import unittest
from pathlib import Path

import zelmor_e2e as e2e
from window_case import ITEM, MENU, MISSING, PEER, WindowCase, menu_rows


def gui_requests(app: e2e.AppHub, method: str) -> list[dict]:
    """The window's journalled requests of `method`, oldest first."""
    return [e["request"][method] for e in app.ctl("journal", {})["entries"]
            if e["author"] == "gui" and method in e["request"]]


@unittest.skipIf(MISSING or not PEER, f"needs {', '.join(MISSING) or 'ZELMOR_X_PEER'}")
class MoreWindowTest(WindowCase):
    def plain_app(self, env: dict[str, str] | None = None) -> tuple[e2e.AppHub, str, Path]:
        marks = self.shots / "marks.jsonl"
        app = self.start_app(env={"ZELMOR_UI_MARKS": str(marks), **(env or {})})
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.assertTrue(self.x.until(lambda: self.mapped(window)))
        return app, window, marks

    def tearDown(self):
        # The screenshots kept for a look, when asked for.
        if keep := os.environ.get("ZELMOR_E2E_KEEP_SHOTS"):
            subprocess.run(["cp", "-r", str(self.shots), f"{keep}-{self._testMethodName}"], check=False)

    def ids(self, marks: Path) -> dict:
        return self.marks_of(marks)["ids"]

    def test_a_mix_the_mappings_name_and_this_machine_lacks_is_rebound_from_its_row(self):
        app, window, marks = self.plain_app()
        app.ctl("add_input", {"name": "drums", "kind": "osc"})
        app.ctl("set_controller_mapping", {"controller": "local", "rows": [
            {"control": "/zelmor/local/audio/main/level", "action": "mix/Band/channel/drums/gain"}]})
        self.assertEqual(app.ctl("get_state")["layers"]["mappings"]["missing"], [{"kind": "mix", "name": "Band"}])

        # A mix only audio mappings name offers only "Rebind…", and says so.
        self.assertTrue(self.x.until(lambda: "rebind-mix:Band" in self.ids(marks), 30), self.ids(marks).keys())
        self.assertNotIn("make-mix:Band", self.ids(marks))
        self.assertNotIn("remove-missing-mix:Band", self.ids(marks))
        self.assertTrue(self.shown(marks, "missing: mappings name this audio mix"), self.texts(marks))
        self.x.screenshot(window, self.shots / "rebind-row.png")

        # Its menu lists this machine's mixes; choosing main rebinds the rows.
        self.press_until(window, marks, "rebind-mix:Band", "rebind:main")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "rebind:replays"), 5), self.last_frame(marks)["inspector-marks"])
        self.x.screenshot(window, self.shots / "rebind-menu.png")
        self.click(window, self.mark(marks, "rebind:main"))
        self.assertTrue(self.x.until(lambda: gui_requests(app, "rebind") == [{"from": "Band", "to": "main"}], 15),
                        app.ctl("journal", {}))
        rows = app.ctl("get_controller_mapping", {"controller": "local"})["rows"]
        self.assertEqual([r["action"] for r in rows], ["mix/main/channel/drums/gain"])
        self.assertEqual(app.ctl("get_state")["layers"]["mappings"]["missing"], [])
        self.assertTrue(self.x.until(lambda: "missing-mix:Band" not in self.ids(marks), 15), self.ids(marks).keys())

    def test_video_mix_cards_are_dragged_into_a_new_order(self):
        app, window, marks = self.plain_app()
        app.ctl("add_input", {"name": "drums", "kind": "osc"})
        for name in ("A", "B", "C"):
            app.ctl("add_mix", {"name": name, "kind": "video"})
        order = lambda: [m["name"] for m in app.ctl("get_state")["video_mixes"]]  # noqa: E731
        cards = [f"video-mix-card:{n}" for n in ("A", "B", "C")]
        self.assertTrue(self.x.until(lambda: all(c in self.ids(marks) for c in cards), 30), self.ids(marks).keys())

        # A dropped on its own place sends nothing.
        self.drag_mark(window, marks, cards[0], 0, 6)
        time.sleep(1)
        self.assertEqual(gui_requests(app, "reorder"), [])
        self.assertEqual(order(), ["A", "B", "C"])

        # A dragged below C goes last: kind video_mix, no `before`.
        def dragged() -> bool:
            a, c = self.mark(marks, cards[0]), self.mark(marks, cards[2])
            self.drag_mark(window, marks, cards[0], 0, int(c[3] - (a[1] + a[3]) / 2 + 10))
            return self.x.until(lambda: order() == ["B", "C", "A"], 5)
        self.assertTrue(self.x.until(dragged, 30), gui_requests(app, "reorder"))
        self.assertEqual(gui_requests(app, "reorder")[-1], {"kind": "video_mix", "name": "A", "index": None, "before": None})
        # The release of a drag focuses nothing.
        self.assertFalse(any(t == "Remove video mix" for t in self.texts(marks)), self.texts(marks))

    def test_the_mix_tabs_add_effect_buttons_open_the_inspectors_plugin_picker(self):
        app, window, marks = self.plugin_app()
        picks = lambda: sorted(i for i in self.ids(marks) if i.startswith("fx:pick:"))  # noqa: E731
        self.keys(window, "Escape")  # the inspector plugin_app opened closes
        self.assertTrue(self.x.until(lambda: not self.mark(marks, "+ Add plugin"), 15))

        # Main's "+ effect" shows Main's chain with its picker open; a pick loads on Main.
        self.press_until(window, marks, "main-fold", "add-effect")
        self.press_until(window, marks, "add-effect", "fx-search")
        self.assertTrue(self.x.until(lambda: self.shown(marks, "Search 2 plugins") and len(picks()) == 2, 15),
                        self.texts(marks))
        self.still(app, "main-picker")
        self.click(window, self.mark(marks, picks()[0]))
        main_slots = lambda: [s for s in app.ctl("get_state").get("plugins", []) if s.get("mix") == "main"]  # noqa: E731
        self.assertTrue(self.x.until(lambda: len(main_slots()) == 1, 15), gui_requests(app, "plugin_load"))
        self.assertEqual(self.slots(app), [])

        # An input row's "+ effect" selects the input and opens its chain's picker.
        self.keys(window, "Escape")
        self.assertTrue(self.x.until(lambda: not self.mark(marks, "+ Add plugin"), 15))
        self.assertTrue(self.x.until(lambda: "box-add:local·tone" in self.ids(marks), 15), self.ids(marks).keys())
        self.press_until(window, marks, "box-add:local·tone", "fx-search")
        self.assertTrue(self.x.until(lambda: len(picks()) == 2, 15))
        self.click(window, self.mark(marks, picks()[0]))
        self.assertTrue(self.x.until(lambda: len(self.slots(app)) == 1, 15), gui_requests(app, "plugin_load"))

    def test_a_control_inputs_offset_nudged_in_its_inspector_reaches_the_hub(self):
        app, window, marks = self.plain_app()
        app.ctl("add_input", {"name": "pads", "kind": "osc"})
        row = "input:local·pads"
        self.assertTrue(self.x.until(lambda: self.mark(marks, row), 30), self.ids(marks).keys())
        self.press_until(window, marks, row, "more")
        self.press_until(window, marks, "more", "nudge:1")
        offset = lambda: next(c["offset_ms"] for i in app.ctl("get_state")["inputs"]  # noqa: E731
                              for c in i["channels"] if c["id"] == "local·pads")
        self.assertEqual(offset(), 0)

        # The nudges stand under the fold on a 612-point window: the wheel brings them up.
        height = int(self.x.info(window)["Height"])
        def in_view() -> bool:
            rect = self.mark(marks, "nudge:1")
            if rect and rect[3] < height - 40:
                return True
            x0, y0, x1, y1 = self.mark(marks, "more")
            self.x.tool(["xdotool", "mousemove", "--window", window, str(int(x0 + 20)), str(int(y0)), "click", "5"])
            return False
        self.assertTrue(self.x.until(in_view, 20), self.mark(marks, "nudge:1"))
        for _ in range(2):
            self.click(window, self.mark(marks, "nudge:1"))
            time.sleep(0.5)
        self.assertTrue(self.x.until(lambda: offset() == 2, 15), gui_requests(app, "set_input_offset"))
        self.assertTrue(self.x.until(lambda: self.shown(marks, "2 ms"), 15), self.texts(marks))
        self.click(window, self.mark(marks, "nudge:-1"))
        self.assertTrue(self.x.until(lambda: offset() == 1, 15), gui_requests(app, "set_input_offset"))
        self.assertEqual([r["ms"] for r in gui_requests(app, "set_input_offset")], [1, 2, 1])
        self.x.screenshot(window, self.shots / "control-offset.png")

    def test_a_restart_from_the_window_comes_back_on_the_same_tab(self):
        # A camera's card, as a window resumed with it would show it.
        resume = self.home.data / "ovanti-zelmor" / "resume.toml"
        resume.write_text('tab = "Mix"\nguide = ["camera"]\n')
        app, window, marks = self.plain_app()
        self.assertTrue(self.x.until(lambda: self.mark(marks, "guide-button"), 30), self.texts(marks))
        self.assertFalse(resume.exists())
        self.assertTrue(self.shown(marks, "Show me how"), self.texts(marks))
        mix = set(self.texts(marks))
        self.press_until(window, marks, "tab:Control", "tab:Control")
        self.assertTrue(self.x.until(lambda: self.shown(marks, "CONTROLLERS"), 15), self.texts(marks))
        control = set(self.texts(marks)) - mix

        # Its settings opened, the card offers the restart; the window goes and comes back.
        def opened() -> bool:
            if self.shown(marks, "Show me how"):
                self.click(window, self.mark(marks, "guide-button"))
            return self.x.until(lambda: self.shown(marks, "Restart zelmor"), 3)
        self.assertTrue(self.x.until(opened, 20), self.texts(marks))
        started = time.time()
        self.click(window, self.mark(marks, "guide-button"))
        self.assertTrue(self.x.until(lambda: app.process.poll() is not None, 30), app.stderr[-2000:])
        self.addCleanup(self.stop_relaunched)
        self.assertTrue(self.x.until(lambda: self.relaunched() is not None, 60))
        self.assertTrue(self.x.until(lambda: self.x.windows_of("ovanti-zelmor"), 60))
        (again,) = self.x.windows_of("ovanti-zelmor")
        self.assertTrue(self.x.until(lambda: self.mapped(again), 30))
        # The new window draws from the same marks file, on the tab it left.
        self.assertTrue(self.x.until(lambda: marks.stat().st_mtime > started and control <= set(self.texts(marks)),
                                     60), self.texts(marks))
        self.assertFalse(resume.exists())
        shot = self.shots / "restarted.png"
        self.assertTrue(self.x.until(lambda: not self.flat(self.x.screenshot(again, shot)), 30))

    @unittest.skipIf(e2e.missing_programs(*e2e.PIPEWIRE_PROGRAMS), "PipeWire is not installed: run scripts/setup")
    def test_the_status_menus_output_devices_check_the_one_main_plays_on_and_choosing_another_moves_it(self):
        server = e2e.PrivatePipeWire("zelmor-menu-left", "Left Desk")
        self.addCleanup(server.close)
        why = server.start()
        if why:
            self.skipTest(why)
        server.tool(["pw-cli", "create-node", "adapter",
                     "{ factory.name=support.null-audio-sink node.name=zelmor-menu-right "
                     'node.description="Right Desk" media.class=Audio/Sink object.linger=true '
                     "audio.position=[FL FR] }"])
        outputs = self.home.config_dir / "outputs" / "default.toml"
        outputs.parent.mkdir(parents=True, exist_ok=True)
        outputs.write_text('format = 1\n[[dest]]\nname = "desk"\naudio_out = "Left Desk"\n')
        watcher = self.watch()
        app = self.start_app(env={"XDG_RUNTIME_DIR": str(server.runtime)})
        item = watcher.stdout.readline().split()[1]

        def layout() -> str:
            self.bus.send(f"--dest={item}", MENU, "com.canonical.dbusmenu.AboutToShow", "int32:0")
            got = self.bus.send(f"--dest={item}", MENU, "com.canonical.dbusmenu.GetLayout", "int32:0", "int32:-1",
                                "array:string:")
            self.assertEqual(got.returncode, 0, got.stderr)
            return got.stdout

        def row(text: str, label: str) -> tuple[bool, int] | None:
            """Whether the row labelled `label` is enabled, and its check state."""
            at = re.search(r'string "label"\s+variant\s+string "' + re.escape(label) + r'"(.*?)(?:int32 \d+\s+array|$)',
                           text, re.S)
            if not at:
                return None
            enabled = re.search(r'string "enabled"\s+variant\s+boolean (\w+)', at.group(1))
            state = re.search(r'string "toggle-state"\s+variant\s+int32 (\d+)', at.group(1))
            return (enabled is not None and enabled.group(1) == "true", int(state.group(1)) if state else -1)

        # Once main plays on Left Desk, its row is checked and takes no edit; Right Desk's is open.
        self.assertTrue(self.x.until(lambda: row(layout(), "Left Desk") == (False, 1), 30), layout())
        self.assertEqual(row(layout(), "Right Desk"), (True, 0), layout())
        self.bus.send(f"--dest={item}", MENU, "com.canonical.dbusmenu.Event",
                      f"int32:{menu_rows(layout())['Right Desk']}", "string:clicked", "variant:int32:0", "uint32:0")

        def desk() -> dict:
            return next(d for d in app.ctl("get_state")["destinations"] if d["name"] == "desk")
        self.assertTrue(self.x.until(lambda: desk()["target"].get("audio_out") == "Right Desk", 15), desk())
        self.assertEqual(gui_requests(app, "update_destination")[-1]["name"], "desk")
        self.assertTrue(self.x.until(lambda: row(layout(), "Right Desk") == (False, 1), 30), layout())
        self.assertEqual(row(layout(), "Left Desk"), (True, 0), layout())
        watcher.stdin.close()

    def relaunched(self) -> int | None:
        """The program the restart opened: this case's own, found by its home."""
        program = os.path.realpath(os.environ["ZELMOR_BIN"])
        for entry in Path("/proc").iterdir():
            if not entry.name.isdigit():
                continue
            try:
                if os.path.realpath(entry / "exe") != program:
                    continue
                env = (entry / "environ").read_bytes().split(b"\0")
            except OSError:
                continue
            if f"HOME={self.home.root}".encode() in env or any(
                    v.startswith(b"HOME=") and str(self.home.root).encode() in v for v in env):
                return int(entry.name)
        return None

    def stop_relaunched(self) -> None:
        pid = self.relaunched()
        if pid is None:
            return
        os.kill(pid, signal.SIGINT)
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline and Path(f"/proc/{pid}").exists():
            time.sleep(0.2)
        if Path(f"/proc/{pid}").exists():
            os.kill(pid, signal.SIGKILL)


if __name__ == "__main__":
    e2e.main()
