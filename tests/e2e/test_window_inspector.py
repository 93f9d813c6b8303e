"""The window's side panel: an input inspected and edited, its width kept;
an input's plug-ins picked, reordered, dragged and compared; the picker
over nothing scanned; a routing's plug-in slow to start shown loading; learn
in the plug-in bar; a hub heard over the mesh
and revoked from the panel."""

import os
import re
import time
import unittest
from pathlib import Path

import zelmor_e2e as e2e
from test_mix_edits import tone_clip_input
from window_case import MISSING, PEER, XL, WindowCase


@unittest.skipIf(MISSING or not PEER, f"needs {', '.join(MISSING) or 'ZELMOR_X_PEER'}")
class InspectorTest(WindowCase):
    def test_the_side_panel_inspects_and_edits_an_input_and_keeps_its_width(self):
        self.x = e2e.XServer("1600x900x24")  # room for the panel's widest
        self.addCleanup(self.x.close)
        tone_clip_input(self.home, 440, 0.3)
        marks = self.shots / "marks.jsonl"
        app = self.start_app(bus=False, env={"ZELMOR_UI_MARKS": str(marks)})
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.assertTrue(self.x.until(lambda: self.mapped(window)), self.x.info(window))
        self.mix_tab_drawn(marks)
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
        # Pressed again only when a press sent nothing: the move to 5000 ms puts the input's mix read above
        # the gain a few frames later, and the nudges move down under a press aimed at where they were.
        self.assertTrue(self.click_until(window, marks, "nudge:1", lambda: sent("set_input_offset", ms=5000), 30),
                        journal())
        # "More" stays open for the same input and closes for another. (A second click on the row lets the
        # selection go, and a third selects it again.)
        self.click_mark(window, marks, "input:local·tone")
        self.assertTrue(self.x.until(lambda: not self.mark(marks, "nudge:1"), 15))
        # Apart by more than a double click's time: a double click renames.
        time.sleep(0.5)
        self.click_mark(window, marks, "input:local·tone")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "nudge:1"), 15))
        self.click_mark(window, marks, "input:local·drums")
        self.assertTrue(self.x.until(lambda: self.inspects(marks, "drums") and self.shown(
            marks, "\u00b7 name, source, offset") and not self.mark(marks, "nudge:1"), 15))
        self.click_mark(window, marks, "input:local·tone")
        self.assertTrue(self.x.until(
            lambda: self.inspects(marks, "tone") and self.mark(marks, "more") and not self.mark(marks, "nudge:1"), 15))
        # The selected input removed by someone else closes the panel.
        self.click_mark(window, marks, "input:local·drums")
        self.assertTrue(self.x.until(lambda: self.inspects(marks, "drums"), 15), self.texts(marks))
        app.ctl("remove_input", {"input": "drums"})
        self.assertTrue(self.x.until(lambda: "panel" not in self.marks_of(marks)["rects"], 15), self.texts(marks))

        self.click_mark(window, marks, "input:local·tone")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "more"), 15))
        # With the input shown, the edge dragged far left keeps the cap; a double click takes it out; a drag back to where it began writes nothing.
        kept = self.home.data / "ovanti-zelmor" / "window.toml"
        def drag(*to: int) -> None:
            x0, y0, x1, y1 = self.steady(marks, "slot-edge") or self.mark(marks, "slot-edge")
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
            edge = self.steady(marks, "slot-edge") or self.mark(marks, "slot-edge")
            edge_x = (edge[0] + edge[2]) // 2
            drag(-200, -400, int(40 - edge_x))  # to the window's left side, still inside it
            return self.x.until(widest, 5)
        self.assertTrue(self.x.until(far_left, 40), (cap(), kept.read_text() if kept.exists() else ""))
        self.x.screenshot(window, self.shots / "panel-wide.png")
        self.double_click(window, marks, "slot-edge", lambda: "panel" not in kept.read_text())
        before = kept.read_text()
        panel = lambda: self.marks_of(marks)["rects"]["panel"]
        self.assertTrue(self.x.until(lambda: panel()[2] - panel()[0] == 340, 15), panel())
        # Out and back, each step drawn before the next: the panel follows the edge and lets go at its width.
        x0, y0, x1, y1 = self.steady(marks, "slot-edge") or self.mark(marks, "slot-edge")
        x, y = (x0 + x1) // 2, (y0 + y1) // 2
        drawn = self.drawn(marks)
        self.drag_through(window, marks, [(int(x + dx), int(y)) for dx in (0, -80, -150, -80, 0)])
        widths = [round(r["rect"][2] - r["rect"][0]) for f in self.frames(marks, self.drawn(marks) - drawn)
                  for r in f["rects"] if r["name"] == "panel"]
        self.assertIn(340 + 80, widths, widths)
        self.assertEqual(widths[-1], 340, widths)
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
        x0, y0, x1, y1 = self.steady(marks, f"fx:{names[1]}:grip") or self.mark(marks, f"fx:{names[1]}:grip")
        x, y = int((x0 + x1) / 2), int((y0 + y1) / 2)
        self.drag_through(window, marks, [(x, y + dy) for dy in range(7)])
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

        def printed() -> list[str]:
            """The parameter's value as the window prints it, right of its slider's start."""
            frame = self.last_frame(marks)
            row = next((m["rect"] for m in frame["inspector-marks"] if m["id"] == pid), None)
            return [] if row is None else [t["text"] for t in frame["texts"]
                                           if row[1] <= (t["rect"][1] + t["rect"][3]) / 2 <= row[3] and t["rect"][0] >= row[0]]
        before, was = value(), printed()
        # The first switch only keeps the setting: the lit B says it was taken, before anything changes.
        self.click(window, self.mark(marks, bar_b))
        self.assertTrue(self.x.until(lambda: self.mark(marks, f"{bar_b}:shown"), 15),
                        self.last_frame(marks)["inspector-marks"])
        app.ctl("plugin_set_param", {"slot": slot["name"], "param": param["id"], "value": 0.05 if before > 0.5 else 0.95})
        self.assertTrue(self.x.until(lambda: abs(value() - before) > 0.1, 15))
        # A is pressed on the setting the window shows.
        self.assertTrue(self.x.until(lambda: printed() and printed() != was, 15), (was, printed()))
        self.click(window, self.mark(marks, f"fx:{slot['name']}:bar:A"))
        self.assertTrue(self.x.until(lambda: f"{slot['name']} A" in labels(), 15), labels())
        self.assertAlmostEqual(value(), before, places=3)
        self.assertEqual(labels().count(f"{slot['name']} A"), 1, labels())

    def test_a_routing_plugin_slow_to_start_shows_as_loading_until_it_plays(self):
        late = Path(os.environ.get("ZELMOR_PLUGIN_FIXTURES", "/nonexistent")) / "clap" / "late.clap"
        if not late.exists():
            self.skipTest(f"the test plug-ins are not built ({late})")
        tone_clip_input(self.home, 440, 0.3)
        routing = self.home.music / "ovanti.audio" / "zelmor" / "routing" / "default" / "routing.toml"
        routing.parent.mkdir(parents=True)
        routing.write_text(f'format = 1\n\n[[plugin]]\nname = "late"\nchannel = "local·tone"\npath = "{late}"\n')
        marks = self.shots / "marks.jsonl"
        app = self.start_app(bus=False, env={"ZELMOR_UI_MARKS": str(marks)})
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.assertTrue(self.x.until(lambda: self.mapped(window)), self.x.info(window))
        # The plug-in sleeps ten seconds in its start: the window opens and
        # takes clicks meanwhile, its card saying it loads, with no retry.
        self.click_mark(window, marks, "input:local·tone")
        self.assertTrue(self.x.until(lambda: self.shown(marks, "Loading"), 8), self.last_frame(marks)["texts"])
        self.assertFalse(self.mark(marks, "fx:late:retry"))
        self.still(app, "loading")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "fx:late:window"), 30), self.last_frame(marks)["texts"])
        self.assertFalse(self.shown(marks, "Loading"))
        self.still(app, "loaded")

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

    def test_escape_while_learning_stops_the_learn_alone_a_second_closes_the_panel_and_its_close_drops_the_bars(self):
        app, window, marks = self.plugin_app()
        name = app.ctl("plugin_load", {"channel": "local·tone", "path": "/usr/lib/clap/ZamComp.clap"})["name"]
        app.ctl("plugin_editor", {"slot": name, "open": True})
        line = f"fx:{name}:bar:line"
        self.press_until(window, marks, f"fx:{name}:bar:learn", line)
        self.assertTrue(self.inspects(marks, "tone"), self.texts(marks))
        self.key_alone(window, marks, "Escape")
        self.assertTrue(self.x.until(lambda: not self.mark(marks, line), 15), self.texts(marks))
        self.still(app, "learn-stopped")
        self.assertTrue(self.inspects(marks, "tone"), self.texts(marks))
        self.assertFalse(self.slots(app)[0].get("editor") is False, self.slots(app))
        self.key_alone(window, marks, "Escape")
        self.assertTrue(self.x.until(lambda: not self.mark(marks, "name"), 15), self.texts(marks))

        # The panel's close takes its plug-ins' bars with it: B's kept
        # setting is gone when the input is inspected again. The editor's
        # own window, opened over the rows, is moved aside first.
        tree = self.x.tool(["xwininfo", "-id", window, "-tree"])
        frame = re.search(r"Parent window id: (0x[0-9a-f]+)", tree).group(1)
        for line in self.x.tool(["xwininfo", "-root", "-children"]).splitlines():
            if (found := re.match(r"\s+(0x[0-9a-f]+) .*?(\d+)x(\d+)\+", line)) and found.group(1) != frame \
                    and int(found.group(2)) > 1 and int(found.group(3)) > 1:
                self.x.tool(["xdotool", "windowmove", found.group(1), "100", "780"])
        self.click_mark(window, marks, "input:local·tone")
        bar_b = f"fx:{name}:bar:B"
        self.assertTrue(self.x.until(lambda: self.mark(marks, bar_b), 15), self.texts(marks))
        self.click(window, self.steady(marks, bar_b))
        self.assertTrue(self.x.until(lambda: self.mark(marks, f"{bar_b}:shown"), 15), self.texts(marks))
        # The panel scrolled to its plug-ins: the wheel brings its header back.
        x0, y0, x1, y1 = self.mark(marks, bar_b)
        self.assertTrue(self.x.until(lambda: self.mark(marks, "close") or self.x.tool(
            ["xdotool", "mousemove", "--window", window, str(int(x0)), str(int(y0)), "click", "4"]), 15))
        self.click_mark(window, marks, "close")
        self.assertTrue(self.x.until(lambda: not self.mark(marks, "name"), 15), self.texts(marks))
        self.click_mark(window, marks, "input:local·tone")
        self.assertTrue(self.x.until(lambda: self.mark(marks, bar_b), 15), self.texts(marks))
        self.still(app, "bar-again")
        self.assertFalse(self.mark(marks, f"{bar_b}:shown"), self.texts(marks))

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

    def test_a_bandmates_channel_a_mix_names_while_its_link_is_down_says_so_and_offers_no_rebind(self):
        marks = self.shots / "marks.jsonl"
        _, ctl = self.mesh_hubs({1: ("anna", True), 2: ("bo", True)}, marks)
        ctl(2, "mesh_join", {"ticket": ctl(1, "mesh_invite", {"session": "jam"})["ticket"]})
        self.assertTrue(self.x.until(lambda: self.x.windows_of("ovanti-zelmor"), 30))
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "input:bo\u00b7audio"), 30))
        ctl(1, "add_mix", {"name": "band", "kind": "audio", "inputs": ["bo\u00b7audio"]})
        ctl(2, "set_mesh_enabled", {"on": False})
        self.assertTrue(self.x.until(lambda: [c for i in ctl(1, "get_state")["inputs"] for c in i["channels"]
                                              if c["id"] == "bo\u00b7audio" and c.get("missing")], 30))
        self.click_mark(window, marks, "input:bo\u00b7audio")
        said = lambda: " ".join(t["text"] for t in self.last_frame(marks)["texts"])  # noqa: E731
        self.assertTrue(self.x.until(lambda: "A bandmate's channel, not linked now: it comes back with its link."
                                     in said(), 30), said())
        self.x.screenshot(window, self.shots / "away.png")
        # Named by its hub, as while it was linked.
        self.assertIn("bo a bandmate's channel", said())
        self.assertNotIn("Rebind to\u2026", said())
        self.assertNotIn("Missing on this machine: the routing names", said())


if __name__ == "__main__":
    e2e.main()
