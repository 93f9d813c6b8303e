"""The window's Control tab: the MIDI inputs listed and leading to the Mix
tab, a MIDI input's roll and inspector, a port played on two channels, a
surface's mapping edited row by row, and a known controller's picture."""

import base64
import struct
import subprocess
import time
import unittest
from pathlib import Path

import zelmor_e2e as e2e
from window_case import MISSING, PEER, XL, WindowCase

ALL = "fader/1..fader/8"
LINE = f"line:{ALL}"


@unittest.skipIf(MISSING or not PEER, f"needs {', '.join(MISSING) or 'ZELMOR_X_PEER'}")
class ControlTest(WindowCase):
    def surface_app(self) -> tuple[e2e.AppHub, str, Path, "Peer"]:
        runtime, peer = self.surface_peer()
        marks = self.shots / "marks.jsonl"
        app = self.start_app(env={"ZELMOR_UI_MARKS": str(marks), "XDG_RUNTIME_DIR": str(runtime)})
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.assertTrue(self.x.until(lambda: self.mapped(window)))
        self.connected(app)
        return app, window, marks, peer

    def scroll_to(self, window: str, marks: Path, id: str) -> None:
        """Turns the wheel over the mapping list until `id` is drawn."""
        def shown() -> bool:
            if self.mark(marks, id):
                return True
            x0, y0, x1, y1 = self.mark(marks, LINE) or self.mark(marks, f"line:knob/1/1..knob/1/8") or [300, 300] * 2
            self.x.tool(["xdotool", "mousemove", "--window", window, str(int(x0 + 20)), str(int(y1)), "click", "5"])
            return self.x.until(lambda: self.mark(marks, id), 0.5)
        self.assertTrue(self.x.until(shown, 20), (id, self.last_frame(marks)["inspector-marks"]))

    def drag(self, window: str, start: list, x: int) -> None:
        sx, sy = int((start[0] + start[2]) / 2), int((start[1] + start[3]) / 2)
        self.x.tool(["xdotool", "mousemove", "--window", window, str(sx), str(sy), "sleep", "0.2", "mousedown", "1",
                     "sleep", "0.2", "mousemove", "--window", window, str((sx + x) // 2), str(sy), "sleep", "0.2",
                     "mousemove", "--window", window, str(x), str(sy), "sleep", "0.3", "mouseup", "1"])

    def sets_by_gui(self, app: e2e.AppHub) -> int:
        return sum(1 for e in app.ctl("journal", {})["entries"]
                   if next(iter(e["request"])) == "set_controller_mapping" and e["author"] == "gui")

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
                if self.rows_of(app) == left:
                    return True
                if not (rect := self.steady(marks, "remove:0")):
                    return False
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

    def test_a_surface_unplugged_stays_in_the_list_and_says_its_models_default_runs_when_it_is_back(self):
        app, window, marks, peer = self.surface_app()
        self.assertTrue(self.x.until(lambda: self.keys(window, "ctrl+3") or self.mark(marks, LINE), 30),
                        self.texts(marks)[:40])
        self.assertTrue(self.x.until(lambda: any(t.startswith("Its model\u2019s default: faders")
                                                 for t in self.texts(marks)), 15), self.texts(marks))
        self.assertTrue(self.mark(marks, "find"))
        peer.close()

        def unplugged() -> bool:
            listed = [c for c in app.ctl("list_controllers")["controllers"] if c["name"] == XL]
            return listed == [{"name": XL, "model": XL, "ports": [], "connected": False, "default": True,
                               "controls": []}]
        self.assertTrue(self.x.until(unplugged, 30), app.ctl("list_controllers"))
        said = "Not plugged in. Its model\u2019s default runs when it is."
        self.assertTrue(self.x.until(lambda: said in " ".join(self.texts(marks)), 15), self.texts(marks))
        self.assertTrue(self.mark(marks, f"controller:{XL}"))
        self.assertFalse(self.mark(marks, "find"))
        self.assertIn("\u2014", self.texts(marks))
        shot = self.x.screenshot(window, self.shots / "unplugged.png")
        self.assertIn("plugged", e2e.words_in(shot))


if __name__ == "__main__":
    e2e.main()
