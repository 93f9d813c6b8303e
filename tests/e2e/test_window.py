"""`app`'s window on a private X server with a session bus of its own: the
window as the window manager sees it, its lines read back from
screenshots, the status item on the bus, hiding on a close and coming back
from the item's show row, and quitting from its quit row."""

import base64
import json
import math
import os
import re
import shutil
import struct
import subprocess
import tempfile
import time
import unittest
import wave
from pathlib import Path

import zelmor_e2e as e2e
from test_mix_edits import tone_clip_input, write_tone
from test_video_gpu import lavapipe
from window_case import ALL, ITEM, LINE, MENU, MISSING, PEER, SURFACE_PEER, XL, WindowCase, menu_rows


@unittest.skipIf(MISSING or not PEER, f"needs {', '.join(MISSING) or 'ZELMOR_X_PEER'}")
class WindowTest(WindowCase):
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
        app.ctl("add_input", {"name": "drums", "kind": "osc"})
        state = app.ctl("get_state")
        self.assertIn("local·drums", [c["id"] for i in state["inputs"] for c in i["channels"]])
        shot = self.shots / "drums.png"
        self.assertTrue(self.x.until(lambda: "drums" in e2e.words_in(self.x.screenshot(window, shot)), 15),
                        e2e.words_in(shot))
        # No glyph drawn as "?": the first-run card's question is the only one.
        self.assertNotIn("?", e2e.words_in(shot).replace("Where should sound go?", ""))
        # Each drawn frame is one line of the marks file: the row's title
        # stands there with its rectangle in window pixels.
        def drums_line():
            lines = marks.read_text(errors="replace").splitlines() if marks.exists() else []
            return [t for line in lines[-3:] if line.endswith("}") for t in json.loads(line)["texts"]
                    if t["text"] == "drums"]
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

        def refused():
            lines = marks.read_text(errors="replace").splitlines() if marks.exists() else []
            for line in lines[-3:]:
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

    def test_the_undo_and_redo_keys_move_the_hubs_history_as_the_window(self):
        app = self.start_app(bus=False)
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

        # "Rec" records and its label counts the time.
        self.click_mark(window, marks, "rec")
        self.assertTrue(self.x.until(lambda: app.ctl("record_status")["on"], 15))
        self.assertTrue(self.x.until(lambda: self.shows(marks, r"0:0[1-9].*"), 15))
        self.click_mark(window, marks, "rec")
        self.assertTrue(self.x.until(lambda: not app.ctl("record_status")["on"], 15))

        # At 1500 wide, the vibe chip's menu switches to the other vibe on the next bar; "Stay on" cancels.
        self.x.tool(["xdotool", "windowsize", window, "1500", "612"])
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
        shot = self.x.screenshot(window, self.shots / "welcome.png")
        # Read over the first-run tiles, whose outline can change how a word's case reads.
        # The reader may split a word in two.
        self.assertIn("yourmusic,movingpictures", e2e.words_in(shot).lower().replace(" ", ""))
        self.click_mark(window, marks, "welcome-start")

        def started():
            state = app.ctl("get_state")
            tapped = any(c["source"].endswith("all-except:this") for i in state["inputs"] for c in i["channels"])
            staged = any(o["name"] == "stage" for o in state["video"])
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

    def test_the_settings_card_sets_what_its_general_page_shows(self):
        marks = self.shots / "marks.jsonl"
        app = self.start_app(bus=False, env={"ZELMOR_UI_MARKS": str(marks)})
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.click_mark(window, marks, "gear")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "settings-done"), 20))
        self.click_mark(window, marks, "settings-ndi-rate:60")
        self.assertTrue(self.x.until(lambda: app.ctl("get_state")["ndi_max_fps"] == 60, 15),
                        app.ctl("get_state")["ndi_max_fps"])
        entry = self.home.config / "autostart" / "ovanti-zelmor.desktop"
        self.click_mark(window, marks, "settings-login")
        self.assertTrue(self.x.until(entry.exists, 15))
        self.assertIn(" app\n", entry.read_text())
        self.x.screenshot(window, self.shots / "general.png")
        self.click_mark(window, marks, "settings-login")
        self.assertTrue(self.x.until(lambda: not entry.exists(), 15))
        self.click_mark(window, marks, "settings-page:Setup")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "settings-setup-all"), 15))
        self.x.screenshot(window, self.shots / "setup.png")
        self.click_mark(window, marks, "settings-done")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "settings-done") is None, 15))
        if os.environ.get("ZELMOR_E2E_KEEP_SHOTS"):
            subprocess.run(["cp", "-r", str(self.shots), os.environ["ZELMOR_E2E_KEEP_SHOTS"] + "-settings"], check=False)

    def test_the_advanced_page_sets_mcp_and_folders_and_installs_a_pack(self):
        from test_shader_packs import Offer
        offer = Offer(self.home.root / "served")
        self.addCleanup(offer.close)
        offer.publish("jam", [("1.0", "1.0", {"a.wgsl": "// a\n"})])
        offer.index(["jam"])
        config = self.home.config_dir / "zelmor.toml"
        config.write_text(config.read_text() + f'\n[downloads]\nshader_packs = "{offer.service}"\n')
        (self.home.home / "vibes2").mkdir()
        marks = self.shots / "marks.jsonl"
        app = self.start_app(bus=False, env={"ZELMOR_UI_MARKS": str(marks)})
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.press(window, marks, "gear")
        self.press(window, marks, "settings-page:Advanced")
        # The hub serves MCP from the start: off first, then on by the switch.
        app.ctl("set_mcp_enabled", {"on": False})
        self.assertTrue(self.x.until(lambda: self.shown(marks, "off · no agent can reach this hub"), 15))
        self.press(window, marks, "settings-mcp")
        self.assertTrue(self.x.until(lambda: app.ctl("mcp_status")["on"], 20), app.ctl("mcp_status"))
        address = app.ctl("mcp_status")["endpoint"]
        self.press(window, marks, "settings-copy")
        self.assertTrue(self.x.until(lambda: self.shown(marks, "Copied"), 15), self.texts(marks))
        pasted = self.x.tool(["xclip", "-o", "-selection", "clipboard"])
        self.assertEqual(pasted, address)
        self.x.screenshot(window, self.shots / "hub.png")
        # A folder the hub refuses keeps what was typed; one it takes is kept
        # for the next start.
        self.press(window, marks, "settings-section:Folders")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "settings-folder:0"), 15))

        def typed(text: str) -> None:
            # The field takes a frame's characters before its keys: the
            # clearing keys go in frames of their own.
            self.press(window, marks, "settings-folder:0")
            self.hold(window, "ctrl+a")
            self.hold(window, "BackSpace")
            self.keys(window, *["slash" if c == "/" else "asciitilde" if c == "~" else c for c in text])
            self.hold(window, "Return")
        typed("nowhere")
        self.assertTrue(self.x.until(lambda: any(t.startswith('"nowhere" is not an absolute path')
                                                 for t in self.texts(marks)), 15), self.texts(marks))
        self.assertNotIn("set", app.ctl("get_state")["folders"]["vibes"])
        typed("~/vibes2")
        vibes2 = str(self.home.home / "vibes2")
        self.assertTrue(self.x.until(lambda: app.ctl("get_state")["folders"]["vibes"].get("set") == vibes2, 15),
                        app.ctl("get_state")["folders"]["vibes"])
        # The pack served on loopback, installed from its row.
        self.press(window, marks, "shader-pack-jam")
        self.assertTrue(self.x.until(lambda: self.shown(marks, "1.0 installed"), 20), self.texts(marks))
        self.assertEqual(app.ctl("list_shader_packs")["packs"][0].get("installed"), "1.0")
        self.x.screenshot(window, self.shots / "folders.png")
        if os.environ.get("ZELMOR_E2E_KEEP_SHOTS"):
            subprocess.run(["cp", "-r", str(self.shots), os.environ["ZELMOR_E2E_KEEP_SHOTS"] + "-advanced"],
                           check=False)

    def test_webhooks_and_discord_say_they_are_unavailable_and_a_code_link_asks_nothing(self):
        marks = self.shots / "marks.jsonl"
        app = self.start_app(bus=False, env={"ZELMOR_UI_MARKS": str(marks)})
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.press(window, marks, "gear")
        self.press(window, marks, "settings-page:Advanced")
        self.press(window, marks, "settings-section:Webhooks")
        self.assertTrue(self.x.until(lambda: self.shown(
            marks, "not running in this zelmor: a hub started by a test or an agent sends none"), 15))
        self.assertIsNone(self.mark(marks, "settings-hooks-on"))
        self.x.screenshot(window, self.shots / "webhooks.png")

        def unavailable() -> bool:
            return any(t["text"].startswith("this zelmor can") for t in self.last_frame(marks)["texts"])
        self.press(window, marks, "settings-page:Discord")
        self.assertTrue(self.x.until(unavailable, 15), self.texts(marks))
        self.press(window, marks, "settings-done")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "settings-done") is None, 15))
        # A code link opens the page; the hub can't link, so nothing is asked.
        app.ctl("open_link", {"url": "zelmor://link?code=B5TZ-3HJW-6CNE"})
        self.assertTrue(self.x.until(lambda: self.mark(marks, "settings-done") and unavailable(), 15))
        time.sleep(1)
        self.assertIsNone(self.mark(marks, "discord-link-ask"))
        self.x.screenshot(window, self.shots / "discord.png")
        if os.environ.get("ZELMOR_E2E_KEEP_SHOTS"):
            subprocess.run(["cp", "-r", str(self.shots), os.environ["ZELMOR_E2E_KEEP_SHOTS"] + "-discord"],
                           check=False)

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
        self.assertEqual(list(rows), ["local·osc: quiet", "Show zelmor", "Settings…", "Quit zelmor"], rows)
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
        self.assertTrue(self.x.until(lambda: "drums" in e2e.words_in(self.x.screenshot(window, self.shots / "w.png"))))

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

    def test_the_control_tab_lists_the_midi_inputs_and_a_row_leads_to_the_mix_tab(self):
        marks = self.shots / "marks.jsonl"
        app = self.start_app(env={"ZELMOR_UI_MARKS": str(marks)}, args=("--fake-midi",))
        (window,) = self.x.windows_of("ovanti-zelmor")

        def last() -> dict:
            return self.last_frame(marks)

        def rows() -> list[dict]:
            return [m for m in last()["inspector-marks"] if m["id"].startswith("control-row:")]

        def control_tab() -> bool:
            # Pressed again until the window has the keyboard.
            self.x.tool(["xdotool", "windowactivate", "--sync", window, "key", "--window", window, "ctrl+3"])
            return self.x.until(rows, 2)
        self.assertTrue(self.x.until(control_tab, 30), last())
        texts = [t["text"] for t in last()["texts"]]
        self.assertIn("MIDI AND GAMEPAD INPUTS", texts)
        self.assertIn("Add a controller", texts)
        # The controllers the hub lists, none here: the empty state stands on the right.
        self.assertEqual(app.ctl("list_controllers")["controllers"], [])
        self.assertIn("Controllers you add show here", texts)
        midi = [c["id"] for i in app.ctl("get_state")["inputs"] for c in i["channels"] if "midi" in c["id"]]
        self.assertEqual([m["id"] for m in rows()], [f"control-row:{m}" for m in midi])
        shot = app.ctl("screenshot")
        (self.shots / "control.png").write_bytes(base64.b64decode(shot["png_base64"]))
        Path(shot["png_path"]).unlink()

        x0, y0, x1, y1 = rows()[0]["rect"]
        self.x.tool(["xdotool", "mousemove", "--window", window, str((x0 + x1) // 2), str((y0 + y1) // 2),
                     "click", "1"])
        self.assertTrue(self.x.until(lambda: not rows() and last()["texts"], 15), last())
        self.assertNotIn("MIDI AND GAMEPAD INPUTS", [t["text"] for t in last()["texts"]])

    def test_a_midi_inputs_row_draws_its_roll_and_its_inspector_the_full_roll_and_its_switch(self):
        self.x = e2e.XServer("1600x900x24")  # a panel wide enough for the full roll
        self.addCleanup(self.x.close)
        marks = self.shots / "marks.jsonl"
        app = self.start_app(bus=False, env={"ZELMOR_UI_MARKS": str(marks)}, args=("--fake-midi",))
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.assertTrue(self.x.until(lambda: self.mapped(window)))
        def ids() -> list[str]:
            return [c["id"] for i in app.ctl("get_state")["inputs"] for c in i["channels"] if "midi" in c["id"]]
        self.assertTrue(self.x.until(ids, 30), app.ctl("get_state")["inputs"])
        (midi,) = ids()
        row = f"input:{midi}"

        # The row's strip right of its title: the notes the fake device plays, not the row's ground.
        def rolled() -> bool:
            rect = self.mark(marks, row)
            if not rect:
                return False
            x1, y0, y1 = int(rect[2]), int(rect[1]), int(rect[3])
            strip = self.shots / "strip.png"
            self.x.screenshot(window, self.shots / "row.png")
            subprocess.run(["convert", str(self.shots / "row.png"), "-crop", f"74x{y1 - y0 - 18}+{x1 - 86}+{y0 + 9}",
                            "+repage", str(strip)], check=True)
            return not self.flat(strip)
        self.assertTrue(self.x.until(rolled, 30), self.last_frame(marks)["inspector-marks"][:20])

        # Its inspector: the full roll, no beat to follow, and the switch.
        self.press(window, marks, row)
        caption = "last 4 s, no beat (Link off) \u00b7 now at right"
        self.assertTrue(self.x.until(lambda: self.shown(marks, caption), 20), self.texts(marks))
        self.assertTrue(self.mark(marks, "colour-by:Channel"), self.last_frame(marks)["inspector-marks"])
        self.x.screenshot(window, self.shots / "midi-inspector.png")

        # An OSC input moves while messages come, at their rate, and its switch reaches the hub.
        if e2e.missing_programs("oscsend"):
            return
        osc = "input:local\u00b7osc"

        def sending(then) -> bool:
            for _ in range(10):
                subprocess.run(["oscsend", "127.0.0.1", str(self.osc), "/e2e/kick", "f", "1"], check=True)
                time.sleep(0.05)
            return then()
        # The row shows once the input is heard; its inspector moves at the messages' rate.
        self.assertTrue(self.x.until(lambda: sending(lambda: self.mark(marks, osc)), 30), self.texts(marks))
        self.press(window, marks, osc)
        self.assertTrue(self.x.until(lambda: sending(lambda: self.shown(marks, "Moving") and any(
            t.endswith(" msg/s") and t != "0 msg/s" for t in self.texts(marks))), 30), self.texts(marks))
        self.assertTrue(self.x.until(lambda: self.shown(marks, "Nothing yet"), 30), self.texts(marks))

        def sent(enabled: bool) -> bool:
            return any(next(iter(e["request"])) == "set_enabled" and e["author"] == "gui" and
                       e["request"]["set_enabled"] == {"input": "local\u00b7osc", "output": None, "enabled": enabled}
                       for e in app.ctl("journal", {})["entries"])
        self.press(window, marks, "enabled")
        self.assertTrue(self.x.until(lambda: sent(False), 15), app.ctl("journal", {}))

    def test_a_midi_port_played_on_two_channels_names_both_in_its_roll(self):
        from test_midi_ports import MIDI_PROGRAMS, TICKS, vlq
        if e2e.missing_programs(*MIDI_PROGRAMS):
            self.skipTest("PipeWire's MIDI tools are missing")
        server = e2e.PrivatePipeWire("zelmor-roll-sink", "Roll Test Sink")
        self.addCleanup(server.close)
        why = server.start()
        if why:
            self.skipTest(why)
        inputs = self.home.config_dir / "inputs"
        inputs.mkdir(parents=True, exist_ok=True)
        (inputs / "default.toml").write_text('format = 1\n[midi]\ninputs = ["keys"]\n')
        self.x = e2e.XServer("1600x900x24")
        self.addCleanup(self.x.close)
        marks = self.shots / "marks.jsonl"
        app = self.start_app(bus=False, env={"ZELMOR_UI_MARKS": str(marks), "XDG_RUNTIME_DIR": str(server.runtime)})
        (window,) = self.x.windows_of("ovanti-zelmor")
        # Notes on channels 1 and 10, a quarter of a second apart, for a minute.
        track = vlq(0)
        for _ in range(120):
            track += bytes([0x90, 60, 100]) + vlq(12) + bytes([0x99, 36, 100]) + vlq(12)
            track += bytes([0x80, 60, 0]) + vlq(12) + bytes([0x89, 36, 0]) + vlq(12)
        track += b"\xFF\x2F\x00"
        song = self.home.work / "two.mid"
        song.write_bytes(b"MThd" + struct.pack(">IHHH", 6, 0, 1, TICKS) + b"MTrk" + struct.pack(">I", len(track)) + track)
        player = subprocess.Popen(["pw-midiplay", "--target", "0", "-P", '{ node.name = "zelmor-keys" }', str(song)],
                                  env=server.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  stdin=subprocess.DEVNULL)
        server.players.append(player)
        def ids() -> list[str]:
            return [c["id"] for i in app.ctl("get_state")["inputs"] for c in i["channels"] if "keys" in c["id"]]
        self.assertTrue(self.x.until(ids, 30), (app.ctl("get_state")["inputs"], app.stderr[-2000:]))
        self.press(window, marks, f"input:{ids()[0]}")
        self.assertTrue(self.x.until(lambda: any(t.startswith("channels 1, 10 \u00b7 ") for t in self.texts(marks)), 30),
                        self.texts(marks))

    def test_the_mix_tab_drags_main_faders_in_one_entry_mutes_solos_bypasses_and_pages(self):
        clip = self.home.root / "tone.wav"
        write_tone(clip, 440, 0.3, 2.0)
        marks = self.shots / "marks.jsonl"
        app = self.start_app(bus=False, env={"ZELMOR_UI_MARKS": str(marks)}, args=("--fake-midi",))
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.assertTrue(self.x.until(lambda: self.mapped(window)), self.x.info(window))
        app.ctl("add_input", {"name": "tone", "kind": "audio", "source": f"clip:{clip}"})

        def mark(prefix: str):
            return next((r for i, r in self.marks_of(marks)["ids"].items() if i.startswith(prefix)), None)

        def gain():
            mix = next(m for m in app.ctl("get_state")["mixes"] if m["name"] == "main")
            return next((g["gain"] for g in mix["gains"] if g["channel"] == "local·tone"), 1.0)

        def requests():
            return [e["request"] for e in app.ctl("journal", {})["entries"] if e["author"] == "gui"]

        # The window is narrow enough for the mixes to fold; the chevron unfolds Main.
        self.assertTrue(self.x.until(lambda: mark("input:local·tone") and mark("main-fold"), 30),
                        self.marks_of(marks)["ids"].keys())
        self.assertFalse(mark("fader:"))
        self.click(window, mark("main-fold"))
        self.assertTrue(self.x.until(lambda: mark("fader:"), 15), self.marks_of(marks)["ids"].keys())
        # A drag to the right in small steps over several frames is one entry.
        x0, y0, x1, y1 = mark("fader:")
        y, start = (y0 + y1) // 2, x0 + (x1 - x0) // 4
        before = gain()
        self.x.tool(["xdotool", "mousemove", "--window", window, str(start), str(y), "mousedown", "1", "sleep", "0.3"])
        for step in range(1, 9):
            self.x.tool(["xdotool", "mousemove", "--window", window, str(start + 3 * step), str(y), "sleep", "0.1"])
        self.x.tool(["xdotool", "sleep", "0.3", "mouseup", "1"])
        self.assertTrue(self.x.until(lambda: gain() != before, 15), gain())
        entries = [(e["label"], e["author"]) for e in app.ctl("history")["entries"]]
        self.assertEqual([e for e in entries if e[0].startswith("gain")], [("gain local·tone", "gui")], entries)
        # A click without a drag sets the gain alone, with no gesture around it.
        seen = len(requests())
        dragged = gain()
        self.click(window, [x0 + 8, y0, x0 + 14, y1])
        self.assertTrue(self.x.until(lambda: gain() != dragged, 15), gain())
        self.assertEqual([next(iter(r)) for r in requests()[seen:]], ["set_mix_gain"], requests()[seen:])

        # "S" solos the input (the journal keeps no solo); "M" sends only the mute.
        self.click(window, mark("solo:"))
        self.assertTrue(self.x.until(lambda: "local·tone" in app.ctl("get_state")["soloed"], 15), requests()[-3:])
        self.click(window, mark("mute:"))
        self.assertTrue(self.x.until(lambda: "update_input" in [next(iter(r)) for r in requests()], 15))
        sent = next(r for r in requests() if "update_input" in r)["update_input"]
        self.assertEqual({k: v for k, v in sent.items() if v is not None}, {"input": "local·tone", "mute": True})

        # Alt on Main's fx chip bypasses only the chain's active slots, in one entry.
        zam = [Path("/usr/lib/clap/ZamComp.clap"), Path("/usr/lib/clap/ZamEQ2.clap")]
        if all(p.exists() for p in zam):
            names = [app.ctl("plugin_load", {"mix": "main", "slot": f"zam-{i}", "path": str(p)})["name"]
                     for i, p in enumerate(zam)]
            app.ctl("plugin_bypass", {"slot": names[0], "bypass": True})
            self.assertTrue(self.x.until(lambda: mark("fx-chip:main"), 15))
            rect = mark("fx-chip:main")
            cx, cy = (rect[0] + rect[2]) // 2, (rect[1] + rect[3]) // 2
            # Alt comes after the press, which the window manager would take for a move with Alt held.
            self.x.tool(["xdotool", "mousemove", "--window", window, str(cx), str(cy), "sleep", "0.2", "mousedown", "1",
                         "sleep", "0.2", "keydown", "alt", "sleep", "0.3", "mouseup", "1", "sleep", "0.2", "keyup", "alt"])

            def bypassed():
                return [s.get("bypass", False) for s in app.ctl("get_state")["plugins"] if s["name"] in names]
            self.assertTrue(self.x.until(lambda: bypassed() == [True, True], 15), bypassed())
            history = [(e["label"], e["author"]) for e in app.ctl("history")["entries"]]
            self.assertEqual(history[-1], ("bypass the chain", "gui"), history)
            bypasses = [r["plugin_bypass"]["slot"] for r in requests() if "plugin_bypass" in r]
            self.assertEqual(bypasses, [names[1]], requests())
        shot = app.ctl("screenshot")
        (self.shots / "mix.png").write_bytes(base64.b64decode(shot["png_base64"]))
        Path(shot["png_path"]).unlink()

        # With 40 inputs the column pages through its "more" line.
        for n in range(40):
            app.ctl("add_input", {"name": f"osc-{n}", "kind": "osc"})
        self.assertTrue(self.x.until(lambda: mark("inputs-more"), 30), self.marks_of(marks)["ids"].keys())
        first = [t for t in self.marks_of(marks)["texts"] if re.fullmatch(r"\+\d+ more below", t)]
        self.assertEqual(len(first), 1, self.marks_of(marks)["texts"])
        self.click(window, mark("inputs-more"))
        self.assertTrue(self.x.until(lambda: self.shows(marks, r"\+?\d+ more (above|below)") and
                                     first[0] not in self.marks_of(marks)["texts"], 15))
        self.x.screenshot(window, self.shots / "mix-paged.png")

    def test_the_mix_tab_makes_user_mixes_deletes_with_undo_refuses_and_reorders(self):
        clip = self.home.root / "tone.wav"
        write_tone(clip, 440, 0.3, 2.0)
        marks = self.shots / "marks.jsonl"
        app = self.start_app(bus=False, env={"ZELMOR_UI_MARKS": str(marks)})
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.assertTrue(self.x.until(lambda: self.mapped(window)), self.x.info(window))
        app.ctl("add_input", {"name": "tone", "kind": "audio", "source": f"clip:{clip}"})
        app.ctl("add_input", {"name": "drums", "kind": "osc"})

        def ids():
            return self.marks_of(marks)["ids"]

        def texts():
            return self.marks_of(marks)["texts"]

        def requests(name: str):
            return [e["request"][name] for e in app.ctl("journal", {})["entries"]
                    if e["author"] == "gui" and name in e["request"]]

        def mixes():
            return [m["name"] for m in app.ctl("get_state")["mixes"]
                    if m["name"] not in ("main", "replays") and not m.get("internal")]

        def inputs():
            return [c["name"] for i in app.ctl("get_state")["inputs"] for c in i["channels"]]

        # "+ Mix" names each new mix by the first free number.
        for n in (1, 2, 3):
            self.assertTrue(self.x.until(lambda: "add-mix" in ids(), 30), ids().keys())
            self.assertTrue(self.x.until(lambda: (self.click(window, ids()["add-mix"]), len(mixes()) >= n)[1], 15))
        self.assertEqual(mixes(), ["Mix 1", "Mix 2", "Mix 3"])

        # A user mix's fader dragged over several frames is one history entry.
        app.ctl("add_to_mix", {"mix": "Mix 1", "input": "local·tone"})
        self.assertTrue(self.x.until(lambda: "main-fold" in ids(), 15))
        self.click(window, ids()["main-fold"])
        fader = "mix-fader:Mix 1:local·tone"
        self.assertTrue(self.x.until(lambda: fader in ids(), 15), ids().keys())
        x0, y0, x1, y1 = ids()[fader]
        y, start = (y0 + y1) // 2, x0 + (x1 - x0) // 4
        self.x.tool(["xdotool", "mousemove", "--window", window, str(start), str(y), "mousedown", "1", "sleep", "0.3"])
        for step in range(1, 9):
            self.x.tool(["xdotool", "mousemove", "--window", window, str(start + 3 * step), str(y), "sleep", "0.1"])
        self.x.tool(["xdotool", "sleep", "0.3", "mouseup", "1"])
        self.assertTrue(self.x.until(lambda: requests("set_mix_gain"), 15))
        labels = [e["label"] for e in app.ctl("history")["entries"] if e["label"].startswith("gain")]
        self.assertEqual(labels, ["gain local·tone in Mix 1"])

        # "Delete" in an input's menu removes it at once; Undo brings it back.
        def delete_drums():
            self.assertTrue(self.x.until(lambda: "input:local·drums" in ids(), 15), ids().keys())
            self.right_click(window, ids()["input:local·drums"])
            self.assertTrue(self.x.until(lambda: "menu:delete" in ids(), 15), ids().keys())
            self.click(window, ids()["menu:delete"])
            self.assertTrue(self.x.until(lambda: "drums" not in inputs(), 15), inputs())

        delete_drums()
        self.assertTrue(self.x.until(lambda: "column-undo" in ids(), 15))
        self.assertTrue(any(t.startswith("Deleted ") and t.endswith(" ·") for t in texts()), texts())
        self.assertIn("Undo", texts())
        self.x.screenshot(window, self.shots / "mix-toast.png")
        self.click(window, ids()["column-undo"])
        self.assertTrue(self.x.until(lambda: "drums" in inputs(), 15), inputs())
        self.assertIsNotNone(requests("undo")[-1]["expect"])

        # Someone else's edit in between: Undo undoes nothing and says why.
        delete_drums()
        self.assertTrue(self.x.until(lambda: "input:local·drums" not in ids() and "column-undo" in ids(), 15))
        app.ctl("set_input_offset", {"input": "local·tone", "ms": 30})
        self.click(window, ids()["column-undo"])
        self.assertTrue(self.x.until(lambda: any(t.startswith("refused, nothing to undo") for t in texts()), 15),
                        texts())
        offset = next(c["offset_ms"] for i in app.ctl("get_state")["inputs"] for c in i["channels"]
                      if c["name"] == "tone")
        self.assertEqual((offset, "drums" in inputs()), (30, False))

        # Delete on "audio out" and on Main says why not and journals nothing.
        seen = len(app.ctl("journal", {})["entries"])
        for mark, words in (("output:audio out", "zelmor's audio out has no device yet: nothing to delete"),
                            ("main-head", "main's master chain stays: remove its plugins instead")):
            self.assertTrue(self.x.until(lambda: mark in ids(), 15), ids().keys())
            self.click(window, ids()[mark])
            self.assertTrue(self.x.until(lambda: (self.hold(window, "Delete"), words in texts())[1], 15), texts())
        self.assertEqual(app.ctl("journal", {})["entries"][seen:], [])

        # The first of three user mixes dragged last; a drop on its own place sends nothing.
        def drag(mark: str, to_y: float):
            x0, y0, x1, y1 = ids()[mark]
            x, y = int((x0 + x1) / 2), int((y0 + y1) / 2)
            self.x.tool(["xdotool", "mousemove", "--window", window, str(x), str(y), "mousedown", "1", "sleep", "0.3"])
            for step in range(1, 9):
                self.x.tool(["xdotool", "mousemove", "--window", window, str(x), str(int(y + (to_y - y) * step / 8)),
                             "sleep", "0.1"])
            self.x.tool(["xdotool", "sleep", "0.3", "mouseup", "1"])

        self.assertTrue(self.x.until(lambda: "user-mix:Mix 3" in ids(), 15), ids().keys())
        drag("user-mix:Mix 1", ids()["user-mix:Mix 1"][3] - 4)
        drag("user-mix:Mix 1", ids()["user-mix:Mix 3"][3] + 30)
        self.assertTrue(self.x.until(lambda: requests("reorder"), 15))
        self.assertEqual(requests("reorder"), [{"kind": "audio_mix", "name": "Mix 1", "before": None, "index": None}])
        self.assertTrue(self.x.until(lambda: mixes() == ["Mix 2", "Mix 3", "Mix 1"], 15), mixes())
        app.ctl("add_destination", {"name": "lights", "target": {"host": "127.0.0.1", "port": 7700}})
        app.ctl("add_destination", {"name": "desk", "target": {"host": "127.0.0.1", "port": 7701}})
        self.assertTrue(self.x.until(lambda: "output:desk" in ids(), 15), ids().keys())
        drag("output:lights", ids()["output:desk"][3] + 10)
        self.assertTrue(self.x.until(lambda: len(requests("reorder")) == 2, 15))
        self.assertEqual(requests("reorder")[-1], {"kind": "output", "name": "lights", "before": None, "index": None})

        # A rename to a taken name keeps the row's field open and says the hub's words.
        self.right_click(window, ids()["output:lights"])
        self.assertTrue(self.x.until(lambda: "menu:rename" in ids(), 15), ids().keys())
        self.click(window, ids()["menu:rename"])
        self.assertTrue(self.x.until(lambda: "rename" in ids(), 15), ids().keys())
        self.keys(window, "ctrl+a")
        self.x.tool(["xdotool", "type", "--delay", "30", "desk"])
        self.keys(window, "Return")
        self.assertTrue(self.x.until(lambda: any(t.endswith('there is a destination "desk" already') for t in texts()),
                                     15), texts())
        self.assertIn("rename", ids())
        self.keys(window, "Escape")
        self.assertTrue(self.x.until(lambda: "rename" not in ids(), 15))

        # A mix an output plays is removed only after the question; an unused one at once.
        app.ctl("add_destination", {"name": "booth", "target": {"host": "127.0.0.1", "port": 7702, "rtp_port": 5004}})
        app.ctl("update_destination", {"name": "booth", "send": "both", "mix": "Mix 2"})
        for name, asks in (("Mix 2", True), ("Mix 3", False)):
            self.click(window, ids()[f"user-mix:{name}"])
            self.assertTrue(self.x.until(lambda: "Remove mix" in texts(), 15), texts())
            asked = f"{name} is in use. Remove it?"
            self.assertTrue(self.x.until(lambda: (self.hold(window, "Delete"),
                                                  asked in texts() or name not in mixes())[1], 15), texts())
            if asks:
                self.assertIn(asked, texts())
                self.assertIn(name, mixes())
                self.x.screenshot(window, self.shots / "mix-question.png")
                self.assertTrue(self.x.until(lambda: "remove-mix:yes" in ids(), 15), ids().keys())
                self.click(window, ids()["remove-mix:yes"])
            self.assertTrue(self.x.until(lambda: name not in mixes(), 15), mixes())
        self.x.screenshot(window, self.shots / "mix-columns.png")

    def test_a_device_destination_mutes_and_unmutes_from_its_row(self):
        server = e2e.PrivatePipeWire("zelmor-window-sink", "Window Sink")
        self.addCleanup(server.close)
        if why := server.start():
            self.skipTest(why)
        outputs = self.home.config_dir / "outputs"
        outputs.mkdir(parents=True, exist_ok=True)
        (outputs / "default.toml").write_text('format = 1\n[[dest]]\nname = "room"\naudio_out = "Window Sink"\n')
        marks = self.shots / "marks.jsonl"
        app = self.start_app(bus=False, env={"ZELMOR_UI_MARKS": str(marks), "XDG_RUNTIME_DIR": str(server.runtime)})
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.assertTrue(self.x.until(lambda: self.mapped(window)), self.x.info(window))

        def muted():
            room = next(d for d in app.ctl("get_state")["destinations"] if d["name"] == "room")
            return room["output"].get("mute", False)

        self.assertFalse(muted())
        for want in (True, False):
            self.assertTrue(self.x.until(lambda: "out-mute:room" in self.marks_of(marks)["ids"], 30),
                            self.marks_of(marks)["ids"].keys())
            self.click(window, self.marks_of(marks)["ids"]["out-mute:room"])
            self.assertTrue(self.x.until(lambda: muted() == want, 15), muted())
            if want:
                self.assertTrue(self.x.until(lambda: any(t.startswith("Muted · ") for t in self.marks_of(marks)["texts"]),
                                             15), self.marks_of(marks)["texts"])
                self.x.screenshot(window, self.shots / "mix-muted.png")
        sent = [e["request"]["update_destination"] for e in app.ctl("journal", {})["entries"]
                if e["author"] == "gui" and "update_destination" in e["request"]]
        self.assertEqual([{k: v for k, v in r.items() if v is not None} for r in sent],
                         [{"name": "room", "mute": True}, {"name": "room", "mute": False}])

    def test_a_vibe_waiting_for_a_video_mix_this_machine_lacks_shows_a_row_that_makes_it(self):
        self.console = self.home.write_layers_config("live", "slow")
        zelmor = self.home.music / "ovanti.audio" / "zelmor"
        (zelmor / "routing" / "live").mkdir(parents=True, exist_ok=True)
        (zelmor / "routing" / "live" / "routing.toml").write_text("format = 1\n")
        (zelmor / "vibes" / "slow").mkdir(parents=True, exist_ok=True)
        (zelmor / "vibes" / "slow" / "vibe.toml").write_text(
            'format = 3\n\n[[look]]\nmix = "Band"\nname = "glow"\nfile = "glow.wgsl"\n')
        (zelmor / "vibes" / "slow" / "glow.wgsl").write_text(
            "@fragment fn main(in: Frag) -> @location(0) vec4f { return vec4f(1.0); }\n")
        marks = self.shots / "marks.jsonl"
        app = self.start_app(env={"ZELMOR_UI_MARKS": str(marks)})
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.assertTrue(self.x.until(lambda: self.mapped(window)))

        def ids():
            return self.marks_of(marks)["ids"]

        self.assertTrue(self.x.until(lambda: "make-mix:Band" in ids(), 30), ids().keys())
        self.assertIn("remove-missing-mix:Band", ids())
        self.assertNotIn("rebind-mix:Band", ids())
        self.assertTrue(any(t.startswith("missing: the vibe\u2019s shaders wait") for t in self.marks_of(marks)["texts"]),
                        self.marks_of(marks)["texts"])
        self.x.screenshot(window, self.shots / "mix-missing.png")
        self.click(window, ids()["make-mix:Band"])
        self.assertTrue(self.x.until(lambda: "missing-mix:Band" not in ids(), 15), ids().keys())
        self.assertIn("Band", [m["name"] for m in app.ctl("get_state")["video_mixes"]])

    def test_the_align_strip_sets_an_offset_by_a_drag_in_one_entry_pauses_and_zooms(self):
        # A clip of clicks on every beat at 120 BPM, each 40 ms late.
        clip = self.home.root / "clicks.wav"
        rate = 48000
        samples = [0] * (2 * rate)
        for beat in range(4):
            at = int((0.04 + 0.5 * beat) * rate)
            for n in range(480):
                samples[at + n] = int(29000 * math.sin(2 * math.pi * 1000 * n / rate) * (1 - n / 480))
        with wave.open(str(clip), "wb") as out:
            out.setnchannels(1)
            out.setsampwidth(2)
            out.setframerate(rate)
            out.writeframes(struct.pack(f"<{len(samples)}h", *samples))
        (self.home.config_dir / "inputs").mkdir(parents=True, exist_ok=True)
        (self.home.config_dir / "inputs" / "default.toml").write_text(
            'format = 1\n[[input]]\nname = "local"\n[[input.channel]]\n'
            f'name = "clicks"\nkind = "audio"\nsource = "clip:{clip}"\nbpm = 120.0\nbars = 1\n')
        marks = self.shots / "marks.jsonl"
        app = self.start_app(bus=False, env={"ZELMOR_UI_MARKS": str(marks)})
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.assertTrue(self.x.until(lambda: self.mapped(window)), self.x.info(window))

        # Held over a few frames: the toolkit reads the tab keys as held, not as events.
        def held(*keys: str) -> None:
            self.x.tool(["xdotool", "windowactivate", "--sync", window, "keydown", *keys, "sleep", "0.5", "keyup",
                         *keys])

        def last() -> dict:
            return self.last_frame(marks)

        def lane():
            return next((m["rect"] for m in last()["inspector-marks"] if m["id"].startswith("lane:")), None)

        def offset():
            state = app.ctl("get_state")
            return next(c["offset_ms"] for i in state["inputs"] for c in i["channels"] if c["name"] == "clicks")

        held("ctrl+2")
        self.assertTrue(self.x.until(lane, 30), last())
        # A click selects the lane, whose name block then says how late it plays.
        x0, y0, x1, y1 = lane()
        self.x.tool(["xdotool", "mousemove", "--window", window, str(x0 + 20), str((y0 + y1) // 2), "click", "1"])

        def late_ms() -> int | None:
            for t in last()["texts"]:
                found = re.fullmatch(r"(\d+) ms late · drag left", t["text"])
                if found:
                    return int(found.group(1))
            return None
        self.assertTrue(self.x.until(lambda: late_ms() is not None, 30), [t["text"] for t in last()["texts"]])
        self.assertLessEqual(abs(late_ms() - 40), 8, late_ms())
        self.x.screenshot(window, self.shots / "align.png")
        # A drag to the left in steps over several frames: one history entry.
        x0, y0, x1, y1 = lane()
        y = (y0 + y1) // 2
        start = x0 + (x1 - x0) // 2
        self.x.tool(["xdotool", "mousemove", "--window", window, str(start), str(y), "mousedown", "1", "sleep", "0.3"])
        for step in range(1, 9):
            self.x.tool(["xdotool", "mousemove", "--window", window, str(start - 6 * step), str(y), "sleep", "0.1"])
        self.x.tool(["xdotool", "sleep", "0.3", "mouseup", "1"])
        self.assertTrue(self.x.until(lambda: offset() > 0, 15), offset())
        entries = [(e["label"], e["author"]) for e in app.ctl("history")["entries"]]
        self.assertEqual([e for e in entries if e[0].startswith("offset")], [("offset local·clicks", "gui")], entries)
        journal = [(next(iter(e["request"])), e["author"]) for e in app.ctl("journal", {})["entries"]]
        self.assertIn(("set_input_offset", "gui"), journal)
        # Space pauses, and the wheel over the timeline zooms it.
        held("space")
        self.assertTrue(self.x.until(lambda: any(t["text"] == "Resume" for t in last()["texts"]), 15))
        row = next(m["rect"] for m in last()["inspector-marks"] if m["id"].startswith("timeline:"))
        self.x.tool(["xdotool", "mousemove", "--window", window, str(row[2] - 100), str((row[1] + row[3]) // 2),
                     "click", "4", "click", "4"])
        self.assertTrue(self.x.until(
            lambda: any("last 1." in t["text"] for t in last()["texts"]), 15), [t["text"] for t in last()["texts"]])
        self.x.screenshot(window, self.shots / "align-paused.png")

    @unittest.skipIf(e2e.missing_programs(*e2e.PIPEWIRE_PROGRAMS), "PipeWire is not installed: run scripts/setup")
    def test_the_align_tab_lists_an_output_and_takes_a_typed_offset(self):
        sink = "Window Sink"
        server = e2e.PrivatePipeWire("zelmor-window-sink", sink)
        self.addCleanup(server.close)
        why = server.start()
        if why:
            self.skipTest(why)
        outputs = self.home.config_dir / "outputs" / "default.toml"
        outputs.parent.mkdir(parents=True, exist_ok=True)
        outputs.write_text(f'format = 1\n[[dest]]\nname = "room"\naudio_out = "{sink}"\n')
        # The Align tab is offered once there is something to line up.
        clip = self.home.root / "tone.wav"
        write_tone(clip, 440.0, 0.5, 1.0)
        (self.home.config_dir / "inputs").mkdir(parents=True, exist_ok=True)
        (self.home.config_dir / "inputs" / "default.toml").write_text(
            'format = 1\n[[input]]\nname = "local"\n[[input.channel]]\n'
            f'name = "tone"\nkind = "audio"\nsource = "clip:{clip}"\nbpm = 120.0\nbars = 1\n')
        # A loopback makes what the sink plays a source the hub lists: the ping's click is heard there.
        server.players.append(subprocess.Popen(
            ["pw-loopback", "--capture-props", "stream.capture.sink=true target.object=zelmor-window-sink",
             "--playback-props", "media.class=Audio/Source node.name=zelmor-window-mic node.description=WindowMic"],
            env=server.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL))
        marks = self.shots / "marks.jsonl"
        app = self.start_app(bus=False, env={"ZELMOR_UI_MARKS": str(marks), "XDG_RUNTIME_DIR": str(server.runtime)})
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.assertTrue(self.x.until(lambda: self.mapped(window)), self.x.info(window))

        def last() -> dict:
            return self.last_frame(marks)

        def rect(prefix: str):
            return next((m["rect"] for m in last()["inspector-marks"] if m["id"].startswith(prefix)), None)

        def room() -> dict:
            return next(d for d in app.ctl("get_state")["destinations"] if d["name"] == "room")

        self.assertTrue(self.x.until(lambda: room()["output"]["status"] == "playing", 30), room())
        self.x.tool(["xdotool", "windowactivate", "--sync", window, "keydown", "ctrl+2", "sleep", "0.5", "keyup",
                     "ctrl+2"])
        self.assertTrue(self.x.until(lambda: rect("out-offset/dest:room"), 30), last()["inspector-marks"])
        self.x.screenshot(window, self.shots / "latency.png")

        # A click on the offset opens its field; "-3.5 ms" and Return set −4 in one entry. (The field reads
        # "−" as "-", as its unit test shows; xdotool types a sign outside the keymap unreliably.)
        self.click(window, rect("out-offset/dest:room"))
        self.assertTrue(self.x.until(lambda: rect("out-offset/dest:room/field"), 15), last()["inspector-marks"])
        self.x.tool(["xdotool", "windowactivate", "--sync", window, "key", "--delay", "120", "ctrl+a", "BackSpace"])
        self.x.tool(["xdotool", "type", "--delay", "120", "--", "-3.5 ms"])
        self.x.tool(["xdotool", "key", "--delay", "120", "Return"])
        self.assertTrue(self.x.until(lambda: room()["output"]["offset_ms"] == -4, 15), room())
        labels = [e["label"] for e in app.ctl("history")["entries"]]
        self.assertEqual(len([label for label in labels if "room" in label]), 1, labels)

        # Nonsense typed changes nothing.
        self.click(window, rect("out-offset/dest:room"))
        self.assertTrue(self.x.until(lambda: rect("out-offset/dest:room/field"), 15))
        self.x.tool(["xdotool", "windowactivate", "--sync", window, "key", "--delay", "120", "ctrl+a", "BackSpace"])
        self.x.tool(["xdotool", "type", "--delay", "120", "soon"])
        self.x.tool(["xdotool", "key", "--delay", "120", "Return"])
        self.assertTrue(self.x.until(lambda: rect("out-offset/dest:room/field") is None, 15))
        self.assertEqual(room()["output"]["offset_ms"], -4)
        self.x.screenshot(window, self.shots / "latency-typed.png")

        # "Ping" plays clicks on the room and hears them on the loopback's source: the round trip is shown.
        self.assertTrue(self.x.until(lambda: any(t["text"] == "hear on WindowMic \u203a" for t in last()["texts"]), 30),
                        [t["text"] for t in last()["texts"]])
        def pinged() -> bool:
            self.click(window, rect("ping/dest:room"))
            return self.x.until(lambda: any(t["text"] != "measuring\u2026" and t["text"].startswith(
                ("round trip ", "not heard on ")) for t in last()["texts"]), 20)
        self.assertTrue(self.x.until(pinged, 60), [t["text"] for t in last()["texts"]])
        self.x.screenshot(window, self.shots / "latency-ping.png")
        self.assertTrue(any(t["text"].startswith("round trip ") for t in last()["texts"]),
                        [t["text"] for t in last()["texts"]])

    @unittest.skipIf(e2e.missing_programs("oscsend"), "oscsend is missing: run scripts/setup")
    def test_the_messages_tab_lists_and_filters_live_osc(self):
        port = e2e.free_port("udp")
        (self.home.config_dir / "inputs").mkdir(parents=True, exist_ok=True)
        (self.home.config_dir / "inputs" / "default.toml").write_text(
            'format = 1\n[[input]]\nname = "local"\n[[input.channel]]\n'
            f'name = "td"\nkind = "osc"\nport = {port}\n')
        kept = self.home.data / "ovanti-zelmor" / "window.toml"
        kept.parent.mkdir(parents=True, exist_ok=True)
        kept.write_text("messages = true\n")
        marks = self.shots / "marks.jsonl"
        self.start_app(bus=False, env={"ZELMOR_UI_MARKS": str(marks)})
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.assertTrue(self.x.until(lambda: self.mapped(window)), self.x.info(window))
        texts = lambda: [t["text"] for t in self.last_frame(marks)["texts"]]
        self.assertTrue(self.x.until(lambda: self.keys(window, "ctrl+6") or self.mark(marks, "messages-filter"), 30))
        for i in range(250):
            subprocess.run(["oscsend", "127.0.0.1", str(port), f"/n/{i}", "f", "0.5"], check=True)
        # Once the hub's own clock has pushed them out of the last hundred, it flies by from no input: never
        # from the channel that has the first key.
        def flying() -> list[str]:
            shown = texts()
            start = shown.index("FLYING BY") if "FLYING BY" in shown else 0
            return shown[start:shown.index("SEEN")] if "SEEN" in shown[start:] else shown[start:]
        self.assertTrue(self.x.until(lambda: "/zelmor/local/clock/beat" in flying()
                                     and not any(t.startswith("/n/") for t in flying()), 30), texts())
        self.assertNotIn("local\u00b7td", texts())
        self.assertTrue(self.x.until(lambda: any(re.fullmatch(r"The last 100 messages \u00b7 25\d addresses", t)
                                                 for t in texts()), 20), texts())
        self.x.screenshot(window, self.shots / "messages.png")
        # A typed filter narrows both lists; the counts line says how far.
        def filtered() -> bool:
            self.click(window, self.mark(marks, "messages-filter"))
            self.x.tool(["xdotool", "key", "--delay", "60", "ctrl+a", "BackSpace"])
            self.x.tool(["xdotool", "type", "--delay", "60", "n/24"])
            return self.x.until(lambda: any(re.fullmatch(r"\d+ of the last \d+ messages \u00b7 11 of \d+ addresses", t)
                                            for t in texts()), 5)
        self.assertTrue(self.x.until(filtered, 40), texts())
        # An address sent again flies by in the narrowed list, from the channel it came in on. (The hub's own
        # clock, some hundred messages a second, soon pushes it out of the last hundred.)
        def again() -> bool:
            subprocess.run(["oscsend", "127.0.0.1", str(port), "/n/249", "f", "0.25"], check=True)
            return self.x.until(lambda: texts().count("/n/249") == 2 and "local\u00b7td" in texts(), 2)
        self.assertTrue(self.x.until(again, 30), texts())
        self.assertFalse(any(t.endswith("/n/150") for t in texts()), texts())
        self.x.screenshot(window, self.shots / "messages-filtered.png")

    def test_the_side_panel_inspects_and_edits_an_input_and_keeps_its_width(self):
        self.x = e2e.XServer("1600x900x24")  # room for the panel's widest
        self.addCleanup(self.x.close)
        tone_clip_input(self.home, 440, 0.3)
        marks = self.shots / "marks.jsonl"
        app = self.start_app(bus=False, env={"ZELMOR_UI_MARKS": str(marks)})
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.assertTrue(self.x.until(lambda: self.mapped(window)), self.x.info(window))
        app.ctl("add_mix", {"name": "Band", "kind": "audio"})
        app.ctl("add_input", {"name": "drums", "kind": "osc"})

        def journal() -> list:
            return [(next(iter(e["request"])), e["request"][next(iter(e["request"]))], e["author"])
                    for e in app.ctl("journal", {})["entries"]]

        def sent(op: str, **params) -> bool:
            return any(o == op and a == "gui" and all(p.get(k) == v for k, v in params.items())
                       for o, p, a in journal())

        # Selecting the input opens its inspector.
        self.click_mark(window, marks, "input:local·tone")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "+  Band") and self.mark(marks, "more"), 15),
                        self.last_frame(marks)["inspector-marks"])
        self.x.screenshot(window, self.shots / "inspector.png")
        self.click_mark(window, marks, "+  Band")
        self.assertTrue(self.x.until(lambda: sent("add_to_mix", mix="Band"), 15), journal())
        self.click_mark(window, marks, "\u03a3  Main")
        self.assertTrue(self.x.until(lambda: sent("remove_from_mix", mix="main"), 15), journal())
        app.ctl("remove_from_mix", {"mix": "Band", "input": "tone"})
        self.assertTrue(self.x.until(lambda: any(
            t["text"].startswith("In no mix: nothing plays it.") for t in self.last_frame(marks)["texts"]), 15))
        # A drag of the gain is one history entry.
        x0, y0, x1, y1 = self.mark(marks, "gain")
        y, start = (y0 + y1) // 2, x0 + (x1 - x0) // 2
        self.x.tool(["xdotool", "mousemove", "--window", window, str(start), str(y), "mousedown", "1", "sleep", "0.3"])
        for step in range(1, 6):
            self.x.tool(["xdotool", "mousemove", "--window", window, str(start - 8 * step), str(y), "sleep", "0.1"])
        self.x.tool(["xdotool", "sleep", "0.3", "mouseup", "1"])
        labels = lambda: [e["label"] for e in app.ctl("history")["entries"] if e["author"] == "gui"]
        self.assertTrue(self.x.until(lambda: "gain local·tone" in labels(), 15), labels())
        self.assertEqual(labels().count("gain local·tone"), 1, labels())
        self.assertTrue(sent("set_mix_gain", mix="main", input="local·tone"), journal())
        # The switch turns it off and on again.
        self.click_mark(window, marks, "enabled")
        self.assertTrue(self.x.until(lambda: sent("set_enabled", enabled=False), 15), journal())
        self.assertTrue(self.x.until(lambda: self.shown(marks, "Off: opens nothing, its routing kept"), 15))
        self.click_mark(window, marks, "enabled")
        self.assertTrue(self.x.until(lambda: sent("set_enabled", enabled=True), 15), journal())
        # A name the hub refuses stays in the field, its words under the meter.
        self.double_click(window, marks, "name", lambda: self.mark(marks, "rename"))
        self.keys(window, "a", "slash", "b", "Return")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "rename") and any(
            "/" in t["text"] and t["text"] != "a/b" for t in self.last_frame(marks)["texts"]), 15),
            self.last_frame(marks)["texts"])
        self.x.screenshot(window, self.shots / "refused.png")
        self.hold(window, "Escape")
        self.assertTrue(self.x.until(lambda: not self.mark(marks, "rename"), 15))
        # The nudges in "More" stay within 0..5000 (the panel turned down to "More" first).
        gx0, gy0, _, _ = self.mark(marks, "gain")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "more") or self.x.tool(
            ["xdotool", "mousemove", "--window", window, str(int(gx0 + 40)), str(int(gy0)), "click", "5"]), 15))
        self.click_mark(window, marks, "more")
        x0, y0, x1, y1 = self.mark(marks, "more")
        self.x.tool(["xdotool", "mousemove", "--window", window, str(int(x0 + 40)), str(int(y0)),
                     "click", "--repeat", "8", "--delay", "60", "5"])
        self.assertTrue(self.x.until(lambda: self.mark(marks, "nudge:-1"), 15))
        self.x.screenshot(window, self.shots / "more.png")
        self.click_mark(window, marks, "nudge:-1")
        self.assertTrue(self.x.until(lambda: sent("set_input_offset", ms=0), 15), journal())
        app.ctl("set_input_offset", {"input": "tone", "ms": 5000})
        self.assertTrue(self.x.until(lambda: self.shown(marks, "5000 ms"), 15))
        self.click_mark(window, marks, "nudge:1")
        self.assertTrue(self.x.until(lambda: sent("set_input_offset", ms=5000), 15), journal())
        # "More" stays open for the same input and closes for another. (A second click on the row lets the
        # selection go, and a third selects it again.)
        self.click_mark(window, marks, "input:local·tone")
        self.assertTrue(self.x.until(lambda: not self.mark(marks, "nudge:1"), 15))
        # Apart by more than a double click's time: a double click renames.
        time.sleep(0.5)
        self.click_mark(window, marks, "input:local·tone")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "nudge:1"), 15))
        self.click_mark(window, marks, "input:local·drums")
        self.assertTrue(self.x.until(
            lambda: self.shown(marks, "\u00b7 name, source, offset") and not self.mark(marks, "nudge:1"), 15))
        self.click_mark(window, marks, "input:local·tone")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "more") and not self.mark(marks, "nudge:1"), 15))
        # The selected input removed by someone else closes the panel.
        self.click_mark(window, marks, "input:local·drums")
        self.assertTrue(self.x.until(lambda: self.shown(marks, "drums"), 15))
        app.ctl("remove_input", {"input": "drums"})
        self.assertTrue(self.x.until(lambda: not self.mark(marks, "close"), 15))

        self.click_mark(window, marks, "input:local·tone")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "more"), 15))
        # With the input shown, the edge dragged far left keeps the cap; a double click takes it out; a drag back to where it began writes nothing.
        kept = self.home.data / "ovanti-zelmor" / "window.toml"
        def drag(*to: int) -> None:
            x0, y0, x1, y1 = self.mark(marks, "slot-edge")
            x, y = (x0 + x1) // 2, (y0 + y1) // 2
            self.x.tool(["xdotool", "mousemove", "--window", window, str(x), str(y), "sleep", "0.2", "mousedown", "1",
                         "sleep", "0.3"])
            for step in to:
                self.x.tool(["xdotool", "mousemove", "--window", window, str(x + step), str(y), "sleep", "0.2"])
            self.x.tool(["xdotool", "sleep", "0.3", "mouseup", "1"])
        def cap() -> int:
            body = self.marks_of(marks)["rects"]["body:Mix"]
            return max(340, min(600, int(body[2] - body[0]) - 800))
        widest = lambda: kept.exists() and f"panel = {cap()}" in kept.read_text()

        # A press the window took for a click, on a loaded machine, is dragged again.
        def far_left() -> bool:
            edge_x = (self.mark(marks, "slot-edge")[0] + self.mark(marks, "slot-edge")[2]) // 2
            drag(-200, -400, int(40 - edge_x))  # to the window's left side, still inside it
            return self.x.until(widest, 5)
        self.assertTrue(self.x.until(far_left, 40), (cap(), kept.read_text() if kept.exists() else ""))
        self.x.screenshot(window, self.shots / "panel-wide.png")
        self.double_click(window, marks, "slot-edge", lambda: "panel" not in kept.read_text())
        before = kept.read_text()
        panel = lambda: self.marks_of(marks)["rects"]["panel"]
        self.assertTrue(self.x.until(lambda: panel()[2] - panel()[0] == 340, 15), panel())
        drag(-80, -150, -80, 0)
        time.sleep(1)
        self.assertEqual(kept.read_text(), before)

        # Three takes, one of them recording: both counts read 2.
        for _ in range(2):
            app.ctl("record_start")
            time.sleep(0.6)
            app.ctl("record_stop")
        app.ctl("record_start")
        self.assertTrue(self.x.until(lambda: self.shown(marks, "Takes \u00b7 2"), 15), self.last_frame(marks)["texts"])
        self.click_mark(window, marks, "mix-takes")
        self.assertTrue(self.x.until(lambda: self.shown(marks, "2 takes"), 15), self.last_frame(marks)["texts"])
        app.ctl("record_stop")
        # A name the hub takes renames the input.
        self.click_mark(window, marks, "input:local·tone")
        self.double_click(window, marks, "name", lambda: self.mark(marks, "rename"))
        self.keys(window, "v", "o", "i", "c", "e", "Return")
        self.assertTrue(self.x.until(lambda: sent("rename_input", input="local·tone", to="voice"), 15), journal())
        self.assertTrue(self.x.until(lambda: self.shown(marks, "voice"), 15))

    def test_the_inspector_picks_reorders_drags_and_compares_an_inputs_plugins(self):
        app, window, marks = self.plugin_app()
        kept = self.home.data / "ovanti-zelmor" / "plugins.toml"
        picks = lambda: sorted(i for i in self.marks_of(marks)["ids"] if i.startswith("fx:pick:"))  # noqa: E731
        labels = lambda: [e["label"] for e in app.ctl("history")["entries"] if e["author"] == "gui"]  # noqa: E731
        requests = lambda: [next(iter(e["request"])) for e in app.ctl("journal", {})["entries"]  # noqa: E731
                            if e["author"] == "gui"]

        # One row per plug-in, its CLAP badge lit; Escape closes loading nothing.
        self.press_until(window, marks, "+ Add plugin", "fx-search")
        self.assertTrue(self.x.until(lambda: self.shown(marks, "Search 2 plugins") and len(picks()) == 2, 15),
                        self.last_frame(marks)["texts"])
        texts = self.marks_of(marks)["texts"]
        self.assertEqual((texts.count("CLAP"), texts.count("VST3")), (3, 3), texts)  # a tab and two badges each
        self.still(app, "picker")
        self.hold(window, "Escape")
        self.assertTrue(self.x.until(lambda: not self.mark(marks, "fx-search"), 15))
        self.assertTrue(self.mark(marks, "+ Add plugin"))
        self.assertEqual(self.slots(app), [])
        # A pick loads it last in the input's chain and keeps it, lower-cased, first among the recent.
        self.press_until(window, marks, "+ Add plugin", "fx-search")
        self.assertTrue(self.x.until(lambda: len(picks()) == 2, 15))
        self.click(window, self.mark(marks, picks()[0]))
        self.assertTrue(self.x.until(lambda: len(self.slots(app)) == 1, 15), requests())
        first = self.slots(app)[0]
        self.assertTrue(first["plugin"]["path"].endswith(".clap"), first)
        self.assertTrue(self.x.until(kept.exists, 15))
        title, vendor = first["plugin"]["name"].lower(), first["plugin"]["vendor"].lower()
        self.assertEqual(kept.read_text(), f'[[recent]]\ntitle = "{title}"\nvendor = "{vendor}"\n')
        self.assertEqual(sorted(p.name for p in kept.parent.iterdir() if p.name.startswith("plugins")),
                         ["plugins.toml"])

        # Three slots: the first dragged below the last goes there; a drop on its own place sends nothing.
        for path in ["/usr/lib/clap/ZamEQ2.clap", "/usr/lib/clap/ZamComp.clap"]:
            app.ctl("plugin_load", {"channel": "local·tone", "path": path})
        names = [s["name"] for s in self.slots(app)]
        self.assertTrue(self.x.until(lambda: all(self.mark(marks, f"fx:{n}:grip") for n in names), 15))
        self.assertTrue(self.x.until(lambda: self.drag_mark(window, marks, f"fx:{names[0]}:grip", 0, 130) or
                                     self.x.until(lambda: [s["name"] for s in self.slots(app)] == names[1:] + names[:1],
                                                  5), 20), requests())
        moves = requests().count("plugin_move")
        self.drag_mark(window, marks, f"fx:{names[1]}:grip", 0, 6)
        time.sleep(1)
        self.assertEqual(requests().count("plugin_move"), moves, requests())

        # A parameter dragged is one entry under the slot's name and the parameter's.
        slot = self.slots(app)[0]
        param = slot["params"][0]
        self.click_mark(window, marks, f"fx:{slot['name']}:open")
        pid = f"fx:{slot['name']}:param:{param['id']}"
        self.assertTrue(self.x.until(lambda: self.mark(marks, pid), 15), self.last_frame(marks)["inspector-marks"])
        self.drag_mark(window, marks, pid, 60, 0)
        entry = f"{slot['name']} {param['label']}"
        self.assertTrue(self.x.until(lambda: entry in labels(), 15), labels())
        self.assertEqual(labels().count(entry), 1, labels())

        # With its editor open: B, a change, then A is one entry that puts the parameter back.
        self.click_mark(window, marks, f"fx:{slot['name']}:window")
        self.assertTrue(self.x.until(lambda: self.slots(app)[0].get("editor", False), 15), requests())
        bar_b = f"fx:{slot['name']}:bar:B"
        self.assertTrue(self.x.until(lambda: self.mark(marks, bar_b), 15), self.last_frame(marks)["inspector-marks"])
        self.still(app, "bar")
        value = lambda: next(p["value"] for p in self.slots(app)[0]["params"] if p["id"] == param["id"])  # noqa: E731
        before = value()
        self.click(window, self.mark(marks, bar_b))
        time.sleep(1)  # the first switch only keeps the setting: nothing to wait for
        app.ctl("plugin_set_param", {"slot": slot["name"], "param": param["id"], "value": 0.05 if before > 0.5 else 0.95})
        self.assertTrue(self.x.until(lambda: abs(value() - before) > 0.1, 15))
        self.click(window, self.mark(marks, f"fx:{slot['name']}:bar:A"))
        self.assertTrue(self.x.until(lambda: f"{slot['name']} A" in labels(), 15), labels())
        self.assertAlmostEqual(value(), before, places=3)
        self.assertEqual(labels().count(f"{slot['name']} A"), 1, labels())

    def test_the_picker_over_nothing_scanned_says_how_to_get_plugins(self):
        app, window, marks = self.plugin_app({"ZELMOR_PLUGIN_PATH": ""})
        self.press_until(window, marks, "+ Add plugin", "fx-search")
        self.assertTrue(self.x.until(lambda: self.shown(marks, "Search 0 plugins") and self.shown(
            marks, "None found. Install a CLAP or VST3 plugin, or set ZELMOR_PLUGIN_PATH, then Rescan."), 15),
            self.last_frame(marks)["texts"])

    def test_learn_in_the_plugin_bar_maps_a_moved_control_to_a_touched_parameter(self):
        runtime, peer = self.surface_peer()
        app, window, marks = self.plugin_app({"XDG_RUNTIME_DIR": str(runtime)})
        self.connected(app)
        # Fader 3 drives nothing yet: learning gives it the parameter and keeps fader 1's row.
        app.ctl("set_controller_mapping", {"controller": XL, "rows": [
            {"control": "fader/1", "action": "mix/main/channel/#1/gain"}]})
        name = app.ctl("plugin_load", {"channel": "local·tone", "path": "/usr/lib/clap/ZamComp.clap"})["name"]
        app.ctl("plugin_editor", {"slot": name, "open": True})
        param = self.slots(app)[0]["params"][0]
        # Learn, a press on the parameter's slider, then fader 3 moved on the surface.
        self.press_until(window, marks, f"fx:{name}:bar:learn", f"fx:{name}:bar:line")
        self.press_until(window, marks, f"fx:{name}:open", f"fx:{name}:param:{param['id']}")
        waiting = f"{param['label']} \u00b7 now move a control"
        self.assertTrue(self.x.until(lambda: self.click(window, self.mark(marks, f"fx:{name}:param:{param['id']}")) or
                                     self.x.until(lambda: self.shown(marks, waiting), 3), 20),
                        self.last_frame(marks)["texts"])
        self.still(app, "learning")
        rows = lambda: app.ctl("get_controller_mapping", {"controller": XL})["rows"]  # noqa: E731
        want = {"control": "fader/3", "action": f"plugin/{name}/{param['id']}"}
        self.assertTrue(self.x.until(lambda: peer.send("B8 4F 40") or want in rows(), 30), rows())
        self.assertEqual(rows(), [{"control": "fader/1", "action": "mix/main/channel/#1/gain"}, want])
        self.assertTrue(self.x.until(lambda: self.shown(marks, f"{param['label']} \u2190 LCXL F3"), 15),
                        self.last_frame(marks)["texts"])
        self.still(app, "learned")

    def test_a_hub_heard_over_the_mesh_shows_its_lines_and_is_revoked_from_the_panel(self):
        marks = self.shots / "marks.jsonl"
        _, ctl = self.mesh_hubs({1: ("anna", True), 2: ("bo day", True)}, marks)
        ticket = ctl(1, "mesh_invite", {"session": "jam"})["ticket"]
        b_id = ctl(2, "mesh_join", {"ticket": ticket})["id"]
        self.assertTrue(self.x.until(lambda: self.x.windows_of("ovanti-zelmor"), 30))
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.click_mark(window, marks, "input:bo-day\u00b7audio")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "revoke"), 20), self.last_frame(marks)["texts"])
        texts = [t["text"] for t in self.last_frame(marks)["texts"]]
        for words in ("MESH", "Edge", "Round trip", "Revoke bo day"):
            self.assertIn(words, texts)
        self.x.screenshot(window, self.shots / "mesh.png")
        self.click_mark(window, marks, "revoke")
        self.assertTrue(self.x.until(lambda: any(p.startswith(b_id) for p in ctl(1, "mesh_peers").get("barred", [])),
                                     20), ctl(1, "mesh_peers"))

    def test_the_add_sheet_invites_a_hub_with_a_copied_link_admits_it_and_ends_its_session(self):
        marks = self.shots / "marks.jsonl"
        a, ctl = self.mesh_hubs({1: ("anna", False), 2: ("bo", True)}, marks)
        shots = Path(os.environ.get("ZELMOR_SHOTS", self.shots))
        self.assertTrue(self.x.until(lambda: self.x.windows_of("ovanti-zelmor"), 60), a.stderr[-3000:])
        (window,) = self.x.windows_of("ovanti-zelmor")

        def press(mark: str, done) -> None:
            """A held click on `mark`, again until `done`."""
            def once() -> bool:
                if rect := self.mark(marks, mark):
                    self.click(window, rect)
                return bool(self.x.until(done, 3))
            self.assertTrue(self.x.until(once, 30), (mark, [t["text"] for t in self.last_frame(marks)["texts"]][-25:]))
        self.open_add_sheet(window, marks)
        press("add-kind:3", lambda: self.mark(marks, "add-row:invite"))
        # The mesh off: the invite row says so, and joining turns it on.
        press("add-row:invite", lambda: self.shown(marks, "the mesh is off: the switch above turns it on"))
        press("add-row:join", lambda: self.shown(marks, "Turn on and join"))
        # A ticket that does not read: the mesh's own words, nothing joined.
        # Pasted from the clipboard, as a link sent by chat would be.
        subprocess.run(["xclip", "-i", "-selection", "clipboard"], input="nope", text=True, timeout=10,
                       env={**os.environ, "DISPLAY": self.x.display}, stdout=subprocess.DEVNULL)

        def pasted() -> bool:
            self.click(window, self.mark(marks, "add-ticket"))
            self.x.tool(["xdotool", "windowactivate", "--sync", window, "key", "--delay", "200", "ctrl+a", "BackSpace",
                         "ctrl+v"])
            return self.x.until(lambda: not self.shown(marks, "paste its link or ticket"), 3)
        self.assertTrue(self.x.until(pasted, 30))
        press("add-go", lambda: self.shown(marks, "not a ticket this endpoint reads: nope"))
        self.assertEqual(ctl(1, "mesh_peers").get("joined", []), [])
        # Joining turned the mesh on; the sheet's switch turns it off and on again.
        self.assertTrue(ctl(1, "mesh_peers").get("enabled"), ctl(1, "mesh_peers"))
        for on in (False, True):
            press("add-mesh-switch", lambda: ctl(1, "mesh_peers").get("enabled") == on)

        # On, the invite row asks once however often it is picked.
        for _ in range(3):
            press("add-row:invite", lambda: self.mark(marks, "add-ticket-copy"))
            press("add-row:join", lambda: self.mark(marks, "add-ticket"))
        press("add-row:invite", lambda: self.mark(marks, "add-ticket-copy"))
        self.assertEqual(len(ctl(1, "mesh_peers")["sessions"]), 1, ctl(1, "mesh_peers"))
        self.x.screenshot(window, shots / "invite-row.png")

        # "Copy link" puts the link on the clipboard; the other hub joins with it.
        def clipboard() -> str:
            done = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env={**os.environ, "DISPLAY": self.x.display},
                                  capture_output=True, text=True, timeout=10, stdin=subprocess.DEVNULL)
            return done.stdout.strip()
        press("add-ticket-copy", clipboard)
        link = clipboard()
        b_id = ctl(2, "mesh_join", {"ticket": link})["id"]
        self.assertTrue(self.x.until(lambda: ctl(1, "mesh_peers")["sessions"][0]["peers"] == 1, 30),
                        ctl(1, "mesh_peers"))

        # Revoked by hand, it is admitted again from its row.
        ctl(1, "mesh_revoke", {"peer": b_id})
        self.assertTrue(self.x.until(lambda: ctl(1, "mesh_peers").get("barred"), 20), ctl(1, "mesh_peers"))
        barred = ctl(1, "mesh_peers")["barred"][0]
        # A short row picked first: the others fit the list's height.
        session = ctl(1, "mesh_peers")["sessions"][0]["name"]
        press(f"add-row:session:default:{session}", lambda: self.mark(marks, f"add-opt:end:session:default:{session}"))
        press(f"add-row:barred:default:{barred}", lambda: self.mark(marks, f"add-opt:admit:barred:default:{barred}"))
        press(f"add-opt:admit:barred:default:{barred}", lambda: not ctl(1, "mesh_peers").get("barred"))

        # "End session" ends it.
        press(f"add-row:session:default:{session}", lambda: self.mark(marks, f"add-opt:end:session:default:{session}"))
        press(f"add-opt:end:session:default:{session}", lambda: not ctl(1, "mesh_peers").get("sessions"))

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
        # the keys: the field is clicked and typed into again until the
        # buffer shows its edit.
        def typed() -> bool:
            self.click_mark(window, marks, "shader-tab-text")
            self.hold(window, "ctrl+End")
            self.keys(window, "o", "o", "p", "s")
            return self.x.until(lambda: self.shown(marks, "glow \u2022"), 5)
        self.assertTrue(self.x.until(typed, 40))
        self.hold(window, "ctrl+s")
        self.assertTrue(self.x.until(lambda: any(
            t["text"].startswith("Line 2: ")
            for t in self.last_frame(marks)["texts"]), 15), self.last_frame(marks)["texts"])
        self.x.screenshot(window, self.shots / "broken.png")
        self.assertEqual(glow.read_text(), good)
        # Fixed and saved.
        for _ in range(4):
            self.hold(window, "BackSpace")
        self.keys(window, "slash", "slash")
        self.assertTrue(self.x.until(lambda: any(t["text"] == "glow \u2022" for t in self.last_frame(marks)["texts"])))
        self.hold(window, "ctrl+s")
        self.assertTrue(self.x.until(lambda: self.shown(marks, "Saved: it compiled, and the hub swaps it in."), 15),
                        [t["text"] for t in self.last_frame(marks)["texts"]])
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
        self.click_mark(window, marks, "vibe-act:Rename:slow")
        time.sleep(0.5)
        self.x.tool(["xdotool", "windowactivate", "--sync", window, "key", "--delay", "120", "ctrl+a", "BackSpace"])
        self.x.tool(["xdotool", "type", "--delay", "120", "drift"])
        self.x.tool(["xdotool", "key", "--delay", "120", "Return"])
        self.assertTrue(self.x.until(lambda: vibe()["set"] == ["storm", "calm", "drift"], 15), vibe())
        self.assertTrue((self.home.music / "ovanti.audio" / "zelmor" / "vibes" / "drift").is_dir())
        # Delete, then the ask's confirm, removes the vibe's folder.
        folder = self.home.music / "ovanti.audio" / "zelmor" / "vibes" / "calm"
        x0, y0, x1, y1 = self.mark(marks, "vibe-row:calm")
        self.x.tool(["xdotool", "mousemove", "--window", window, str(int((x0 + x1) / 2)), str(int((y0 + y1) / 2))])
        self.click_mark(window, marks, "vibe-act:Delete:calm")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "delete-vibe:yes"), 15))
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

    def test_the_control_tab_edits_a_surfaces_mapping_keeping_every_other_row(self):
        app, window, marks, peer = self.surface_app()
        knobs = [{"control": f"knob/1/{k}", "action": f"osc/#1/zelmor/local/surface/{XL}/knob/1/{k}"}
                 for k in range(1, 9)]
        rows = [{"control": f"fader/{k}", "action": f"mix/main/channel/#{k}/pan"} for k in range(1, 9)]
        kept = {"control": "button/device", "action": "out/#1/mute", "response": "toggle"}
        swap = {"control": "button/up", "action": "swap/mix/main/a/b/next/bar"}
        app.ctl("set_controller_mapping", {"controller": XL, "rows": [*rows, *knobs, kept, swap]})
        saved = next(self.home.config_dir.rglob(f"{XL}.toml"))

        def blocks() -> list[str]:
            return saved.read_text().split("\n[[map]]\n")[1:]

        before = blocks()
        self.assertTrue(self.x.until(lambda: self.keys(window, "ctrl+3") or self.mark(marks, LINE), 30),
                        self.texts(marks)[:40])
        # The line wraps by words, and a long path wherever it must: compared without its spaces.
        said = f"Your mapping, saved on this machine ({saved}).".replace(" ", "")
        self.assertTrue(self.x.until(lambda: said in "".join(self.texts(marks)).replace(" ", ""), 15),
                        self.texts(marks))

        # A gain for each fader, after that fader's own row, without a response.
        self.press(window, marks, f"+ target:{ALL}")
        self.press_until(window, marks, "family:Mix", "choice:mix/main/channel/#k/gain")
        self.press(window, marks, "choice:mix/main/channel/#k/gain")
        gains = [{"control": f"fader/{k}", "action": f"mix/main/channel/#{k}/gain"} for k in range(1, 9)]
        want = [r for k in range(8) for r in (rows[k], gains[k])] + [*knobs, kept, swap]
        self.assertTrue(self.x.until(lambda: self.rows_of(app) == want, 15), self.rows_of(app))
        self.assertTrue(self.x.until(lambda: self.shown(marks, "channel 1\u20138"), 10))
        shot = app.ctl("screenshot")
        (self.shots / "mapping.png").write_bytes(base64.b64decode(shot["png_base64"]))
        Path(shot["png_path"]).unlink()

        # "Jump" on the gain rows alone; every other row stays as it was written.
        self.press(window, marks, "response:Jump")
        jumped = [dict(r, response="jump") if r in gains else r for r in want]
        self.assertTrue(self.x.until(lambda: self.rows_of(app) == jumped, 15), self.rows_of(app))
        others = [b for b in blocks() if "/gain" not in b]
        self.assertEqual(others, before)

        # A range dragged in, then back out to the whole way.
        low, high = self.mark(marks, "range:0"), self.mark(marks, "range:1")
        x0, x1 = (low[0] + low[2]) / 2, (high[0] + high[2]) / 2
        self.drag(window, low, round(x0 + 0.25 * (x1 - x0)))
        self.assertTrue(self.x.until(lambda: self.rows_of(app)[1].get("range") == [0.25, 1.0], 15), self.rows_of(app))
        self.drag(window, self.mark(marks, "range:1"), round(x0 + 0.75 * (x1 - x0)))
        ranged = [dict(r, range=[0.25, 0.75]) if r["action"].endswith("/gain") else r for r in jumped]
        self.assertTrue(self.x.until(lambda: self.rows_of(app) == ranged, 15), self.rows_of(app))
        self.drag(window, self.mark(marks, "range:0"), int(x0) - 40)
        self.drag(window, self.mark(marks, "range:1"), int(x1) + 40)
        self.assertTrue(self.x.until(lambda: self.rows_of(app) == jumped, 15), self.rows_of(app))

        # Each target removed on its own, down to none; a click a loaded
        # window took as no click is made again.
        def removed(left: list) -> None:
            def done() -> bool:
                if self.rows_of(app) != left and (rect := self.mark(marks, "remove:0")):
                    self.click(window, rect)
                return self.x.until(lambda: self.rows_of(app) == left, 3)
            self.assertTrue(self.x.until(done, 20), self.rows_of(app))
        removed([r for r in jumped if r not in rows])
        removed([*knobs, kept, swap])
        self.assertTrue(self.x.until(lambda: self.shown(marks, "Nothing yet: add a target below."), 10))
        self.assertEqual(blocks()[-2:], before[-2:])

        # Refused on the panel, journalled nowhere.
        sets = self.sets_by_gui(app)
        self.scroll_to(window, marks, "line:button/up")
        self.press(window, marks, "line:button/up")
        self.press(window, marks, "swap-item:0")
        self.assertTrue(self.x.until(lambda: self.shown(marks, "A swap swaps between two or more."), 10))
        self.scroll_to(window, marks, "line:knob/1/1..knob/1/8")
        self.press(window, marks, "line:knob/1/1..knob/1/8")
        self.press(window, marks, "address")
        self.hold(window, "ctrl+a")
        self.keys(window, "a", "slash", "slash", "b")
        self.press(window, marks, "search")
        self.assertTrue(self.x.until(lambda: any(t.startswith("\u201ca//b\u201d is no address")
                                                 for t in self.texts(marks)), 10),
                        self.texts(marks))
        self.assertEqual(self.sets_by_gui(app), sets)
        self.assertEqual(self.rows_of(app), [*knobs, kept, swap])

        # Back to the model's default, which says what it does.
        self.press(window, marks, "reset")
        self.assertTrue(self.x.until(
            lambda: app.ctl("get_controller_mapping", {"controller": XL})["default"], 15))
        self.assertTrue(self.x.until(lambda: any(t.startswith("Its model\u2019s default: faders")
                                                 for t in self.texts(marks)), 15))

        # A fader moved on the surface moves its line's position.
        def position() -> float:
            rect = self.last_frame(marks).get("rects", [])
            now = next((r["rect"] for r in rect if r["name"] == f"now:{ALL}"), None)
            return now[2] - now[0] if now else -1

        self.assertTrue(self.x.until(lambda: position() >= 0, 10))
        start = position()
        self.assertTrue(self.x.until(lambda: peer.send("B8 4D 7F") or position() > start + 40, 30),
                        (start, position()))

    def test_a_known_controllers_picture_says_what_its_fader_drives_and_opens_its_mapping(self):
        self.x = e2e.XServer("1600x900x24")  # a panel wide enough for the picture
        self.addCleanup(self.x.close)
        app, window, marks, peer = self.surface_app()
        app.ctl("set_controller_mapping", {"controller": XL, "rows": [
            {"control": "fader/3", "action": "vibe/night"}]})
        # The surface holds its port: a MIDI input of that name stands for it, found by its model.
        app.ctl("add_input", {"name": "lcxl-midi", "kind": "midi"})
        self.press(window, marks, "input:local\u00b7lcxl-midi")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "Edit mappings"), 20), self.texts(marks))
        self.assertIn("Known controller", self.texts(marks))

        # Fader 3 moved on the surface: the footer names it and what it drives.
        def moved() -> bool:
            peer.send("B8 4F 7F")
            texts = self.texts(marks)
            return "F3" in texts and "not mapped \u00b7 127" not in texts and any("night" in t for t in texts)
        self.assertTrue(self.x.until(moved, 30), self.texts(marks))
        self.x.screenshot(window, self.shots / "picture.png")

        # "Edit mappings" opens the Control tab's editor on it.
        self.press_until(window, marks, "Edit mappings", "line:fader/3")
        self.assertTrue(self.mark(marks, f"controller:{XL}"))
        self.assertFalse(self.mark(marks, "Edit mappings"))

    def test_the_add_sheet_adds_each_kind_from_its_rows_and_says_what_is_missing(self):
        # socat holds the first OSC port the sheet would propose.
        held = subprocess.Popen(["socat", "-u", "UDP4-RECV:9100,bind=0.0.0.0", "OPEN:/dev/null"],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (held.terminate(), held.wait()))
        marks = self.shots / "marks.jsonl"
        app = self.start_app(env={"ZELMOR_UI_MARKS": str(marks)}, args=("--fake-midi",))
        (window,) = self.x.windows_of("ovanti-zelmor")
        shots = Path(os.environ.get("ZELMOR_SHOTS", self.shots))

        def open_sheet(side: str = "Input") -> None:
            self.open_add_sheet(window, marks)
            if side == "Output":
                self.click_mark(window, marks, "add-side:Output")
                self.assertTrue(self.x.until(lambda: self.mark(marks, "add-kind:10"), 15))

        def closed() -> bool:
            return self.mark(marks, "add-go") is None and bool(self.last_frame(marks)["texts"])

        def channel(name: str) -> dict | None:
            return next((c for i in app.ctl("get_state")["inputs"] for c in i["channels"] if c["name"] == name), None)

        def dest(name: str) -> dict | None:
            return next((d for d in app.ctl("get_state")["destinations"] if d["name"] == name), None)

        def shot(name: str) -> None:
            png = app.ctl("screenshot")
            (shots / f"{name}.png").write_bytes(base64.b64decode(png["png_base64"]))
            Path(png["png_path"]).unlink()

        # Enter with nothing picked sends nothing and says what is missing.
        open_sheet()
        self.click_mark(window, marks, "add-kind:0")
        self.assertTrue(self.x.until(lambda: self.shown(marks, "Audio device"), 15))
        # The hub's own start-up changes (the fake ports appearing) settle first.
        revs = [app.ctl("get_state")["rev"]]
        while len(revs) < 30 and (len(revs) < 2 or revs[-1] != revs[-2]):
            time.sleep(0.5)
            revs.append(app.ctl("get_state")["rev"])
        rev = revs[-1]
        self.assertTrue(self.x.until(lambda: self.keys(window, "Return") or self.shown(marks, "pick a device"), 15))
        self.assertEqual(app.ctl("get_state")["rev"], rev, app.ctl("journal", {})["entries"])

        # OSC on a port of its own: 9100 is held, so 9101 and "osc-9101".
        self.click_mark(window, marks, "add-kind:7")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "add-port"), 15))
        shot("osc-in")
        self.click_mark(window, marks, "add-go")
        self.assertTrue(self.x.until(lambda: channel("osc-9101"), 15), app.ctl("get_state")["inputs"])
        self.assertEqual(channel("osc-9101")["port"], 9101)
        self.assertTrue(self.x.until(closed, 15))

        # "9000" typed on "An app (OSC)": app-9000 on 127.0.0.1 with the visuals preset.
        open_sheet("Output")
        self.click_mark(window, marks, "add-kind:11")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "add-address"), 15))
        self.click_mark(window, marks, "add-address")
        self.keys(window, "9", "0", "0", "0")
        shot("osc-out")
        self.assertTrue(self.x.until(lambda: self.click_mark(window, marks, "add-go") or dest("app-9000"), 20),
                        (app.ctl("get_state")["destinations"], self.last_frame(marks)["texts"]))
        app_dest = dest("app-9000")
        self.assertEqual((app_dest["target"]["host"], app_dest["target"]["port"]), ("127.0.0.1", 9000), app_dest)
        # The visuals preset, as the hub names it.
        self.assertEqual(app_dest["preset"], "td", app_dest)

        # The hub's own MIDI port: a MIDI destination on the clock, with the MIDI filter.
        self.assertTrue(self.x.until(closed, 15))
        open_sheet("Output")
        self.click_mark(window, marks, "add-kind:13")
        self.click_mark(window, marks, "add-row:virtual:Zelmor Out")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "add-opt:clock:Link"), 15))
        shot("zelmor-out-picked")
        self.click_mark(window, marks, "add-go")
        self.assertTrue(self.x.until(lambda: dest("zelmor-out"), 15), app.ctl("get_state")["destinations"])
        midi = dest("zelmor-out")
        self.assertEqual(midi["target"]["midi"]["port"], "Zelmor Out", midi)
        self.assertEqual(midi["target"]["midi"]["clock"], "link", midi)
        self.assertEqual(midi["filter"], ["/zelmor/local/midi/"], midi)

        # A new video output "Video 1", sent as "zelmor Video 1", with a new video mix.
        self.assertTrue(self.x.until(closed, 15))
        open_sheet("Output")
        self.click_mark(window, marks, "add-kind:14")
        self.assertTrue(self.x.until(lambda: self.shown(marks, "New video output"), 15))
        self.click_mark(window, marks, "add-go")

        def video_output() -> dict | None:
            return next((o for o in app.ctl("get_state")["video"] if o["name"] == "Video 1"), None)
        self.assertTrue(self.x.until(video_output, 15), app.ctl("get_state")["video"])
        self.assertEqual(video_output()["ndi"], "zelmor Video 1")
        self.assertIn(video_output()["mix"], [m["name"] for m in app.ctl("get_state")["video_mixes"]])
        authors = {e["author"] for e in app.ctl("journal", {})["entries"] if next(iter(e["request"])).startswith("add_")}
        self.assertEqual(authors, {"gui"})

        # A clip that is no file: the hub's words on the status line, the sheet kept with what was typed.
        self.assertTrue(self.x.until(closed, 15))
        open_sheet()
        self.click_mark(window, marks, "add-kind:5")
        self.click_mark(window, marks, "add-row:clip")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "add-clip-file"), 15))
        # The picked row scrolls into view first: typed again until the field has it.
        def typed() -> bool:
            self.click_mark(window, marks, "add-clip-file")
            self.keys(window, "ctrl+a", "BackSpace", "slash", "n", "o", "n", "e", "period", "m", "o", "v")
            return self.x.until(lambda: not self.shown(marks, "the clip's file"), 3)
        self.assertTrue(self.x.until(typed, 30))
        # The video output's own status moves the revision: the journal says nothing was done.
        before = len(app.ctl("journal", {})["entries"])

        def refused() -> list:
            texts = self.last_frame(marks)["texts"]
            return [t["text"] for t in texts if "none.mov" in t["text"]]
        self.assertTrue(self.x.until(lambda: self.click_mark(window, marks, "add-go") or refused(), 20),
                        [t["text"] for t in self.last_frame(marks)["texts"]][-12:])
        shot("clip-refused")
        self.assertEqual(refused(), ["/none.mov: no such file"])
        self.assertEqual(len(app.ctl("journal", {})["entries"]), before)
        self.assertIsNotNone(self.mark(marks, "add-go"))
        self.keys(window, "Escape")

        # Escape, the scrim and Cancel each close the sheet.
        self.assertTrue(self.x.until(closed, 15))
        open_sheet()
        self.keys(window, "Escape")
        self.assertTrue(self.x.until(closed, 15))
        open_sheet()
        self.click(window, [2, 2, 8, 8])
        self.assertTrue(self.x.until(closed, 15))
        open_sheet()
        self.click_mark(window, marks, "add-cancel")
        self.assertTrue(self.x.until(closed, 15))

    def test_the_output_inspector_edits_an_output_and_the_routing_sheet_adds_one(self):
        from test_controllers import OscDump
        marks = self.shots / "marks.jsonl"
        app = self.start_app(bus=False, env={"ZELMOR_UI_MARKS": str(marks)}, args=("--fake-midi",))
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.assertTrue(self.x.until(lambda: self.mapped(window)), self.x.info(window))
        shots = Path(os.environ.get("ZELMOR_SHOTS", self.shots))
        dump = OscDump()
        self.addCleanup(dump.close)

        def journal() -> list:
            return [(next(iter(e["request"])), e["request"][next(iter(e["request"]))], e["author"])
                    for e in app.ctl("journal", {})["entries"]]

        def sent(op: str) -> list:
            return [p for o, p, a in journal() if o == op and a == "gui"]

        def dest(name: str) -> dict | None:
            return next((d for d in app.ctl("get_state")["destinations"] if d["name"] == name), None)

        def typed(mark: str, text: str) -> None:
            self.assertTrue(self.x.until(lambda: self.mark(marks, mark), 15), mark)
            self.click(window, self.mark(marks, mark))
            self.x.tool(["xdotool", "windowactivate", "--sync", window, "key", "--delay", "90", "ctrl+a", "BackSpace"])
            self.x.tool(["xdotool", "type", "--delay", "90", "--", text])
            self.x.tool(["xdotool", "key", "--delay", "90", "Return"])

        # An OSC output added from the add sheet is selected, its inspector open.
        self.open_add_sheet(window, marks)
        self.click_mark(window, marks, "add-side:Output")
        self.click_mark(window, marks, "add-kind:11")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "add-address"), 15))
        self.click_mark(window, marks, "add-address")
        self.keys(window, "9", "0", "0", "1")
        self.assertTrue(self.x.until(lambda: self.click_mark(window, marks, "add-go") or dest("app-9001"), 20))
        self.assertTrue(self.x.until(lambda: self.mark(marks, "out-port"), 20), self.last_frame(marks)["texts"])
        # A port the hub would refuse is said under the fields and sent nowhere.
        typed("out-port", "abc")
        self.assertTrue(self.x.until(lambda: self.shown(marks, 'port "abc" is not a port'), 15),
                        self.last_frame(marks)["texts"])
        self.assertEqual(sent("update_destination"), [])
        # "+9002" moves it, keeping its host.
        app.ctl("update_destination", {"name": "app-9001", "target": {"host": "127.0.0.1", "port": 9001},
                                       "modes": ["replay", "mesh"]})
        typed("out-port", f"+{dump.port}")
        self.assertTrue(self.x.until(lambda: any(p.get("target", {}).get("port") == dump.port
                                                 for p in sent("update_destination")), 15), journal())
        moved = [p for p in sent("update_destination") if "target" in p][0]
        self.assertEqual(moved["target"]["host"], "127.0.0.1", moved)
        # "+ Live" keeps "mesh" in its place; live, the fake MIDI's messages arrive on the new port.
        self.click_mark(window, marks, "more")
        self.click_mark(window, marks, "+ Live")
        self.assertTrue(self.x.until(lambda: any(p.get("modes") == ["run", "replay", "mesh"]
                                                 for p in sent("update_destination")), 15), journal())
        self.assertTrue(dump.wait(r"/zelmor/local/midi/"), (dest("app-9001"), dump.lines[-5:]))
        self.x.screenshot(window, shots / "output-inspector.png")

        # Its Filter line opens the Routing sheet on it; "+" adds "vis" from the visuals preset.
        self.click_mark(window, marks, "Filter")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "routing-plus"), 15), self.last_frame(marks)["texts"])
        self.click_mark(window, marks, "routing-plus")
        self.assertTrue(self.x.until(lambda: self.shown(marks, "give it a name"), 15), self.last_frame(marks)["texts"])
        summary = "osc · aligned · /zelmor/ /ext/ /djay/ -/zelmor/hub/ -/zelmor/*/midi/*/raw"
        self.assertTrue(self.shown(marks, summary), self.last_frame(marks)["texts"])
        typed("routing-field:name", "app-9001")
        self.assertTrue(self.x.until(lambda: self.shown(marks, "app-9001 exists already"), 15))
        typed("routing-field:name", "vis")
        typed("routing-field:port", "9003")
        self.assertTrue(self.x.until(lambda: not self.shown(marks, "vis exists already"), 15))
        self.x.screenshot(window, shots / "routing-form.png")
        self.assertTrue(self.x.until(lambda: self.click_mark(window, marks, "routing-add") or dest("vis"), 20),
                        self.last_frame(marks)["texts"])
        vis = dest("vis")
        self.assertEqual(vis["filter"], ["/zelmor/", "/ext/", "/djay/", "-/zelmor/hub/", "-/zelmor/*/midi/*/raw"], vis)
        self.assertEqual(sent("add_destination")[-1]["preset"], "visuals", journal())
        # The sheet shows what it added; a rule the hub would refuse is said and cannot be applied.
        self.assertTrue(self.x.until(lambda: self.shown(marks, "5 rules"), 15), self.last_frame(marks)["texts"])
        self.click(window, self.mark(marks, "routing-field:filter"))
        self.x.tool(["xdotool", "windowactivate", "--sync", window, "key", "--delay", "90", "ctrl+End", "Return"])
        self.x.tool(["xdotool", "type", "--delay", "90", "zelmor"])
        self.assertTrue(self.x.until(lambda: self.shown(
            marks, 'line 6: filter rule "zelmor": a rule is an address pattern starting with /'), 15),
            self.last_frame(marks)["texts"])
        self.click(window, self.mark(marks, "routing-apply"))
        self.x.screenshot(window, shots / "routing-warning.png")
        self.assertEqual(len(sent("update_destination")), 2, journal())
        self.click(window, self.mark(marks, "routing-field:filter"))
        self.x.tool(["xdotool", "key", "--delay", "90", "ctrl+a", "BackSpace"])
        self.x.tool(["xdotool", "type", "--delay", "90", "/zelmor/"])
        self.x.tool(["xdotool", "key", "--delay", "90", "Return", "Return"])
        self.x.tool(["xdotool", "type", "--delay", "90", "--", "-/zelmor/hub/"])
        self.assertTrue(self.x.until(lambda: self.shown(marks, "2 rules"), 15), self.last_frame(marks)["texts"])
        self.click(window, self.mark(marks, "routing-apply"))
        self.assertTrue(self.x.until(lambda: (dest("vis") or {}).get("filter") == ["/zelmor/", "-/zelmor/hub/"], 15),
                        journal())
        self.x.screenshot(window, shots / "routing-applied.png")
        self.click_mark(window, marks, "routing-done")
        self.assertTrue(self.x.until(lambda: not self.mark(marks, "routing-done"), 15))

        # Main: its limiter off sends only "on"; on again, "−1" sends its ceiling.
        def press(mark: str, done) -> bool:
            """A held click on `mark`, again until `done` within a few seconds."""
            if rect := self.mark(marks, mark):
                self.click(window, rect)
            return bool(self.x.until(done, 5))

        self.assertTrue(self.x.until(lambda: press("main-head", lambda: self.mark(marks, "limiter-main")), 30),
                        self.last_frame(marks)["texts"])
        self.assertTrue(self.x.until(lambda: press("limiter-main", lambda: sent("set_mix_limiter")), 30),
                        (journal(), [m["id"] for m in self.last_frame(marks)["inspector-marks"]]))
        self.assertEqual(sent("set_mix_limiter")[0], {"mix": "main", "on": False, "ceiling_db": None}, journal())
        app.ctl("set_mix_limiter", {"mix": "main", "on": True})
        self.assertTrue(self.x.until(lambda: self.mark(marks, "ceiling-main:\u22121"), 15))
        self.assertTrue(self.x.until(lambda: press("ceiling-main:\u22121", lambda: any(
            p.get("ceiling_db") == -1 for p in sent("set_mix_limiter"))), 30),
                        journal())
        self.x.screenshot(window, shots / "main-inspector.png")

    @unittest.skipIf(e2e.missing_programs(*e2e.PIPEWIRE_PROGRAMS), "PipeWire is not installed: run scripts/setup")
    def test_the_output_inspector_picks_a_device_the_mixes_it_plays_and_an_offset(self):
        server = e2e.PrivatePipeWire("zelmor-two-sink", "Two Sink")
        self.addCleanup(server.close)
        why = server.start()
        if why:
            self.skipTest(why)
        for name in ("Eight A", "Eight B"):
            server.tool(["pw-cli", "create-node", "adapter",
                         f"{{ factory.name=support.null-audio-sink node.name=eight-{name[-1].lower()} "
                         f'node.description="{name}" media.class=Audio/Sink object.linger=true '
                         "audio.position=[FL FR FC LFE RL RR SL SR] }"])
        outputs = self.home.config_dir / "outputs" / "default.toml"
        outputs.parent.mkdir(parents=True, exist_ok=True)
        outputs.write_text('format = 1\n[[dest]]\nname = "desk"\naudio_out = "Eight B"\n')
        marks = self.shots / "marks.jsonl"
        app = self.start_app(bus=False, env={"ZELMOR_UI_MARKS": str(marks), "XDG_RUNTIME_DIR": str(server.runtime)})
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.assertTrue(self.x.until(lambda: self.mapped(window)), self.x.info(window))
        shots = Path(os.environ.get("ZELMOR_SHOTS", self.shots))
        app.ctl("add_mix", {"name": "Band", "kind": "audio"})

        def sent(op: str) -> list:
            return [e["request"][op] for e in app.ctl("journal", {})["entries"]
                    if next(iter(e["request"])) == op and e["author"] == "gui"]

        def dest() -> dict | None:
            return next((d for d in app.ctl("get_state")["destinations"]
                         if (d["target"].get("audio_out") or "") == "Eight A"), None)

        def press(mark: str, done) -> bool:
            if rect := self.mark(marks, mark):
                self.click(window, rect)
            return bool(self.x.until(done, 5))

        # A device output added from the add sheet is selected, its inspector open.
        self.open_add_sheet(window, marks)
        self.click_mark(window, marks, "add-side:Output")
        self.click_mark(window, marks, "add-kind:10")
        self.click_mark(window, marks, "add-row:Eight A")
        self.assertTrue(self.x.until(lambda: self.click_mark(window, marks, "add-go") or dest(), 20),
                        self.last_frame(marks)["texts"])
        name = dest()["name"]
        self.assertTrue(self.x.until(lambda: self.mark(marks, "Change"), 20), self.last_frame(marks)["texts"])
        # The picker marks the device another output takes and the one it plays on.
        self.assertTrue(self.x.until(lambda: press("Change", lambda: self.shown(marks, "used by desk")), 30),
                        self.last_frame(marks)["texts"])
        self.assertTrue(self.shown(marks, "plays now"), self.last_frame(marks)["texts"])
        self.x.screenshot(window, shots / "device-picker.png")
        self.assertTrue(self.x.until(lambda: press("device:Eight A", lambda: self.mark(marks, "Change")), 30))
        self.assertEqual(sent("update_destination"), [])
        # "Band" is played beside Main, each at 0 dB; the level's ends are +12 and −60.
        self.assertTrue(self.x.until(lambda: press("out-mixes:Band", lambda: sent("set_output_mixes")), 30))
        # (A level of 0 dB is left out of the request.)
        self.assertEqual([(m["mix"], m.get("gain_db", 0)) for m in sent("set_output_mixes")[0]["mixes"]],
                         [("main", 0), ("Band", 0)])
        self.assertTrue(self.x.until(lambda: self.mark(marks, "out-mix-level"), 15), self.last_frame(marks)["texts"])
        x0, y0, x1, y1 = self.mark(marks, "out-mix-level")
        for end, level in ((x1 + 40, 12.0), (x0 - 40, -60.0)):
            y = int((y0 + y1) / 2)
            self.x.tool(["xdotool", "mousemove", "--window", window, str(int(x0 + 20)), str(y), "mousedown", "1",
                         "sleep", "0.2", "mousemove", "--window", window, str(int(end)), str(y), "sleep", "0.3",
                         "mouseup", "1"])
            self.assertTrue(self.x.until(lambda: any(m["mixes"][0].get("gain_db", 0) == level
                                                     for m in sent("set_output_mixes")), 15), sent("set_output_mixes"))
        self.x.screenshot(window, shots / "device-output.png")
        # The last mix it plays stays on.
        app.ctl("set_output_mixes", {"output": name, "mixes": [{"mix": "Band", "gain_db": 0.0}]})
        self.assertTrue(self.x.until(lambda: not self.mark(marks, "out-mix-level"), 15))
        count = len(sent("set_output_mixes"))
        self.click(window, self.mark(marks, "out-mixes:Band"))
        time.sleep(1)
        self.assertEqual(len(sent("set_output_mixes")), count)
        # An offset past 1000 ms is sent as 1000; letters put the field back. (The body scrolls to it.)
        x0, y0, x1, y1 = self.mark(marks, "Change")

        def scrolled() -> bool:
            self.x.tool(["xdotool", "mousemove", "--window", window, str(int(x0 + 40)), str(int(y0)),
                         "click", "--repeat", "6", "--delay", "60", "5"])
            return bool(self.x.until(lambda: self.mark(marks, "out-offset"), 3))
        self.assertTrue(self.x.until(scrolled, 30), self.last_frame(marks)["texts"])
        for text in ("1500", "abc"):
            self.click(window, self.mark(marks, "out-offset"))
            self.x.tool(["xdotool", "windowactivate", "--sync", window, "key", "--delay", "90", "ctrl+a", "BackSpace"])
            self.x.tool(["xdotool", "type", "--delay", "90", text])
            self.x.tool(["xdotool", "key", "--delay", "90", "Return"])
            self.assertTrue(self.x.until(lambda: [u.get("offset_ms") for u in sent("update_destination")] == [1000.0],
                                         15), sent("update_destination"))
        self.x.screenshot(window, shots / "device-offset.png")

    def test_the_add_sheet_meters_a_device_it_would_add_and_adds_it_to_main(self):
        server = e2e.PrivatePipeWire("zelmor-test-sink", "Test Sink")
        self.addCleanup(server.close)
        if why := server.start():
            self.skipTest(why)
        # A source that carries a tone: a loopback whose sink side pw-cat plays into.
        loop = subprocess.Popen(
            ["pw-loopback", "--capture-props=media.class=Audio/Sink node.name=tone-in",
             "--playback-props=media.class=Audio/Source node.name=tone-out node.description=Tone-Mic"],
            env=server.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (loop.terminate(), loop.wait()))
        tone = self.shots / "tone.wav"
        write_tone(tone, 440, 0.5, 60)
        time.sleep(1)
        player = subprocess.Popen(["pw-cat", "--playback", "--target", "tone-in", str(tone)], env=server.env,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (player.terminate(), player.wait()))
        marks = self.shots / "marks.jsonl"
        app = self.start_app(env={"ZELMOR_UI_MARKS": str(marks), "XDG_RUNTIME_DIR": str(server.runtime)},
                             args=("--fake-midi",))
        (window,) = self.x.windows_of("ovanti-zelmor")
        shots = Path(os.environ.get("ZELMOR_SHOTS", self.shots))

        def open_devices() -> None:
            self.open_add_sheet(window, marks)
            self.click_mark(window, marks, "add-kind:0")

        def meter() -> bool:
            return any(r["name"] == "meter:Tone-Mic" for r in self.last_frame(marks).get("rects", []))

        def heard() -> bool:
            levels = app.ctl("probe_levels")
            return levels.get("kind") == "device" and any(
                p["source"] == "Tone-Mic" and p["state"] == "open" and p["peak"] > 0.05 for p in levels["probes"])

        open_devices()
        self.click_mark(window, marks, "add-row:Tone-Mic")
        self.assertTrue(self.x.until(meter, 20), self.last_frame(marks)["texts"])
        self.assertTrue(self.x.until(heard, 20), app.ctl("probe_levels"))
        png = app.ctl("screenshot")
        (shots / "device-meter.png").write_bytes(base64.b64decode(png["png_base64"]))
        Path(png["png_path"]).unlink()

        # Escape closes the sheet and its probe.
        self.keys(window, "Escape")
        self.assertTrue(self.x.until(lambda: app.ctl("probe_levels").get("kind") is None, 15), app.ctl("probe_levels"))

        # Added, it is an input of main named as the sheet proposed.
        open_devices()
        self.click_mark(window, marks, "add-row:Tone-Mic")
        self.assertTrue(self.x.until(meter, 20))
        self.click_mark(window, marks, "add-go")

        def added() -> dict | None:
            return next((c for i in app.ctl("get_state")["inputs"] for c in i["channels"] if c["name"] == "tone-mic"),
                        None)
        self.assertTrue(self.x.until(added, 20), app.ctl("get_state")["inputs"])
        mixes = {m["name"]: m for m in app.ctl("get_state")["mixes"]}
        self.assertIn("local\u00b7tone-mic", json.dumps(mixes["main"], ensure_ascii=False), mixes["main"])

    def test_an_empty_hub_offers_its_first_inputs_and_outputs_and_the_sheet_renames_and_deletes_a_take(self):
        server = e2e.PrivatePipeWire("zelmor-test-sink", "Test Sink")
        self.addCleanup(server.close)
        if why := server.start():
            self.skipTest(why)
        # More sinks than the card has rows for; one named in symbols alone.
        for i, description in enumerate(["***", *[f"Sink {n}" for n in range(2, 13)]]):
            server.tool(["pw-cli", "create-node", "adapter",
                         f"{{ factory.name=support.null-audio-sink node.name=extra-{i} "
                         f'node.description="{description}" media.class=Audio/Sink object.linger=true '
                         "audio.position=[FL FR] }"])
        marks = self.shots / "marks.jsonl"
        app = self.start_app(env={"ZELMOR_UI_MARKS": str(marks), "XDG_RUNTIME_DIR": str(server.runtime)})
        (window,) = self.x.windows_of("ovanti-zelmor")
        shots = Path(os.environ.get("ZELMOR_SHOTS", self.shots))

        def shot(name: str) -> None:
            png = app.ctl("screenshot")
            (shots / f"{name}.png").write_bytes(base64.b64decode(png["png_base64"]))
            Path(png["png_path"]).unlink()

        # The tiles, and the card with as many devices as fit, then "{} more…".
        self.assertTrue(self.x.until(lambda: self.mark(marks, "add-first-run:6") and self.mark(marks, "use:***"), 30),
                        self.last_frame(marks)["texts"])
        self.assertTrue(self.shown(marks, "Where should sound go?"))
        self.assertTrue(self.shows(marks, r"\d+ more\u2026"), self.last_frame(marks)["texts"])
        shot("first-run")
        # "Use" on a name of symbols: Main plays there as "default-output".
        self.click(window, self.mark(marks, "use:***"))

        def dest(name: str) -> dict | None:
            return next((d for d in app.ctl("get_state")["destinations"] if d["name"] == name), None)
        self.assertTrue(self.x.until(lambda: dest("default-output"), 20), app.ctl("get_state")["destinations"])
        self.assertEqual(dest("default-output")["target"]["audio_out"], "***")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "use:***") is None, 15))
        # "More kinds" opens the sheet on another machine's audio.
        self.assertTrue(self.x.until(lambda: self.mark(marks, "add-first-run-more"), 15))
        self.assertTrue(self.x.until(lambda: self.click(window, self.mark(marks, "add-first-run-more"))
                                     or self.mark(marks, "add-from"), 30))
        self.keys(window, "Escape")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "add-go") is None, 15))

        # A take renamed from its row, then deleted only after the question.
        app.ctl("record_start")
        time.sleep(1.2)
        app.ctl("record_stop")
        self.assertTrue(self.x.until(lambda: app.ctl("list_takes")["takes"], 15))
        take = app.ctl("list_takes")["takes"][-1]["name"]
        self.open_add_sheet(window, marks)
        self.click_mark(window, marks, "add-kind:9")
        self.click_mark(window, marks, f"add-row:{take}")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "add-take-rename"), 15))

        def custom() -> str | None:
            return next((t.get("custom_name") for t in app.ctl("list_takes")["takes"] if t["name"] == take), None)

        def renamed() -> bool:
            self.click_mark(window, marks, "add-take-rename")
            # Slow enough that a loaded window sees each key in a frame of its own.
            self.x.tool(["xdotool", "windowactivate", "--sync", window, "key", "--delay", "200", "ctrl+a", "BackSpace",
                         "j", "a", "m", "space", "o", "n", "e"])
            self.click_mark(window, marks, f"add-opt:take-rename:{take}")
            return self.x.until(lambda: custom() == "jam one", 3)
        self.assertTrue(self.x.until(renamed, 30), app.ctl("list_takes"))
        self.assertTrue(self.x.until(lambda: self.mark(marks, f"add-opt:take-delete:{take}"), 15))
        self.click(window, self.mark(marks, f"add-opt:take-delete:{take}"))
        self.assertTrue(self.x.until(lambda: self.mark(marks, "delete-take:yes"), 15), self.last_frame(marks)["texts"])
        self.assertTrue(self.shown(marks, "Delete jam one?"), self.last_frame(marks)["texts"])
        shot("delete-take")
        # Enter under the question starts no replay.
        self.keys(window, "Return")
        time.sleep(1)
        self.assertFalse([c for i in app.ctl("get_state")["inputs"] for c in i["channels"]
                          if c["source"].startswith("take ")])
        self.click(window, self.mark(marks, "delete-take:yes"))
        self.assertTrue(self.x.until(lambda: not any(t["name"] == take for t in app.ctl("list_takes")["takes"]), 15))
        trash = list(self.home.root.rglob(".trash"))
        self.assertEqual(len(trash), 1, trash)
        self.assertTrue(list(trash[0].iterdir()), trash)

        # The take being recorded is not among the rows: nothing offers to delete it.
        app.ctl("record_start")
        self.addCleanup(lambda: app.ctl("record_stop"))
        self.assertTrue(self.x.until(lambda: app.ctl("get_state")["recording"].get("take"), 15))
        recording = app.ctl("get_state")["recording"]["take"]
        self.assertTrue(self.x.until(lambda: self.mark(marks, "add-kind:9"), 15))
        time.sleep(1)
        self.assertIsNone(self.mark(marks, f"add-row:{recording}"))
        self.assertIsNone(self.mark(marks, f"add-opt:take-delete:{recording}"))


    def test_the_video_tab_shows_the_stage_live_and_its_window_covers_the_display(self):
        if e2e.XServer.missing("xmessage"):
            self.skipTest("needs xmessage")
        app, window, marks = self.screen_app("stage")
        self.assertEqual([o["name"] for o in app.ctl("get_state")["video"]], ["stage"])

        # The Video tab paints the stage's live picture: the screen, this window on it.
        self.assertTrue(self.x.until(lambda: self.keys(window, "ctrl+5") or self.mark(marks, "video-window"), 30))
        def picture() -> list | None:
            r = self.marks_of(marks)["rects"]
            body, shown = r.get("body:Video"), r.get("video-picture")
            return shown if body and shown and shown != body else None
        self.assertTrue(self.x.until(picture, 30), self.marks_of(marks)["texts"])
        x0, y0, x1, y1 = picture()
        self.assertAlmostEqual((x1 - x0) / (y1 - y0), 1280 / 720, delta=0.02)
        first = self.x.screenshot(window, self.shots / "video-tab.png")
        crop = ["-crop", f"{int(x1 - x0) - 20}x{int(y1 - y0) - 20}+{int(x0) + 10}+{int(y0) + 10}"]
        subprocess.run(["convert", str(first), *crop, str(self.shots / "picture.png")], check=True)
        self.assertFalse(self.flat(self.shots / "picture.png"))
        # Another window comes on the screen: the picture follows.
        self.x.start(["xmessage", "-geometry", "+900+560", "la la la la la la la la"])
        def changed() -> bool:
            later = self.x.screenshot(window, self.shots / "video-tab-later.png")
            subprocess.run(["convert", str(later), *crop, str(self.shots / "later.png")], check=True)
            diff = subprocess.run(["compare", "-metric", "AE", str(self.shots / "picture.png"),
                                   str(self.shots / "later.png"), "null:"], capture_output=True, text=True)
            return float(diff.stderr.split()[0]) > 0
        self.assertTrue(self.x.until(changed, 30))

        # The window list switches the stage's window on: a second window of
        # the class covers the display, and the hub lays its words on the row.
        self.click_mark(window, marks, "video-window")
        self.click_mark(window, marks, "video-window-row:screen")
        self.assertTrue(self.x.until(lambda: len(self.x.windows_of("ovanti-zelmor")) == 2, 30), app.stderr)
        (projector,) = set(self.x.windows_of("ovanti-zelmor")) - {window}
        self.assertTrue(self.x.until(lambda: (self.x.info(projector).get("Width"),
                                              self.x.info(projector).get("Height")) == ("1280", "720"), 15),
                        self.x.info(projector))
        rows = lambda: {o["output"]: o for o in app.ctl("list_shaders").get("outputs", [])}
        self.assertTrue(self.x.until(lambda: rows().get("stage", {}).get("window") == "showing", 30), rows())
        time.sleep(1)  # a refresh or two at the display's size
        self.x.screenshot(projector, self.shots / "projector.png")
        self.assertFalse(self.flat(self.shots / "projector.png"))

        # A display that is not connected is said so and opens nothing.
        app.ctl("set_video_output", {"output": "stage", "window": True, "display": "+2"})
        self.assertTrue(self.x.until(lambda: len(self.x.windows_of("ovanti-zelmor")) == 1, 30))
        self.click_mark(window, marks, "video-window")
        self.assertTrue(self.x.until(lambda: any(t.startswith("+2 isn't connected:")
                                                  for t in self.marks_of(marks)["texts"]), 15),
                        self.marks_of(marks)["texts"])
        self.x.screenshot(window, self.shots / "away.png")
        self.keys(window, "Escape")

        # Full screen on the Video tab is the picture alone; Escape leaves it.
        self.keys(window, "F11")
        self.assertTrue(self.x.until(lambda: self.x.info(window).get("Width") == "1280"
                                     and not self.mark(marks, "gear"), 15), self.x.info(window))
        self.x.screenshot(window, self.shots / "projector-view.png")
        self.keys(window, "Escape")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "gear") is not None
                                     and self.x.info(window).get("Width") != "1280", 15), self.x.info(window))
        if os.environ.get("ZELMOR_E2E_KEEP_SHOTS"):
            subprocess.run(["cp", "-r", str(self.shots), os.environ["ZELMOR_E2E_KEEP_SHOTS"] + "-video"], check=False)


    def test_video_inputs_mixes_and_outputs_are_inspected_and_edited_with_live_pictures(self):
        if e2e.XServer.missing("ffmpeg"):
            self.skipTest("ffmpeg makes the clip")
        self.x = e2e.XServer("1600x900x24")  # room for the panel's widest
        self.addCleanup(self.x.close)
        clip = self.home.work / "loop.mp4"
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi",
                        "-i", "testsrc=size=320x180:rate=25:duration=4", "-c:v", "libx264", str(clip)], check=True)
        (self.home.config_dir / "inputs").mkdir(parents=True, exist_ok=True)
        (self.home.config_dir / "inputs" / "default.toml").write_text(
            'format = 1\n[[input]]\nname = "local"\n[[input.channel]]\nname = "loop"\nkind = "video"\n'
            f'source = "clip:{clip}"\nbpm = 120.0\nbars = 2\n')
        app, window, marks = self.screen_app("wall")
        # Room for the whole output inspector.
        self.x.tool(["xdotool", "windowsize", "--sync", window, "1500", "880"])

        def journal() -> list:
            return [(next(iter(e["request"])), e["request"][next(iter(e["request"]))])
                    for e in app.ctl("journal", {})["entries"] if e["author"] == "gui"]

        def sent(op: str, **params) -> list:
            return [p for o, p in journal() if o == op and all(p.get(k) == v for k, v in params.items())]

        def texts() -> list:
            return [t["text"] for t in self.last_frame(marks)["texts"]]

        def typed(field: str, text: str) -> None:
            # Held clicks until the field has the keyboard: keys typed before it are lost.
            def editing() -> bool:
                self.click(window, self.mark(marks, field))
                return self.x.until(lambda: self.mark(marks, f"{field}:editing"), 3)
            self.assertTrue(self.x.until(lambda: self.mark(marks, field) and editing(), 30), texts())
            self.keys(window, "ctrl+a", "BackSpace")
            self.x.tool(["xdotool", "type", "--delay", "120", "--", text])
            self.keys(window, "Return")

        # The video mix's inspector shows its picture, which reads the screen input.
        def opened() -> bool:
            # A click lost on a loaded machine is made again; a slow one is waited for.
            self.click_mark(window, marks, "video-mix-card:wall")
            return self.x.until(lambda: self.mark(marks, "picture"), 8)
        self.assertTrue(self.x.until(lambda: self.mark(marks, "picture") or opened(), 30),
                        (texts(), app.ctl("video_status")))
        self.x.screenshot(window, self.shots / "mix-first.png")
        # The screen input: its live picture, "Live" and its format badge.
        self.click_mark(window, marks, "input:local\u00b7desk")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "picture") and self.mark(marks, "format-badge")
                                     and "Live" in texts(), 30), (texts(), app.ctl("video_status")))
        x0, y0, x1, y1 = self.mark(marks, "picture")
        shot = self.x.screenshot(window, self.shots / "video-input.png")
        subprocess.run(["convert", str(shot), "-crop", f"{int(x1 - x0) - 90}x{int(y1 - y0) - 60}+{int(x0) + 80}"
                        f"+{int(y0) + 40}", str(self.shots / "input-picture.png")], check=True)
        self.assertFalse(self.flat(self.shots / "input-picture.png"))
        self.assertTrue(any(t.startswith("1600\u00d7900 \u00b7 ") for t in texts()), texts())
        # The source picker lists the sources, the one shown now said so.
        self.click_mark(window, marks, "source")
        self.assertTrue(self.x.until(lambda: "shown now" in texts(), 15), texts())

        # The clip: refused BPMs journal nothing; 128 keeps its bars; a start of 0 takes the start off.
        self.click_mark(window, marks, "input:local\u00b7loop")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "clip-bpm"), 15), texts())
        too_fast = ("1000", "a clip's bpm is 20..=999, not 1000")
        for text, words in [too_fast, ("abc", "a BPM is a number"), too_fast, ("nan", "a BPM is a number")]:
            self.assertTrue(self.x.until(lambda: typed("clip-bpm", text) or self.x.until(
                lambda: words in texts(), 3), 30), texts())
        self.assertEqual(sent("update_input"), [])
        kept = {"bpm": 128.0, "bars": 2}
        self.assertTrue(self.x.until(lambda: typed("clip-bpm", "128") or self.x.until(
            lambda: [p for p in sent("update_input", input="local\u00b7loop") if p["clip"] == kept], 3), 30), journal())
        app.ctl("update_input", {"input": "loop", "clip": {"bpm": 128.0, "bars": 2, "start_beat": 4.0}})
        sent_before = len(sent("update_input"))
        self.assertTrue(self.x.until(lambda: typed("clip-start", "0") or self.x.until(
            lambda: len(sent("update_input")) > sent_before, 3), 30), journal())
        self.assertEqual(sent("update_input")[-1]["clip"], kept)
        self.x.screenshot(window, self.shots / "clip.png")

        # "+ Video mix" makes Video 1, then Video 2; a slot's "↓" sends the whole list.
        for name in ("Video 1", "Video 2"):
            self.click_mark(window, marks, "add-video-mix")
            self.assertTrue(self.x.until(lambda: name in [m["name"] for m in app.ctl("get_state")["video_mixes"]],
                                         15), journal())
        app.ctl("set_mix_inputs", {"mix": "Video 1", "inputs": ["local\u00b7desk", "local\u00b7loop"]})
        self.click_mark(window, marks, "video-mix-card:Video 1")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "slot-down:0"), 15), texts())
        self.click_mark(window, marks, "slot-down:0")
        self.assertTrue(self.x.until(lambda: sent("set_mix_inputs"), 15), journal())
        self.assertEqual([i["name"] for i in sent("set_mix_inputs")[-1]["inputs"]], ["loop", "desk"])
        self.x.screenshot(window, self.shots / "video-mix.png")

        # A video output from the add sheet: NDI off and on again keeps its window; the display pill sends it.
        outputs = lambda: {o["name"]: o for o in app.ctl("get_state")["video"]}  # noqa: E731
        before = set(outputs())
        self.open_add_sheet(window, marks)
        self.click_mark(window, marks, "add-side:Output")
        self.click_mark(window, marks, "add-kind:14")
        self.assertTrue(self.x.until(lambda: self.shown(marks, "New video output"), 15))
        self.click_mark(window, marks, "add-go")
        self.assertTrue(self.x.until(lambda: set(outputs()) - before, 15))
        [output] = set(outputs()) - before
        self.assertTrue(self.x.until(lambda: self.keys(window, "ctrl+1") or self.mark(marks, "video-ndi:Off"), 30))
        self.click_mark(window, marks, "video-ndi:Off")
        self.assertTrue(self.x.until(lambda: outputs()[output].get("ndi") is None, 15), outputs())
        self.click_mark(window, marks, "video-ndi:On")
        self.assertTrue(self.x.until(lambda: outputs()[output].get("ndi") == f"zelmor {output}", 15), outputs())
        self.assertFalse(sent("set_video_output", output=output)[-1].get("window", False))
        self.assertTrue(self.x.until(lambda: self.mark(marks, "out-display:screen"), 15),
                        [m["id"] for m in self.last_frame(marks)["inspector-marks"]])
        self.click_mark(window, marks, "out-display:screen")
        self.assertTrue(self.x.until(lambda: sent("set_video_output", window=True, display="screen"), 15), journal())
        app.ctl("set_video_output", {"output": output, "window": True, "display": "+2"})
        self.assertTrue(self.x.until(lambda: "+2 isn't connected: the window opens when it is back, or pick "
                                     "another." in " ".join(texts()), 15), texts())
        self.assertEqual((outputs()[output]["window"], outputs()[output]["display"]), (True, "+2"))
        self.x.screenshot(window, self.shots / "video-output.png")
        if os.environ.get("ZELMOR_E2E_KEEP_SHOTS"):
            subprocess.run(["cp", "-r", str(self.shots), os.environ["ZELMOR_E2E_KEEP_SHOTS"] + "-inspect"], check=False)


if __name__ == "__main__":
    e2e.main()
