"""The window's page as a person uses it: a repaired file reported, a
set-aside file shown in its folder, the tab keys, a take replayed on a
click, the header's record, tempo and vibe bar, the inputs menu's preview,
the first run's one press, the Vibes and Shaders tabs (a look from elsewhere
read-only until a copy is put in the vibe), a page that fills the window and
never scrolls as a whole, and refusals that read as they should and leave
nothing behind."""

import base64
import os
import shutil
import subprocess
import time
import unittest
import urllib.parse
from pathlib import Path

import zelmor_e2e as e2e
from test_mix_edits import tone_clip_input
from window_case import MISSING, PEER, WindowCase


@unittest.skipIf(MISSING or not PEER, f"needs {', '.join(MISSING) or 'ZELMOR_X_PEER'}")
class PageTest(WindowCase):
    def test_the_page_reports_a_repaired_file_takes_tab_keys_and_replays_a_take_on_a_click(self):
        inputs = self.home.config_dir / "inputs"
        inputs.mkdir(parents=True, exist_ok=True)
        (inputs / "default.toml").write_text(
            'format = 1\n[[input]]\nname = "local"\n[[input.channel]]\nname = "pads"\nkind = "osc"\n'
            '[[input]]\nname = "local"\n[[input.channel]]\nname = "keys"\nkind = "osc"\n')
        marks = self.shots / "marks.jsonl"
        app = self.start_app(bus=False, env={"ZELMOR_UI_MARKS": str(marks)})
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.assertTrue(self.x.until(lambda: self.mapped(window)), self.x.info(window))
        state = app.ctl("get_state")
        self.assertTrue(state.get("set_aside", [{}])[0].get("repaired"), (state["inputs"], app.stderr[-3000:]))

        # The repaired file opens the notice at start; its OK closes it.
        self.assertTrue(self.x.until(lambda: "set-aside-ok" in self.marks_of(marks)["ids"], 20))
        self.assertIn("zelmor repaired its files as it started", self.marks_of(marks)["texts"])
        shot = app.ctl("screenshot")
        (self.shots / "notice.png").write_bytes(base64.b64decode(shot["png_base64"]))
        Path(shot["png_path"]).unlink()
        self.click(window, self.marks_of(marks)["ids"]["set-aside-ok"])
        self.assertTrue(self.x.until(lambda: "set-aside-ok" not in self.marks_of(marks)["ids"], 15))

        # Ctrl+3 shows the Control tab; Ctrl+2 does nothing while Align is not offered.
        self.x.tool(["xdotool", "windowactivate", "--sync", window, "keydown", "ctrl+3", "sleep", "0.3", "keyup", "ctrl+3"])
        self.assertTrue(self.x.until(lambda: "body:Control" in self.marks_of(marks)["rects"], 15))
        self.x.tool(["xdotool", "windowactivate", "--sync", window, "keydown", "ctrl+1", "sleep", "0.3", "keyup", "ctrl+1"])
        self.assertTrue(self.x.until(lambda: "body:Mix" in self.marks_of(marks)["rects"], 15))

        # A take recorded is listed with its length; a click on its Replay starts a replay.
        app.ctl("record_start")
        time.sleep(1.2)
        app.ctl("record_stop")
        self.assertTrue(self.x.until(lambda: "mix-takes" in self.marks_of(marks)["ids"], 15))
        self.click(window, self.marks_of(marks)["ids"]["mix-takes"])
        self.assertTrue(self.x.until(lambda: "takes-replay:0" in self.marks_of(marks)["ids"], 15))
        take = app.ctl("get_state")["take_list"][-1]
        length = f"{take['duration_ms'] // 60000}:{take['duration_ms'] // 1000 % 60:02}"
        self.assertIn(length, self.marks_of(marks)["texts"])
        self.click(window, self.marks_of(marks)["ids"]["takes-replay:0"])

        def replaying():
            state = app.ctl("get_state")
            return [c for i in state["inputs"] for c in i["channels"] if c["source"].startswith("take ")]
        self.assertTrue(self.x.until(replaying, 20), app.ctl("get_state")["inputs"])
        shot = app.ctl("screenshot")
        (self.shots / "takes.png").write_bytes(base64.b64decode(shot["png_base64"]))
        Path(shot["png_path"]).unlink()

    def test_a_file_run_without_an_entry_it_could_not_read_is_reported_as_left_out(self):
        inputs = self.home.config_dir / "inputs"
        inputs.mkdir(parents=True, exist_ok=True)
        (inputs / "default.toml").write_text(
            'format = 1\n[[input]]\nname = "local"\n[[input.channel]]\nname = "pads"\nkind = "osc"\n'
            '[[input.channel]]\nname = "keys"\nkind = "oscc"\n')
        marks = self.shots / "marks.jsonl"
        app = self.start_app(bus=False, env={"ZELMOR_UI_MARKS": str(marks)})
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.assertTrue(self.x.until(lambda: self.mapped(window)), self.x.info(window))
        self.assertTrue(self.x.until(lambda: "set-aside-ok" in self.marks_of(marks)["ids"], 20))
        texts = self.marks_of(marks)["texts"]
        self.assertIn("zelmor left out what it couldn't read", texts)
        self.assertNotIn("zelmor started with defaults", texts)
        self.assertIn("left as it is: default.toml", texts)
        self.assertTrue(any(t.startswith('Left out: [[input.channel]] "keys" could not be read') for t in texts), texts)
        shot = app.ctl("screenshot")
        (self.shots / "left-out.png").write_bytes(base64.b64decode(shot["png_base64"]))
        Path(shot["png_path"]).unlink()
        self.click(window, self.marks_of(marks)["ids"]["set-aside-ok"])
        self.assertTrue(self.x.until(lambda: "set-aside-ok" not in self.marks_of(marks)["ids"], 15))
        # The header's problem names it too.
        self.assertIn("Left out an entry it couldn't read: default.toml", self.marks_of(marks)["texts"])

    def test_show_in_folder_opens_the_set_aside_files_folder_whatever_its_name(self):
        # A configuration folder whose name a shell would read as commands, a fragment and quotes.
        odd = self.home.root / "it's $(touch MADE); a #b `touch MADE` \"q\" 100%"
        shutil.move(self.home.config, odd)
        self.home.config = odd
        inputs = self.home.config_dir / "inputs"
        inputs.mkdir(parents=True)
        (inputs / "default.toml").write_text('format = 1\n[[input]\nname = "local"\n')
        # The desktop's opener: a stub first on PATH that writes down its arguments.
        tools = self.home.root / "bin"
        tools.mkdir()
        opened = self.home.root / "opened"
        (tools / "xdg-open").write_text(f"#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" >> '{opened}'\n")
        (tools / "xdg-open").chmod(0o755)
        marks = self.shots / "marks.jsonl"
        app = self.start_app(env={"ZELMOR_UI_MARKS": str(marks), "PATH": f"{tools}:{os.environ['PATH']}"})
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.assertTrue(self.x.until(lambda: self.mapped(window)), self.x.info(window))
        (record,) = app.ctl("get_state")["set_aside"]
        moved = Path(record["moved_to"])
        self.assertEqual(moved.parent, inputs)
        self.assertTrue(self.x.until(lambda: "set-aside-finder:0" in self.marks_of(marks)["ids"], 20))
        self.assertIn("Show in folder", self.marks_of(marks)["texts"])
        self.x.screenshot(window, self.shots / "set-aside.png")

        # No file manager on the bus: the opener is given the folder's address as one argument.
        self.click(window, self.marks_of(marks)["ids"]["set-aside-finder:0"])
        self.assertTrue(self.x.until(opened.exists, 15), app.stderr[-2000:])
        count, *args = opened.read_text().splitlines()
        self.assertEqual((count, len(args)), ("1", 1), args)
        self.assertEqual(urllib.parse.unquote(args[0].removeprefix("file://")) if args[0].startswith("file://")
                         else args[0], str(inputs))
        # A file manager on the bus is asked to show the file itself, by the same kind of address.
        manager = self.x.start([PEER, "files"], env=self.bus.env(), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               text=True)
        self.addCleanup(manager.stdin.close)
        self.assertEqual(manager.stdout.readline().strip(), "serving")
        self.click(window, self.marks_of(marks)["ids"]["set-aside-finder:0"])
        self.assertEqual(manager.stdout.readline().strip(), "shown file://" + urllib.parse.quote(str(moved)))
        self.assertEqual(len(opened.read_text().splitlines()), 2)
        self.assertEqual(list(self.home.root.rglob("MADE")), [])
        # The notice stays until its OK.
        self.assertIn("set-aside-ok", self.marks_of(marks)["ids"])
        self.click(window, self.marks_of(marks)["ids"]["set-aside-ok"])
        self.assertTrue(self.x.until(lambda: "set-aside-ok" not in self.marks_of(marks)["ids"], 15))

    def test_the_header_records_sets_the_tempo_switches_vibes_on_the_bar_and_reloads(self):
        self.x = e2e.XServer("1600x900x24")  # room for the wide window
        self.addCleanup(self.x.close)
        for vibe in ("warm", "night"):
            folder = self.home.music / "ovanti.audio" / "zelmor" / "vibes" / vibe
            folder.mkdir(parents=True)
            (folder / "vibe.toml").write_text("format = 3\n")
        marks = self.shots / "marks.jsonl"
        app = self.start_app(bus=False, env={"ZELMOR_UI_MARKS": str(marks)})
        (window,) = self.x.windows_of("ovanti-zelmor")
        app.ctl("link_start")

        def keys(key: str) -> None:
            # Held across a frame: the toolkit reads keys as held, not as presses.
            self.x.tool(["xdotool", "keydown", "--window", window, key, "sleep", "0.3", "keyup", key])
        typed = lambda text: self.x.tool(["xdotool", "type", "--window", window, text])  # noqa: E731

        # A tempo out of range is refused under the field and sends nothing; 128.5 is set.
        bpm = app.ctl("link_status")["bpm"]
        field = lambda: self.newest(marks, "inspector-marks", "id", "tempo-field")  # noqa: E731
        for _ in range(5):  # a loaded machine may draw both clicks in one frame
            self.click_mark(window, marks, "tempo", 2)
            if self.x.until(field, 3):
                break
        self.assertTrue(field())
        keys("ctrl+a")
        typed("1000")
        keys("Return")
        self.assertTrue(self.x.until(lambda: self.shows(marks, "a tempo is 20 to 999 BPM"), 15),
                        self.newest(marks, "texts", "text", "") or marks.read_text(errors="replace").splitlines()[-1])
        self.assertEqual(app.ctl("link_status")["bpm"], bpm)
        keys("ctrl+a")
        typed("128.5")
        keys("Return")
        self.assertTrue(self.x.until(lambda: abs(app.ctl("link_status")["bpm"] - 128.5) < 0.01, 15), app.ctl("link_status"))
        self.x.screenshot(window, self.shots / "tempo-1224.png")

        # "Rec" records and its label counts the time and the size so far.
        self.click_mark(window, marks, "rec")
        self.assertTrue(self.x.until(lambda: app.ctl("record_status")["on"], 15))
        self.assertTrue(self.x.until(lambda: self.shows(marks, r"0:0[1-9] · \d+ (kB|MB)"), 15),
                        marks.read_text(errors="replace").splitlines()[-1][:3000])
        self.click_mark(window, marks, "rec")
        self.assertTrue(self.x.until(lambda: not app.ctl("record_status")["on"], 15))

        # At 1500 wide, the vibe chip's menu switches to the other vibe on the next bar; "Stay on" cancels.
        self.resize(window, marks, 1500, 612)
        app.ctl("link_set_tempo", {"bpm": 20})
        running = app.ctl("get_state")["layers"]["vibe"]["current"]
        other = "warm"
        # A bar is 12 s at 20 BPM: the switch is asked for just after a bar begins.
        self.assertTrue(self.x.until(lambda: app.ctl("link_status")["beat"] % 4 < 0.5, 20))
        self.click_mark(window, marks, "layer-pill:vibe")
        self.click_mark(window, marks, f"layer-row:vibe:{other}")
        state = app.state_until(lambda s: s["layers"]["vibe"].get("pending"))
        self.assertEqual(state["layers"]["vibe"]["pending"]["name"], other)
        # The chip grows its cancel area, which reads the time to the bar.
        self.assertTrue(self.x.until(lambda: self.newest(marks, "inspector-marks", "id", "layer-cancel:vibe"), 15))
        self.x.screenshot(window, self.shots / "pending-1500.png")
        self.assertTrue(self.shows(marks, "next bar|in \\d+ bars|preparing"), marks.read_text(errors="replace").splitlines()[-1])
        self.click_mark(window, marks, "layer-cancel:vibe")
        state = app.state_until(lambda s: not s["layers"]["vibe"].get("pending"))
        self.assertEqual(state["layers"]["vibe"]["current"], running)

        # A file changed on disk is the problem, and its button reloads.
        config = self.home.config_dir / "zelmor.toml"
        config.write_text(config.read_text() + "\n[record]\nvideo = false\n")
        app.state_until(lambda s: s.get("changed_on_disk"))
        self.assertTrue(self.x.until(lambda: self.shows(marks, ".*changed on disk"), 15))
        self.x.screenshot(window, self.shots / "problem-1500.png")
        self.click_mark(window, marks, "problem")
        app.state_until(lambda s: not s.get("changed_on_disk"))
        # The reload is the header's one journaled edit (the tempo, the recording and the switches are
        # performance, never journaled), and it is the window's.
        journal = [(next(iter(e["request"])), e["author"]) for e in app.ctl("journal", {})["entries"]]
        self.assertEqual(journal, [("reload", "gui")])

    def test_a_first_run_starts_jamming_with_one_press_and_one_history_entry(self):
        marks = self.shots / "marks.jsonl"
        self.setup_file.unlink()
        app = self.start_app(bus=False, env={"ZELMOR_UI_MARKS": str(marks)})
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "welcome-start"), 20))
        shot = self.shots / "welcome.png"
        # Read over the first-run tiles, whose outline can change how a word's case reads.
        # The reader may split a word in two; a loaded window draws its tiles late.
        self.assertTrue(self.x.until(lambda: "yourmusic,movingpictures" in e2e.words_in(
            self.x.screenshot(window, shot)).lower().replace(" ", ""), 15), e2e.words_in(shot))
        self.click_mark(window, marks, "welcome-start")

        def started():
            state = app.ctl("get_state")
            tapped = any(c["source"].endswith("all-except:this") for i in state["inputs"] for c in i["channels"])
            staged = any(o["name"] == "stage" for o in state.get("video", []))
            return tapped and staged and state
        self.assertTrue(self.x.until(started, 30), app.ctl("get_state"))
        self.assertTrue(self.x.until(lambda: app.ctl("get_state")["layers"]["vibe"]["current"] == "starter", 15),
                        app.ctl("get_state")["layers"])
        # The start is one entry, the starter vibe's looks among it.
        labels = [e["label"] for e in app.ctl("history")["entries"]]
        self.assertEqual(labels, ["start jamming"], app.ctl("journal", {})["entries"])
        self.assertEqual(self.setup_file.read_text(), "shown = true\n")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "welcome-start") is None, 15))
        self.x.screenshot(window, self.shots / "started.png")
        if os.environ.get("ZELMOR_E2E_KEEP_SHOTS"):
            subprocess.run(["cp", "-r", str(self.shots), os.environ["ZELMOR_E2E_KEEP_SHOTS"]], check=False)
        app.__exit__()
        again = self.start_app(bus=False, env={"ZELMOR_UI_MARKS": str(marks)})
        self.assertTrue(self.x.until(lambda: self.mark(marks, "gear"), 20))
        self.assertIsNone(self.mark(marks, "welcome-start"))
        self.assertIn("inputs", again.ctl("get_state"))

    def test_refusals_read_as_they_should_and_leave_nothing_behind(self):
        # Without real devices: refused before any lock is taken, and no alert.
        done = e2e.run(["app"], home=self.home, real_io="off", env={"DISPLAY": self.x.display})
        self.assertEqual(done.status, 1)
        self.assertIn("the app", done.stderr)
        self.assertFalse((self.home.config_dir / "run" / "app.lock").exists())
        self.assertEqual(self.x.windows_of("ovanti-zelmor"), [])

        hub = e2e.ConsoleHub.start(self, self.home, self.console)
        self.assertEqual(hub.refusal("show_window"), "Error: show_window: this hub runs headless: it has no window")
        self.assertIn("this hub runs headless: it has no window to screenshot (run `ovanti-zelmor app`)",
                      hub.refusal("screenshot"))
        # `app` beside it: refused, in an alert that Return dismisses; the hub answers on.
        app = e2e.AppHub(self.home, self.console, self.x, None)
        self.addCleanup(app.__exit__)
        app.wait_stderr("without a window")
        self.assertTrue(self.x.until(lambda: self.x.windows_of("ovanti-zelmor"), 30), app.stderr)
        (alert,) = self.x.windows_of("ovanti-zelmor")
        self.assertIn('"Ovanti Zelmor could not start"', self.x.tool(["xprop", "-id", alert, "WM_NAME"]))
        self.assertTrue(self.x.until(lambda: self.mapped(alert)), self.x.info(alert))
        self.assertTrue(self.x.until(
            lambda: "already running" in e2e.words_in(self.x.screenshot(alert, self.shots / "alert.png")), 15))
        self.x.tool(["xdotool", "windowactivate", "--sync", alert, "key", "Return"])
        done = app.wait(30)
        self.assertEqual(done.status, 1)
        self.assertIn(f"a hub is already running on 127.0.0.1:{self.console} without a window (this hub runs "
                      "headless: it has no window); stop it first, or keep using it", done.stderr)
        self.assertIn("inputs", hub.ctl("get_state"))
        hub.__exit__()

        # Without the console: refused, the ports free again.
        self.home.write_config(f"[console]\nenabled = false\nport = {self.console}\n")
        app = e2e.AppHub(self.home, self.console, self.x, None)
        self.addCleanup(app.__exit__)
        app.wait_stderr("the app needs the console")
        self.assertTrue(self.x.until(lambda: len(self.x.windows_of("ovanti-zelmor")) == 1, 30), app.stderr)
        self.peer("close", self.x.windows_of("ovanti-zelmor")[0])
        done = app.wait(30)
        self.assertEqual(done.status, 1)
        self.assertIn("the app needs the console, which is the plane ([console] enabled = true, a free port)",
                      done.stderr)
        self.assertTrue(e2e.port_free(self.console))

    def test_the_shaders_tab_saves_only_what_the_hub_checked(self):
        good = "@fragment fn main(in: Frag) -> @location(0) vec4f { return vec4f(1.0); }\n"
        app, window, marks = self.layered_app(["slow"])
        glow = self.home.music / "ovanti.audio" / "zelmor" / "vibes" / "slow" / "glow.wgsl"
        glow.write_text(good)
        app.ctl("add_shader", {"mix": "wall", "file": "glow.wgsl"})
        self.assertTrue(self.x.until(lambda: self.keys(window, "ctrl+7") or self.mark(marks, "shader-tab-text"), 30))
        self.click_mark(window, marks, "shader-tab-slot:wall:glow")
        # A syntax error on line 2: the banner names it, the file stays. A
        # loaded machine may draw the field after the first click and lose
        # the keys, or take a key held across a long frame for a held one:
        # line 2 is selected whole and typed over, and saved, again until
        # the banner answers what it holds. Keys go on frames of their own,
        # as a hand types them.
        def typed(text: str, over: bool = False) -> bool:
            self.click_mark(window, marks, "shader-tab-text")
            self.key_alone(window, marks, "ctrl+End", *(["shift+Home"] if over else []))
            self.type_alone(window, marks, text)
            return self.x.until(lambda: self.shown(marks, "glow \u2022"), 5)

        def save_line(text: str, answer) -> bool:
            if not typed(text, over=True):
                return False
            self.hold(window, "ctrl+s")
            return self.x.until(lambda: any(answer(t["text"]) for t in self.last_frame(marks)["texts"]), 15)
        self.assertTrue(self.x.until(lambda: save_line("oops", lambda t: t.startswith("Line 2: ") and "'oops'" in t), 60),
                        self.last_frame(marks)["texts"])
        self.x.screenshot(window, self.shots / "broken.png")
        self.assertEqual(glow.read_text(), good)
        # Fixed and saved.
        self.assertTrue(self.x.until(lambda: save_line("//", lambda t: t == "Saved: it compiled, and the hub swaps it in."),
                                     60), [t["text"] for t in self.last_frame(marks)["texts"]])
        self.assertEqual(glow.read_text(), good + "//")
        # Someone else writes the file while the buffer holds unsaved edits.
        self.keys(window, "x")
        self.assertTrue(self.x.until(lambda: self.shown(marks, "glow \u2022"), 15))
        glow.write_text(good + "// theirs\n")
        self.assertTrue(self.x.until(lambda: self.shown(marks, "The file changed on disk while you edited it."), 15))
        self.x.screenshot(window, self.shots / "conflict.png")
        self.assertEqual(glow.read_text(), good + "// theirs\n")
        # "Load theirs" takes the disk's text: the buffer is clean again and the file as they wrote it.
        self.click(window, self.mark(marks, "shader-tab-theirs"))
        self.assertTrue(self.x.until(lambda: self.shown(marks, "glow") and not self.shown(marks, "glow \u2022"), 15),
                        [t["text"] for t in self.last_frame(marks)["texts"]])
        self.assertFalse(self.shown(marks, "The file changed on disk while you edited it."))
        self.assertEqual(glow.read_text(), good + "// theirs\n")
        # A save that can't write says so and leaves the file; Apply is
        # offered again and saves once the file can be written; Revert lets a
        # write error go. (A folder where the edit file goes stops the write.)
        blocker = glow.parent / ".glow.wgsl.zelmor-edit"
        write_error = lambda: any(t["text"].startswith("can\u2019t write ")  # noqa: E731
                                  for t in self.last_frame(marks)["texts"])
        for ends_with in ("save", "revert"):
            before = glow.read_text()
            blocker.mkdir()
            self.assertTrue(self.x.until(lambda: typed("//y"), 40))
            self.hold(window, "ctrl+s")
            self.assertTrue(self.x.until(write_error, 15), [t["text"] for t in self.last_frame(marks)["texts"]])
            self.x.screenshot(window, self.shots / f"write-error-{ends_with}.png")
            self.assertEqual(glow.read_text(), before)
            blocker.rmdir()
            if ends_with == "save":
                self.hold(window, "ctrl+s")
                self.assertTrue(self.x.until(
                    lambda: self.shown(marks, "Saved: it compiled, and the hub swaps it in."), 15),
                    [t["text"] for t in self.last_frame(marks)["texts"]])
                self.assertFalse(write_error())
                self.assertIn("y", glow.read_text().replace(good, ""))
            else:
                saved = glow.read_text()
                self.click_mark(window, marks, "shader-tab-revert")
                self.assertTrue(self.x.until(lambda: not write_error() and not self.shown(marks, "glow \u2022"), 15),
                                [t["text"] for t in self.last_frame(marks)["texts"]])
                self.assertEqual(glow.read_text(), saved)

    def test_the_page_fills_the_window_and_the_wheel_leaves_its_header_in_place(self):
        # The Vibes tab and an inspector each scroll an area of their own
        # that reaches the window's foot; the page around them never scrolls.
        tone_clip_input(self.home, 440, 0.3)
        app, window, marks = self.layered_app(["calm", "slow"])
        width, height = int(self.x.info(window)["Width"]), int(self.x.info(window)["Height"])

        def page() -> list | None:
            return self.marks_of(marks)["rects"].get("page")

        def wheeled(x: int, y: int, name: str) -> None:
            drawn = self.drawn(marks)
            self.x.tool(["xdotool", "mousemove", "--window", window, str(x), str(y), "click", "--repeat", "3", "5"])
            self.frames_since(marks, drawn)
            self.x.screenshot(window, self.shots / f"{name}.png")
            self.assertEqual(page(), [0, 0, width, height], name)

        self.assertTrue(self.x.until(lambda: self.keys(window, "ctrl+4") or self.mark(marks, "vibe-row:calm"), 30))
        self.assertTrue(self.x.until(lambda: page() == [0, 0, width, height], 15), (page(), width, height))
        tab = self.mark(marks, "tab:Vibes")
        wheeled(width // 2, height - 40, "vibes-wheeled")
        self.assertEqual(self.mark(marks, "tab:Vibes"), tab)

        self.click_mark(window, marks, "tab:Mix")
        self.click_mark(window, marks, "input:local\u00b7tone")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "gain"), 15), self.texts(marks))
        self.assertEqual(page(), [0, 0, width, height])
        wheeled(40, height - 40, "inspector-wheeled")

    def test_a_name_typed_in_a_layer_menus_field_arrives_whole(self):
        app, window, marks = self.layered_app(["calm", "slow"])
        vibes = self.home.music / "ovanti.audio" / "zelmor" / "vibes"
        self.click_mark(window, marks, "layer-pill:vibe")
        self.press_until(window, marks, "layer-tool:vibe:Save as\u2026", "layer-naming:vibe:Save as\u2026")

        # Typed a moment after the field shows, as a hand types: once the
        # window went idle, or has drawn frames on its own (a field with the
        # keyboard blinks its cursor).
        shown = self.drawn(marks)

        def settled() -> bool:
            drawn = self.drawn(marks)
            time.sleep(0.6)
            return self.drawn(marks) == drawn or self.drawn(marks) - shown >= 6
        self.assertTrue(self.x.until(settled, 15))
        self.type_alone(window, marks, "abc", 150)
        self.key_alone(window, marks, "Return")
        self.assertTrue(self.x.until(lambda: len(list(vibes.iterdir())) == 3, 15), list(vibes.iterdir()))
        self.assertEqual(sorted(p.name for p in vibes.iterdir()), ["abc", "calm", "slow"])

    def test_the_inputs_menu_previews_another_document_with_one_blank_each_side_of_its_dots(self):
        (self.home.config_dir / "inputs").mkdir(parents=True, exist_ok=True)
        (self.home.config_dir / "inputs" / "other.toml").write_text(
            'format = 1\n[[input]]\nname = "local"\n[[input.channel]]\nname = "drums"\nkind = "osc"\n'
            '[[input.channel]]\nname = "keys"\nkind = "osc"\n')
        app, window, marks = self.layered_app(["calm"])
        self.click_mark(window, marks, "layer-pill:inputs")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "layer-row:inputs:other"), 15))

        # The preview shows on the frame after the pointer reached the row:
        # moved over it again until the window draws it.
        def previewed() -> bool:
            x0, y0, x1, y1 = self.mark(marks, "layer-row:inputs:other")
            for dx in (0, 3):
                self.x.tool(["xdotool", "mousemove", "--window", window, str(int((x0 + x1) / 2) + dx),
                             str(int((y0 + y1) / 2))])
            return self.x.until(lambda: any("drums" in t for t in self.texts(marks)), 2)
        self.assertTrue(self.x.until(previewed, 30), self.texts(marks))
        self.x.screenshot(window, self.shots / "inputs-preview.png")
        self.assertEqual([t for t in self.texts(marks) if "drums" in t],
                         ["drums: new, osc \u00b7 keys: new, osc \u00b7 osc: osc, closed"])

    def test_a_look_from_elsewhere_reads_only_until_a_copy_is_put_in_the_vibe(self):
        good = "@fragment fn main(in: Frag) -> @location(0) vec4f { return vec4f(1.0); }\n"
        app, window, marks = self.layered_app(["slow"])
        far = self.home.root / "elsewhere" / "far.wgsl"
        far.parent.mkdir()
        far.write_text(good)
        app.ctl("add_shader", {"mix": "wall", "file": str(far)})
        self.assertTrue(self.x.until(lambda: self.keys(window, "ctrl+7") or self.mark(marks, "shader-tab-slot:wall:far"),
                                     30))
        said = ("Read-only here: this file is in neither the vibe\u2019s folder nor your shader library "
                "(copy it into the vibe to edit it).")
        self.assertTrue(self.x.until(lambda: any(t.startswith("Read-only here") for t in self.texts(marks)), 15),
                        self.texts(marks))
        self.x.screenshot(window, self.shots / "read-only.png")
        self.assertEqual([t for t in self.texts(marks) if t.startswith("Read-only here")], [said])
        self.assertNotIn("Copy to edit", self.texts(marks))
        self.assertEqual([i for i in self.marks_of(marks)["ids"] if i in ("shader-tab-apply", "shader-tab-revert")], [])

        # As the banner says: the file typed in the mix's "+ Add shader" is
        # copied into the vibe, and the copy is edited here.
        self.assertTrue(self.x.until(lambda: self.keys(window, "ctrl+1") or self.mark(marks, "video-mix-card:wall"), 30))
        self.press_until(window, marks, "video-mix-card:wall", "+ Add shader")
        self.press_until(window, marks, "+ Add shader", "field:shaders/tint.wgsl")
        self.click_mark(window, marks, "field:shaders/tint.wgsl")
        self.type_alone(window, marks, str(far), 40)
        self.hold(window, "Return")
        copy = self.home.music / "ovanti.audio" / "zelmor" / "vibes" / "slow" / "shaders" / "far.wgsl"
        self.assertTrue(self.x.until(copy.exists, 15), self.texts(marks))
        self.assertTrue(self.x.until(lambda: self.keys(window, "ctrl+7") or self.mark(marks, "shader-tab-slot:wall:far-2"),
                                     30), sorted(self.marks_of(marks)["ids"]))
        self.click_mark(window, marks, "shader-tab-slot:wall:far-2")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "shader-tab-apply"), 15), sorted(self.marks_of(marks)["ids"]))
        self.x.screenshot(window, self.shots / "copied.png")
        self.assertFalse(any(t.startswith("Read-only here") for t in self.texts(marks)), self.texts(marks))
        self.assertEqual(copy.read_text(), good)

    def test_the_vibes_tab_switches_orders_renames_and_deletes_vibes(self):
        app, window, marks = self.layered_app(["calm", "slow", "storm"] + [f"x{i:02}" for i in range(1, 13)])
        # The first keys may come before the window takes them.
        self.assertTrue(self.x.until(lambda: self.keys(window, "ctrl+4") or self.mark(marks, "vibe-row:storm"), 30))
        vibe = lambda: app.ctl("get_state")["layers"]["vibe"]
        self.click_mark(window, marks, "vibe-row:storm")
        self.assertTrue(self.x.until(lambda: "storm" in (vibe()["current"], (vibe().get("pending") or {}).get("name")), 15),
                        vibe())
        self.click_mark(window, marks, "vibe-tick:calm")
        self.assertTrue(self.x.until(lambda: vibe()["set"] == ["calm"], 15), vibe())
        self.click_mark(window, marks, "vibe-tick:slow")
        self.assertTrue(self.x.until(lambda: vibe()["set"] == ["calm", "slow"], 15), vibe())
        self.click_mark(window, marks, "vibe-tick:storm")
        self.assertTrue(self.x.until(lambda: vibe()["set"] == ["calm", "slow", "storm"], 15), vibe())
        # A set-list row dragged in steps over frames to the top sends the new order.
        top = self.mark(marks, "vibe-row:calm")
        x0, y0, x1, y1 = self.mark(marks, "vibe-row:storm")
        x, y = int((x0 + x1) / 2), int((y0 + y1) / 2)
        self.x.tool(["xdotool", "mousemove", "--window", window, str(x), str(y), "mousedown", "1", "sleep", "0.3"])
        for step in range(1, 11):
            at = y + (top[1] + 2 - y) * step // 10
            self.x.tool(["xdotool", "mousemove", "--window", window, str(x), str(at), "sleep", "0.1"])
        self.x.tool(["xdotool", "sleep", "0.3", "mouseup", "1"])
        self.assertTrue(self.x.until(lambda: vibe()["set"] == ["storm", "calm", "slow"], 15), vibe())
        self.x.screenshot(window, self.shots / "vibes.png")
        # "Rename" on a hovered row: the typed name and Return rename the vibe, in the set list too.
        x0, y0, x1, y1 = self.mark(marks, "vibe-row:slow")
        self.x.tool(["xdotool", "mousemove", "--window", window, str(int((x0 + x1) / 2)), str(int((y0 + y1) / 2))])
        drawn = self.drawn(marks)
        self.click_mark(window, marks, "vibe-act:Rename:slow")
        self.frames_since(marks, drawn)
        self.retype(window, marks, "drift", 120)
        self.x.tool(["xdotool", "key", "--delay", "120", "Return"])
        self.assertTrue(self.x.until(lambda: vibe()["set"] == ["storm", "calm", "drift"], 15), vibe())
        self.assertTrue((self.home.music / "ovanti.audio" / "zelmor" / "vibes" / "drift").is_dir())
        # Delete, then the ask's confirm, removes the vibe's folder.
        folder = self.home.music / "ovanti.audio" / "zelmor" / "vibes" / "calm"
        x0, y0, x1, y1 = self.mark(marks, "vibe-row:calm")
        self.x.tool(["xdotool", "mousemove", "--window", window, str(int((x0 + x1) / 2)), str(int((y0 + y1) / 2))])
        self.click_mark(window, marks, "vibe-act:Delete:calm")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "delete-vibe:yes"), 15))
        # The question in the tab's words, as they stand.
        self.assertTrue(self.x.until(lambda: self.shows(marks, "Its folder is deleted.*"), 15))
        self.assertIn("Its folder is deleted, and it leaves the set. This can't be undone.", self.texts(marks))
        self.x.screenshot(window, self.shots / "ask.png")
        self.click_mark(window, marks, "delete-vibe:yes")
        self.assertTrue(self.x.until(lambda: not folder.exists(), 15))
        self.assertTrue(self.x.until(lambda: vibe()["set"] == ["storm", "drift"], 15), vibe())
        # A library longer than the tab: the wheel brings its last row into view, and a click there switches to it.
        height = int(self.x.info(window)["Height"])
        def last_in_view() -> bool:
            rect = self.mark(marks, "vibe-row:x12")
            if rect and rect[1] >= 48 and rect[3] <= height:
                return True
            self.x.tool(["xdotool", "mousemove", "--window", window, str(int(self.x.info(window)["Width"]) // 2),
                         str(height // 2),
                         "click", "--repeat", "3", "--delay", "60", "5"])
            return False
        self.assertTrue(self.x.until(last_in_view, 30), self.mark(marks, "vibe-row:x12"))
        self.x.screenshot(window, self.shots / "vibes-scrolled.png")
        self.click(window, self.mark(marks, "vibe-row:x12"))
        self.assertTrue(self.x.until(lambda: "x12" in (vibe()["current"], (vibe().get("pending") or {}).get("name")), 15),
                        vibe())


if __name__ == "__main__":
    e2e.main()
