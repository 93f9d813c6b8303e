"""The window's outputs: the output inspector editing an output, the routing
sheet adding one, and the inspector picking a device, the mixes it plays
and an offset."""

import base64
import os
import time
import unittest
from pathlib import Path

import zelmor_e2e as e2e
from window_case import MISSING, PEER, WindowCase


@unittest.skipIf(MISSING or not PEER, f"needs {', '.join(MISSING) or 'ZELMOR_X_PEER'}")
class OutputsTest(WindowCase):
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

        def typed(mark: str, text: str, done=None) -> None:
            """Types `text` into the field and Return; with `done`, again while
            it does not hold: on a loaded machine the click that gives the
            field its focus can land on a frame still settling."""
            def once() -> bool:
                self.assertTrue(self.x.until(lambda: self.mark(marks, mark), 15), mark)
                drawn = self.drawn(marks)
                self.click(window, self.mark(marks, mark))
                self.frames_since(marks, drawn)
                self.retype(window, marks, text, 90)
                self.x.tool(["xdotool", "key", "--delay", "90", "Return"])
                return done is None or self.x.until(done, 6)
            self.assertTrue(self.x.until(once, 40), (mark, text, self.last_frame(marks)["texts"]))

        # An OSC output added from the add sheet is selected, its inspector open.
        self.open_add_sheet(window, marks)
        self.click_mark(window, marks, "add-side:Output")
        self.click_mark(window, marks, "add-kind:11")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "add-address"), 15))
        self.click_mark(window, marks, "add-address")
        self.keys(window, "9", "0", "0", "1")
        self.assertTrue(self.click_until(window, marks, "add-go", lambda: dest("app-9001"), 30))
        self.assertTrue(self.x.until(lambda: self.mark(marks, "out-port"), 20), self.last_frame(marks)["texts"])
        # A port the hub would refuse is said under the fields and sent nowhere.
        typed("out-port", "abc", lambda: self.shown(marks, 'port "abc" is not a port'))
        self.assertEqual(sent("update_destination"), [])
        # "+9002" moves it, keeping its host.
        app.ctl("update_destination", {"name": "app-9001", "target": {"host": "127.0.0.1", "port": 9001},
                                       "modes": ["replay", "mesh"]})
        typed("out-port", f"+{dump.port}", lambda: any(p.get("target", {}).get("port") == dump.port
                                                       for p in sent("update_destination")))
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
        typed("routing-field:name", "app-9001", lambda: self.shown(marks, "app-9001 exists already"))
        typed("routing-field:name", "vis")
        typed("routing-field:port", "9003")
        self.assertTrue(self.x.until(lambda: not self.shown(marks, "vis exists already"), 15))
        self.x.screenshot(window, shots / "routing-form.png")
        self.assertTrue(self.click_until(window, marks, "routing-add", lambda: dest("vis"), 30),
                        self.last_frame(marks)["texts"])
        vis = dest("vis")
        self.assertEqual(vis["filter"], ["/zelmor/", "/ext/", "/djay/", "-/zelmor/hub/", "-/zelmor/*/midi/*/raw"], vis)
        self.assertEqual(sent("add_destination")[-1]["preset"], "visuals", journal())
        # The sheet shows what it added; a rule the hub would refuse is said and cannot be applied.
        self.assertTrue(self.x.until(lambda: self.shown(marks, "5 rules"), 15), self.last_frame(marks)["texts"])
        def rules(lines: list[str], done) -> bool:
            # The sheet lays out again after an add or an Apply, so a click
            # read off an earlier frame can miss the field: then every key is
            # lost, and the field is cleared and typed again.
            drawn = self.drawn(marks)
            self.click(window, self.mark(marks, "routing-field:filter"))
            self.frames_since(marks, drawn)
            self.key_alone(window, marks, "ctrl+a", "BackSpace")
            # What follows would add to what stayed.
            if not self.x.until(lambda: self.shown(marks, "takes nothing"), 3):
                return False
            for n, line in enumerate(lines):
                if n:
                    self.key_alone(window, marks, "Return")
                self.type_alone(window, marks, line, 90)
            return self.x.until(done, 10)

        added = vis["filter"] + ["zelmor"]
        refused = 'line 6: filter rule "zelmor": a rule is an address pattern starting with /'
        self.assertTrue(any(rules(added, lambda: self.shown(marks, refused)) for _ in range(3)),
                        self.last_frame(marks)["texts"])
        self.click(window, self.mark(marks, "routing-apply"))
        self.x.screenshot(window, shots / "routing-warning.png")
        self.assertEqual(len(sent("update_destination")), 2, journal())
        two = ["/zelmor/", "", "-/zelmor/hub/"]
        self.assertTrue(any(rules(two, lambda: self.shown(marks, "2 rules")) for _ in range(3)),
                        self.last_frame(marks)["texts"])
        self.click(window, self.mark(marks, "routing-apply"))
        self.assertTrue(self.x.until(lambda: (dest("vis") or {}).get("filter") == ["/zelmor/", "-/zelmor/hub/"], 15),
                        journal())
        self.x.screenshot(window, shots / "routing-applied.png")
        self.click_mark(window, marks, "routing-done")
        self.assertTrue(self.x.until(lambda: not self.mark(marks, "routing-done"), 15))

        # Main: its limiter off sends only "on"; on again, "−1" sends its ceiling.
        def press(mark: str, done) -> bool:
            """A held click on `mark`, again until `done` within a few seconds."""
            if not (rect := self.steady(marks, mark)):
                return bool(done())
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
            if not (rect := self.steady(marks, mark)):
                return bool(done())
            self.click(window, rect)
            return bool(self.x.until(done, 5))

        # A device output added from the add sheet is selected, its inspector open.
        self.open_add_sheet(window, marks)
        self.click_mark(window, marks, "add-side:Output")
        self.click_mark(window, marks, "add-kind:10")
        self.click_mark(window, marks, "add-row:Eight A")

        def added() -> bool:
            # A click on the row that landed on a frame still settling picked
            # nothing, and Add says so: the row is picked again first.
            if self.shown(marks, "pick an output") and self.mark(marks, "add-row:Eight A"):
                self.click(window, self.mark(marks, "add-row:Eight A"))
            return self.click_until(window, marks, "add-go", lambda: dest(), 5)
        self.assertTrue(self.x.until(added, 40), self.last_frame(marks)["texts"])
        name = dest()["name"]
        self.assertTrue(self.x.until(lambda: self.mark(marks, "Change"), 20), self.last_frame(marks)["texts"])
        # The picker marks the device another output takes and the one it plays on.
        self.assertTrue(self.x.until(lambda: press("Change", lambda: self.shown(marks, "used by desk")), 30),
                        self.last_frame(marks)["texts"])
        self.assertTrue(self.shown(marks, "plays now"), self.last_frame(marks)["texts"])
        self.x.screenshot(window, shots / "device-picker.png")
        # Picked, the picker closes (its button, marked "Change" all along, says so again).
        self.assertTrue(self.x.until(lambda: press("device:Eight A", lambda: "used by desk" not in self.texts(marks)),
                                     30))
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
        first = self.mark(marks, "Change")

        def scrolled() -> bool:
            # Over the picker's button where it now stands (the rows above it
            # may have changed since), or where it first stood once scrolled off.
            x0, y0, x1, y1 = self.steady(marks, "Change") or first
            self.x.tool(["xdotool", "mousemove", "--window", window, str(int(x0 + 40)), str(int(y0)),
                         "click", "--repeat", "6", "--delay", "60", "5"])
            # A loaded window reads the wheel's clicks over several frames, and
            # the field stands a little higher after the last: clicked where an
            # earlier frame drew it, the click misses, and the keys typed next
            # go to the page (BackSpace deletes the selected output). A move
            # after the clicks is read in a frame after theirs.
            drawn = self.drawn(marks)
            self.x.tool(["xdotool", "mousemove", "--window", window, str(int(x0 + 41)), str(int(y0))])
            self.frames_since(marks, drawn)
            return bool(self.mark(marks, "out-offset"))
        self.assertTrue(self.x.until(scrolled, 30), (self.last_frame(marks)["texts"], [
            (m["id"], [int(v) for v in m["rect"]]) for m in self.last_frame(marks)["inspector-marks"]]))
        for text in ("1500", "abc"):
            drawn = self.drawn(marks)
            self.click(window, self.steady(marks, "out-offset") or self.mark(marks, "out-offset"))
            self.frames_since(marks, drawn)
            self.retype(window, marks, text, 90)
            self.x.tool(["xdotool", "key", "--delay", "90", "Return"])
            self.assertTrue(self.x.until(lambda: [u.get("offset_ms") for u in sent("update_destination")] == [1000.0],
                                         15), sent("update_destination"))
        self.x.screenshot(window, shots / "device-offset.png")

    def test_a_focused_destination_keeps_its_seen_and_matched_counts_up_to_date(self):
        marks = self.shots / "marks.jsonl"
        app = self.start_app(bus=False, env={"ZELMOR_UI_MARKS": str(marks)})
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.assertTrue(self.x.until(lambda: self.mapped(window)), self.x.info(window))
        listener = e2e.OscPeer()
        self.addCleanup(listener.sock.close)
        app.ctl("add_destination", {"name": "lights", "target": {"host": "127.0.0.1", "port": listener.port},
                                    "filter": ["/lights/"]})
        self.assertTrue(self.x.until(lambda: self.mark(marks, "output:lights"), 20), self.texts(marks))
        self.press_until(window, marks, "output:lights", "more")
        self.press_until(window, marks, "more", "seen")
        # The hub's own messages are seen, none of them for the lights.
        self.assertTrue(self.x.until(lambda: any(t == "nothing seen yet" or t.startswith("sends none of")
                                                 for t in self.texts(marks)), 15), self.texts(marks))

        # Messages come in while it stays focused: its counts follow them,
        # with nothing clicked or typed.
        sender = e2e.OscPeer()
        self.addCleanup(sender.sock.close)

        def counted() -> bool:
            for _ in range(3):
                sender.send(self.osc, "/lights/level", 0.5)
                sender.send(self.osc, "/other/level", 1.0)
            return self.x.until(lambda: any(t.startswith("sends ") and "/lights/level" in t
                                            for t in self.texts(marks)), 1)
        self.assertTrue(self.x.until(counted, 20), self.texts(marks))
        self.x.screenshot(window, self.shots / "seen.png")

    def test_a_video_outputs_inspector_says_where_its_picture_goes(self):
        marks = self.shots / "marks.jsonl"
        app = self.start_app(bus=False, env={"ZELMOR_UI_MARKS": str(marks)})
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.assertTrue(self.x.until(lambda: self.mapped(window)), self.x.info(window))
        shots = Path(os.environ.get("ZELMOR_SHOTS", self.shots))
        app.ctl("add_mix", {"name": "stage", "kind": "video"})
        app.ctl("add_video_output", {"name": "Projector", "mix": "stage"})
        self.assertTrue(self.x.until(lambda: self.mark(marks, "output:Projector"), 20), self.texts(marks))
        self.press_until(window, marks, "output:Projector", "status")

        def card() -> list[str]:
            """The texts drawn inside the status card."""
            x0, y0, x1, y1 = self.mark(marks, "status") or (0, 0, 0, 0)
            return [t["text"] for t in self.last_frame(marks)["texts"]
                    if x0 <= (t["rect"][0] + t["rect"][2]) / 2 <= x1 and y0 <= (t["rect"][1] + t["rect"][3]) / 2 <= y1]

        # Shown nowhere yet, it waits for its picture; its fold says where it plays.
        self.assertTrue(self.x.until(lambda: card() == ["Waiting", "stage · nowhere yet"], 15), card())
        self.assertTrue(self.shown(marks, "· where it goes"), self.texts(marks))

        def unfolded() -> bool:
            """Opens the fold when it is closed, and scrolls the body down to it."""
            if self.shown(marks, "Plays on"):
                return True
            if self.shown(marks, "\u00b7 where it goes") and (more := self.steady(marks, "more")):
                self.click(window, more)
            if at := self.mark(marks, "more") or self.mark(marks, "status"):
                self.x.tool(["xdotool", "mousemove", "--window", window, str(int((at[0] + at[2]) / 2)),
                             str(int(at[1])), "click", "--repeat", "6", "--delay", "60", "5"])
            return self.x.until(lambda: self.shown(marks, "Plays on"), 3)
        self.assertTrue(self.x.until(unfolded, 30), self.texts(marks))
        self.assertIn("stage \u00b7 nowhere yet", self.texts(marks))
        self.x.screenshot(window, shots / "video-output-waiting.png")
        # On the display, it shows. (Its window covers the display: the
        # window's own still is looked at from here on.)
        app.ctl("set_video_output", {"output": "Projector", "window": True, "display": "screen"})
        self.assertTrue(self.x.until(lambda: card() == ["Showing", "stage · screen"], 15), card())
        self.assertTrue(self.shown(marks, "Plays on"), self.texts(marks))
        shot = app.ctl("screenshot")
        (shots / "video-output-showing.png").write_bytes(base64.b64decode(shot["png_base64"]))
        Path(shot["png_path"]).unlink()

    def test_a_focused_output_renamed_elsewhere_lets_go_and_one_renamed_here_stays_inspected(self):
        marks = self.shots / "marks.jsonl"
        app = self.start_app(bus=False, env={"ZELMOR_UI_MARKS": str(marks)})
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.assertTrue(self.x.until(lambda: self.mapped(window)), self.x.info(window))
        panel = lambda: self.marks_of(marks)["rects"].get("panel")
        # A focused "audio out" that goes moves to the output that now plays Main on a device.
        self.press_until(window, marks, "output:audio out", "close")
        app.ctl("add_destination", {"name": "speakers", "target": {"host": "", "audio_out": ""}})
        self.assertTrue(self.x.until(lambda: not self.mark(marks, "output:audio out") and panel()
                                     and self.shown(marks, "speakers") and self.mark(marks, "name"), 15),
                        self.texts(marks))
        self.hold(window, "Escape")
        self.assertTrue(self.x.until(lambda: not panel(), 15), self.texts(marks))
        app.ctl("add_destination", {"name": "lights", "target": {"host": "127.0.0.1", "port": 7700}})
        self.press_until(window, marks, "output:lights", "name")
        self.assertTrue(self.x.until(lambda: self.shown(marks, "lights") and panel(), 15),
                        self.texts(marks))

        # Renamed by another client: the output the window had went away, and the panel with it.
        app.ctl("rename_destination", {"name": "lights", "to": "stage"})
        self.assertTrue(self.x.until(lambda: self.mark(marks, "output:stage") and not panel(), 15),
                        self.texts(marks))
        self.assertNotIn("Gone", self.texts(marks))
        self.x.screenshot(window, self.shots / "renamed-elsewhere.png")

        # Renamed in its own inspector and then from its row: the panel stays on it under each new name.
        def renamed_here() -> list:
            return [e["request"]["rename_destination"] for e in app.ctl("journal", {})["entries"]
                    if "rename_destination" in e["request"] and e["author"] == "gui"]
        self.press_until(window, marks, "output:stage", "name")
        self.double_click(window, marks, "name", lambda: self.mark(marks, "rename"))
        self.retype(window, marks, "booth")
        self.keys(window, "Return")
        self.assertTrue(self.x.until(lambda: renamed_here() == [{"name": "stage", "to": "booth"}], 15), renamed_here())
        self.assertTrue(self.x.until(lambda: self.mark(marks, "output:booth") and self.shown(marks, "booth"), 15),
                        self.texts(marks))
        self.assertTrue(panel(), self.texts(marks))
        self.right_click(window, self.mark(marks, "output:booth"))
        self.press_until(window, marks, "menu:rename", "rename")
        self.retype(window, marks, "desk")
        self.keys(window, "Return")
        self.assertTrue(self.x.until(lambda: len(renamed_here()) == 2 and self.mark(marks, "output:desk"), 15),
                        renamed_here())
        self.assertTrue(self.x.until(lambda: panel() and self.mark(marks, "name")
                                     and self.shown(marks, "desk"), 15), self.texts(marks))
        self.x.screenshot(window, self.shots / "renamed-here.png")

if __name__ == "__main__":
    e2e.main()
