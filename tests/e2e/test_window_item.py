"""`app`'s window on a private X server with a session bus of its own: the
window as the window manager sees it, its lines read back from
screenshots, the status item on the bus, hiding on a close and coming back
from the item's show row, quitting from its quit row, a second app, and
starting without a bus, a display or OpenGL 3.3."""

import base64
import json
import re
import unittest
from pathlib import Path

import zelmor_e2e as e2e
from test_mix_edits import write_tone
from window_case import ITEM, MENU, MISSING, PEER, WindowCase, menu_rows


@unittest.skipIf(MISSING or not PEER, f"needs {', '.join(MISSING) or 'ZELMOR_X_PEER'}")
class ItemTest(WindowCase):
    def test_the_window_hides_to_its_item_comes_back_and_quits_from_it(self):
        watcher = self.watch()
        marks = self.shots / "marks.jsonl"
        app = self.start_app(env={"ZELMOR_UI_MARKS": str(marks)})
        registered = watcher.stdout.readline().split()
        self.assertEqual(registered[0], "registered")
        item = registered[1]

        (window,) = self.x.windows_of("ovanti-zelmor")
        info = self.x.info(window)
        self.assertEqual((info["Width"], info["Height"]), ("1224", "612"))
        self.assertEqual(self.peer("class", window).strip(), "ovanti-zelmor ovanti-zelmor")
        self.assertIn('"zelmor"', self.x.tool(["xprop", "-id", window, "WM_NAME"]))
        self.assertIn("program specified minimum size: 1008 by 504",
                      self.x.tool(["xprop", "-id", window, "WM_NORMAL_HINTS"]))

        # A channel added through ctl shows as a line (within a second on a
        # quiet machine: the window bench measures it, a loaded one may lag).
        self.mix_tab_drawn(marks)
        app.ctl("add_input", {"name": "drums", "kind": "osc"})
        state = app.ctl("get_state")
        self.assertIn("local·drums", [c["id"] for i in state["inputs"] for c in i["channels"]])
        shot = self.shots / "drums.png"
        self.assertTrue(self.x.until(lambda: "drums" in e2e.words_in(self.x.screenshot(window, shot)), 15),
                        e2e.words_in(shot))
        # No glyph drawn as "?": the first-run card's question is the only one.
        # It is covered, with the wires between the first two columns, whose
        # curves read as question marks where a line of text runs beside them.
        frame = self.last_frame(marks)
        x0, y0, x1, y1 = (round(v) for v in next(t["rect"] for t in frame["texts"]
                                                 if t["text"] == "Where should sound go?"))
        row = next(m["rect"] for m in frame["inspector-marks"] if m["id"] == "input:local·drums")
        card = next(m["rect"] for m in frame["inspector-marks"] if m["id"] == "main-head")
        covered = self.shots / "drums-covered.png"
        self.x.tool(["convert", str(shot), "-fill", "black", "-draw", f"rectangle {x0} {y0} {x1} {y1}", "-draw",
                     f"rectangle {round(row[2])} 48 {round(card[0]) - 1} 612", str(covered)])
        self.assertNotIn("?", e2e.words_in(covered))
        # Each drawn frame is one line of the marks file: the row's title
        # stands there with its rectangle in window pixels.
        def drums_line():
            return [t for frame in self.frames(marks, 3) for t in frame["texts"] if t["text"] == "drums"]
        self.assertTrue(self.x.until(drums_line, 15))
        x0, y0, x1, y1 = drums_line()[0]["rect"]
        self.assertTrue(0 <= x0 < x1 <= 1224 and 0 <= y0 < y1 <= 612, (x0, y0, x1, y1))

        # Files dropped on the window arrive in drop order.
        self.peer("drop", window, "/tmp/b take.wav", "/tmp/a.wav")
        app.wait_stderr("gui: files dropped: /tmp/b take.wav, /tmp/a.wav")

        # The item's properties and its menu.
        for name, shown in [("Id", 'string "ovanti-zelmor"'), ("Title", 'string "zelmor"'),
                            ("Status", 'string "Active"'), ("Menu", 'object path "/MenuBar"')]:
            got = self.bus.send(f"--dest={item}", ITEM, "org.freedesktop.DBus.Properties.Get",
                                "string:org.kde.StatusNotifierItem", f"string:{name}")
            self.assertIn(shown, got.stdout, got.stderr)
        layout = self.bus.send(f"--dest={item}", MENU, "com.canonical.dbusmenu.GetLayout", "int32:0", "int32:-1",
                               "array:string:")
        self.assertEqual(re.findall(r'string "(\w+ zelmor)"', layout.stdout), ["Show zelmor", "Quit zelmor"],
                         layout.stdout + layout.stderr)
        rows = menu_rows(layout.stdout)

        # A close request hides the window; the hub answers on; the show row brings it back as it was.
        self.peer("close", window)
        self.assertTrue(self.x.until(lambda: not self.mapped(window)), self.x.info(window))
        self.assertEqual(app.ctl("get_state")["rev"], app.ctl("get_state")["rev"])
        self.bus.send(f"--dest={item}", MENU, "com.canonical.dbusmenu.Event", f"int32:{rows['Show zelmor']}",
                      "string:clicked", "variant:int32:0", "uint32:0")
        self.assertTrue(self.x.until(lambda: self.mapped(window)), self.x.info(window))
        again = self.shots / "again.png"
        self.assertTrue(self.x.until(
            lambda: e2e.differing_pixels(shot, self.x.screenshot(window, again)) < 200, 15))

        # The quit row, with a take recording: the take is finished, the app ends with status 0 and lets
        # the console's port and its lock go, so a new app starts.
        take = app.ctl("record_start")
        self.assertTrue(take["on"], take)
        self.bus.send(f"--dest={item}", MENU, "com.canonical.dbusmenu.Event", f"int32:{rows['Quit zelmor']}",
                      "string:clicked", "variant:int32:0", "uint32:0")
        done = app.wait(30)
        self.assertEqual(done.status, 0, done.stderr)
        self.assertIn(f"record: stopped {take['path']}", done.stderr)
        self.assertLess(done.stderr.index("record: stopped"), done.stderr.index("app: quit"))
        self.assertTrue(e2e.port_free(self.console))
        watcher.stdin.close()
        again = self.start_app(bus=False)
        self.assertIn("inputs", again.ctl("get_state"))

    def test_the_window_opens_again_at_the_size_it_was_closed_at(self):
        app = self.start_app(bus=False)
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.assertTrue(self.x.until(lambda: self.mapped(window), 15), self.x.info(window))
        self.x.tool(["xdotool", "windowsize", "--sync", window, "1300", "700"])
        self.assertTrue(self.x.until(lambda: (self.x.info(window)["Width"], self.x.info(window)["Height"])
                                     == ("1300", "700"), 15), self.x.info(window))
        # Without a status item the close request quits; the size is kept on the way out.
        self.peer("close", window)
        done = app.wait(30)
        self.assertEqual(done.status, 0, done.stderr)
        kept = self.home.data / "ovanti-zelmor" / "window.toml"
        self.assertEqual(kept.read_text(), "width = 1300.0\nheight = 700.0\n")
        self.assertEqual(list(kept.parent.glob("*.saving")), [])

        self.start_app(bus=False)
        (window,) = self.x.windows_of("ovanti-zelmor")
        info = self.x.info(window)
        self.assertEqual((info["Width"], info["Height"]), ("1300", "700"))

    def test_a_broken_join_link_brings_the_hidden_window_forward_and_changes_nothing(self):
        watcher = self.watch()
        self.addCleanup(watcher.stdin.close)
        marks = self.shots / "marks.jsonl"
        app = self.start_app(env={"ZELMOR_UI_MARKS": str(marks)})
        self.assertEqual(watcher.stdout.readline().split()[0], "registered")
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.assertTrue(self.x.until(lambda: self.mapped(window), 15), self.x.info(window))
        self.peer("close", window)
        self.assertTrue(self.x.until(lambda: not self.mapped(window), 15), self.x.info(window))
        before = app.ctl("get_state")
        app.ctl("open_link", {"url": "zelmor://join?ticket=not-a-ticket"})
        self.assertTrue(self.x.until(lambda: self.mapped(window), 15), self.x.info(window))

        def marked() -> list[str]:
            """The whole frames' lines (the last may be being written)."""
            text = marks.read_text(errors="replace") if marks.exists() else ""
            return text[: text.rfind("\n") + 1].splitlines()

        def refused(since: int = 0):
            for line in marked()[since:][-3:]:
                frame = json.loads(line)
                ids = [m["id"] for m in frame["inspector-marks"]]
                texts = [t["text"] for t in frame["texts"]]
                if "join-refused" in ids and "This link can't join a jam" in texts:
                    return texts
            return None
        self.assertTrue(self.x.until(refused, 15), marks.read_text(errors="replace") if marks.exists() else "")
        self.x.screenshot(window, self.shots / "refused.png")
        after = app.ctl("get_state")
        self.assertEqual((after["rev"], after["inputs"], after["mesh_enabled"]),
                         (before["rev"], before["inputs"], before["mesh_enabled"]))

        # The app answers zelmor:// links through a desktop entry of its own,
        # and a link handed to a second app reaches the first one's window.
        entry = (self.home.data / "applications" / "ovanti-zelmor.desktop").read_text()
        self.assertRegex(entry, r"(?m)^Exec=\S*ovanti-zelmor app %u$")
        self.assertIn("MimeType=x-scheme-handler/zelmor;", entry)
        self.assertIn("x-scheme-handler/zelmor=ovanti-zelmor.desktop",
                      (self.home.config / "mimeapps.list").read_text())
        self.peer("close", window)
        self.assertTrue(self.x.until(lambda: not self.mapped(window), 15), self.x.info(window))
        seen = len(marked())
        linked = e2e.AppHub(self.home, self.console, self.x, self.bus, args=["zelmor://join/not-a-link"]).wait(30)
        self.assertEqual((linked.status, linked.stdout),
                         (0, f"zelmor is already running (pid {app.pid}): its window is in front, "
                             "asking about the link\n"), linked.stderr)
        self.assertTrue(self.x.until(lambda: self.mapped(window), 15), self.x.info(window))
        self.assertTrue(self.x.until(lambda: refused(seen), 15), "\n".join(marked()[seen:]))

    def test_the_undo_and_redo_keys_move_the_hubs_history_as_the_window(self):
        marks = self.shots / "marks.jsonl"
        app = self.start_app(bus=False, env={"ZELMOR_UI_MARKS": str(marks)})
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.assertTrue(self.x.until(lambda: self.mapped(window)), self.x.info(window))
        app.ctl("add_input", {"name": "drums", "kind": "osc"})
        app.ctl("set_input_offset", {"input": "drums", "ms": 40})

        def offset():
            state = app.ctl("get_state")
            return next(c["offset_ms"] for i in state["inputs"] for c in i["channels"] if c["name"] == "drums")

        self.assertEqual(offset(), 40)
        self.x.tool(["xdotool", "windowactivate", "--sync", window, "key", "ctrl+z"])
        self.assertTrue(self.x.until(lambda: offset() == 0, 10), offset())
        self.x.tool(["xdotool", "windowactivate", "--sync", window, "key", "ctrl+shift+z"])
        self.assertTrue(self.x.until(lambda: offset() == 40, 10), offset())
        journal = [(next(iter(e["request"])), e["author"]) for e in app.ctl("journal", {})["entries"]]
        self.assertEqual(journal[-2:], [("undo", "gui"), ("redo", "gui")], journal)
        self.assertEqual(journal[-3], ("set_input_offset", "ctl"), journal)
        # Nothing is left to redo: the hub's refusal stands at the foot of the
        # Mix tab (nothing is selected, so no inspector shows it) until the
        # next edit there works.
        self.x.tool(["xdotool", "windowactivate", "--sync", window, "key", "ctrl+shift+z"])
        self.assertTrue(self.x.until(lambda: self.shows(marks, ".*nothing to redo"), 10), self.texts(marks))
        self.x.screenshot(window, self.shots / "redo-refused.png")
        self.x.tool(["xdotool", "windowactivate", "--sync", window, "key", "ctrl+z"])
        self.assertTrue(self.x.until(lambda: offset() == 0 and self.gone(marks, ".*nothing to redo"), 10),
                        (offset(), self.texts(marks)))

    def test_the_status_menu_lists_the_hubs_channels_while_hidden_and_its_show_row_maps_the_window(self):
        watcher = self.watch()
        app = self.start_app()
        item = watcher.stdout.readline().split()[1]
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.assertTrue(self.x.until(lambda: self.mapped(window), 15), self.x.info(window))
        self.peer("close", window)
        self.assertTrue(self.x.until(lambda: not self.mapped(window)), self.x.info(window))

        def layout() -> tuple[int, dict[str, int]]:
            self.bus.send(f"--dest={item}", MENU, "com.canonical.dbusmenu.AboutToShow", "int32:0")
            got = self.bus.send(f"--dest={item}", MENU, "com.canonical.dbusmenu.GetLayout", "int32:0", "int32:-1",
                                "array:string:")
            self.assertEqual(got.returncode, 0, got.stderr)
            return int(re.search(r"uint32 (\d+)", got.stdout).group(1)), menu_rows(got.stdout)

        # While hidden the channels' words come from the hub's levels.
        revision, rows = layout()
        self.assertEqual(list(rows), ["local·osc: quiet", "Show zelmor", "Routing…", "Settings…", "Quit zelmor"],
                         rows)
        # Channels made while the window is hidden show too, and the
        # layout's revision moves on; an underscore is not an access key.
        app.ctl("add_input", {"name": "kick", "kind": "osc"})
        app.ctl("add_input", {"name": "snare_top", "kind": "osc"})
        self.assertTrue(self.x.until(lambda: {"local·kick: quiet", "local·snare__top: quiet"} <= set(layout()[1]), 15),
                        layout())
        later, rows = layout()
        self.assertGreater(later, revision)
        self.assertLess(rows["local·kick: quiet"], rows["Show zelmor"])
        self.assertLess(rows["Show zelmor"], rows["Settings…"])
        self.assertLess(rows["Settings…"], rows["Quit zelmor"])
        self.bus.send(f"--dest={item}", MENU, "com.canonical.dbusmenu.Event", f"int32:{rows['Show zelmor']}",
                      "string:clicked", "variant:int32:0", "uint32:0")
        self.assertTrue(self.x.until(lambda: self.mapped(window), 15), self.x.info(window))
        shot = self.shots / "menu-shown.png"
        self.assertTrue(self.x.until(lambda: "kick" in e2e.words_in(self.x.screenshot(window, shot)), 15),
                        e2e.words_in(shot))
        watcher.stdin.close()

    def test_the_status_menus_routing_row_opens_the_routing_sheet_over_the_mix_tab(self):
        watcher = self.watch()
        marks = self.shots / "marks.jsonl"
        app = self.start_app(env={"ZELMOR_UI_MARKS": str(marks)})
        item = watcher.stdout.readline().split()[1]
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.assertTrue(self.x.until(lambda: self.mapped(window), 15), self.x.info(window))
        app.ctl("add_destination", {"name": "lights", "target": {"host": "127.0.0.1", "port": 7700}})
        # Away on the Control tab, and hidden.
        away = lambda: self.keys(window, "ctrl+3") or self.mark(marks, "mix-plus:outputs") is None
        self.assertTrue(self.x.until(away, 15), self.texts(marks)[:20])
        self.peer("close", window)
        self.assertTrue(self.x.until(lambda: not self.mapped(window)), self.x.info(window))
        self.bus.send(f"--dest={item}", MENU, "com.canonical.dbusmenu.AboutToShow", "int32:0")
        got = self.bus.send(f"--dest={item}", MENU, "com.canonical.dbusmenu.GetLayout", "int32:0", "int32:-1",
                            "array:string:")
        rows = menu_rows(got.stdout)
        self.assertLess(rows["Show zelmor"], rows["Routing…"])
        self.bus.send(f"--dest={item}", MENU, "com.canonical.dbusmenu.Event", f"int32:{rows['Routing…']}",
                      "string:clicked", "variant:int32:0", "uint32:0")
        self.assertTrue(self.x.until(lambda: self.mapped(window), 15), self.x.info(window))
        # The sheet lists the destination over the Mix tab, on none of them.
        sheet = lambda: self.mark(marks, "routing-done") and self.mark(marks, "mix-plus:outputs")
        self.assertTrue(self.x.until(sheet, 15), self.texts(marks)[:40])
        self.assertTrue(self.shown(marks, "where every signal goes".upper()) or
                        self.shown(marks, "where every signal goes"), self.texts(marks))
        self.assertTrue(self.mark(marks, "routing-row:lights"), self.last_frame(marks)["inspector-marks"])
        shot = self.shots / "routing-from-menu.png"
        self.assertTrue(self.x.until(lambda: "lights" in e2e.words_in(self.x.screenshot(window, shot)), 15),
                        e2e.words_in(shot))
        self.assertIn("Routing", e2e.words_in(shot))
        # Done closes it and leaves the Mix tab.
        self.click_mark(window, marks, "routing-done")
        self.assertTrue(self.x.until(lambda: not self.mark(marks, "routing-done"), 15))
        self.assertTrue(self.mark(marks, "mix-plus:outputs"))
        watcher.stdin.close()

    def test_a_bus_that_goes_away_leaves_the_window_working_without_its_item(self):
        self.watch()
        app = self.start_app()
        app.wait_stderr("status item: org.kde.StatusNotifierItem-")
        self.bus.close()
        app.wait_stderr("status item: the session bus went away")
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.assertTrue(self.mapped(window))
        self.assertIn("inputs", app.ctl("get_state"))
        # With no item to come back from, a close quits.
        self.peer("close", window)
        done = app.wait(30)
        self.assertEqual(done.status, 0, done.stderr)
        self.assertEqual(done.stderr.count("the session bus went away"), 1, done.stderr)

    def test_without_a_status_item_host_a_close_request_quits(self):
        app = self.start_app()
        app.wait_stderr("status item: no status-item host on the session bus")
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.peer("close", window)
        done = app.wait(30)
        self.assertEqual(done.status, 0, done.stderr)
        self.assertEqual(done.stderr.count("status item:"), 1, done.stderr)

    def test_quitting_the_app_releases_its_audio_captures(self):
        # The stop actions of a window's quit take the hub's captures down, as
        # a signal's clean-ups do for `run`: a tap of an output says so.
        if e2e.missing_programs(*e2e.PIPEWIRE_PROGRAMS):
            self.skipTest("PipeWire is missing")
        server = e2e.PrivatePipeWire("zelmor-quit-sink", "Quit Test Sink")
        self.addCleanup(server.close)
        if why := server.start():
            self.skipTest(why)
        (self.home.config_dir / "inputs").mkdir(parents=True, exist_ok=True)
        (self.home.config_dir / "inputs" / "default.toml").write_text(
            'format = 1\n[[input]]\nname = "local"\n[[input.channel]]\n'
            'name = "room"\nkind = "audio"\nsource = "Quit Test Sink"\n')
        app = self.start_app(env={"XDG_RUNTIME_DIR": str(server.runtime)})
        app.wait_stderr('audio: mix input "Quit Test Sink"', 30)
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.peer("close", window)
        done = app.wait(30)
        self.assertEqual(done.status, 0, done.stderr)
        self.assertIn('audio: tap of "Quit Test Sink" and its stream removed', done.stderr)
        self.assertLess(done.stderr.index("and its stream removed"), done.stderr.index("app: quit"))

    def test_without_a_display_or_opengl_3_3_the_app_says_which_and_starts_no_hub(self):
        cases = [
            (None, {}, "Error: can't open a window: no X display (DISPLAY is not set)\n"),
            # Mesa offering OpenGL 3.0 at most stands for a machine without 3.3.
            (self.x, {"MESA_GL_VERSION_OVERRIDE": "3.0"}, "Error: can't open a window: no OpenGL 3.3 ("),
        ]
        for x, env, words in cases:
            with self.subTest(words=words):
                app = e2e.AppHub(self.home, self.console, x, None, env=env)
                done = app.wait(60)
                self.assertEqual(done.status, 1)
                self.assertIn(words, done.stderr)
                self.assertNotIn("zelmor hub console", done.stdout)

    def test_a_second_app_brings_the_first_forward_and_screenshots_draw_the_window(self):
        self.watch()
        clip = self.home.root / "tone.wav"
        write_tone(clip, 440.0, 0.5, 2.0)
        (self.home.config_dir / "inputs").mkdir(parents=True, exist_ok=True)
        (self.home.config_dir / "inputs" / "default.toml").write_text(
            'format = 1\n[[input]]\nname = "local"\n[[input.channel]]\n'
            f'name = "tone"\nkind = "audio"\nsource = "clip:{clip}"\nbpm = 120.0\nbars = 1\n')
        app = self.start_app(env={"ZELMOR_LOG": "info,zelmor_hub::gui::app=debug"})
        # A clip input's audio frames reach the window with their summary.
        app.wait_stderr(re.compile(r"gui: live frames drained: [1-9]\d* audio \(with a summary\)"), 10)
        app.wait_stderr("status item: org.kde.StatusNotifierItem-")
        (window,) = self.x.windows_of("ovanti-zelmor")
        app.ctl("add_input", {"name": "drums", "kind": "osc"})
        # An OSC message the hub routes reaches the window's live rings.
        peer = e2e.OscPeer()
        self.addCleanup(peer.close)
        peer.send(self.osc, "/drums/kick", 1.0)
        app.wait_stderr(re.compile(r"gui: live frames drained: \d+ audio \(\w+( \w+)*\), [1-9]\d* OSC, last /drums/kick"), 10)
        self.assertTrue(self.x.until(
            lambda: "drums" in e2e.words_in(self.x.screenshot(window, self.shots / "w.png"), psm=11)))

        def screenshot(name: str) -> tuple[dict, Path]:
            shot = app.ctl("screenshot")
            path = self.shots / name
            path.write_bytes(base64.b64decode(shot["png_base64"]))
            self.assertTrue(Path(shot["png_path"]).is_file())
            Path(shot["png_path"]).unlink()
            return shot, path

        shot, png = screenshot("shot.png")
        self.assertTrue(shot["window_open"])
        self.assertEqual(self.x.tool(["identify", "-format", "%w %h", str(png)]), "1224 612")
        self.assertLess(e2e.differing_pixels(png, self.x.screenshot(window, self.shots / "import.png")), 200)

        # Hidden, it still draws, and says the window is closed; show_window maps it again.
        self.peer("close", window)
        self.assertTrue(self.x.until(lambda: not self.mapped(window)), self.x.info(window))
        hidden, _ = screenshot("hidden.png")
        self.assertFalse(hidden["window_open"])
        app.ctl("show_window")
        self.assertTrue(self.x.until(lambda: self.mapped(window)), self.x.info(window))

        # A second app starts nothing: it brings this one's window forward.
        self.peer("close", window)
        self.assertTrue(self.x.until(lambda: not self.mapped(window)))
        second = e2e.AppHub(self.home, self.console, self.x, self.bus).wait(30)
        self.assertEqual((second.status, second.stdout),
                         (0, f"zelmor is already running (pid {app.pid}): its window is in front\n"), second.stderr)
        self.assertTrue(self.x.until(lambda: self.mapped(window)), self.x.info(window))
        self.assertEqual(len(self.x.windows_of("ovanti-zelmor")), 1)


if __name__ == "__main__":
    e2e.main()
