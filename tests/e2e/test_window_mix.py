"""The window's Mix tab: Main's faders dragged in one history entry, mutes,
solos, bypasses and pages; user mixes made, deleted with undo, refused and
reordered; a row's drag let go of with Escape; a device destination muted
from its row; a vibe's missing video mix made from its row."""

import base64
import os
import re
import signal
import subprocess
import threading
import time
import unittest
from pathlib import Path

import zelmor_e2e as e2e
from test_mix_edits import tone_clip_input, write_tone
from window_case import MISSING, PEER, WindowCase


def lit_share(shot: Path, rect: list) -> float:
    """How much of a meter's centre line is lit: its pixels unlike the
    groove's colour at its right end."""
    x0, y0, x1, y1 = (int(round(v)) for v in rect)
    y = (y0 + y1) // 2 - 1
    out = subprocess.run(["convert", str(shot), "-crop", f"{x1 - x0}x1+{x0}+{y}", "+repage", "txt:-"],
                         capture_output=True, text=True, check=True).stdout
    colours = [tuple(int(v) for v in m) for m in re.findall(r"\((\d+),(\d+),(\d+)", out)]
    if len(colours) < 8:
        return 0.0
    groove = colours[-2]
    lit = [c for c in colours[2:-2] if sum(abs(a - b) for a, b in zip(c, groove)) > 40]
    return len(lit) / len(colours[2:-2])


@unittest.skipIf(MISSING or not PEER, f"needs {', '.join(MISSING) or 'ZELMOR_X_PEER'}")
class MixTest(WindowCase):
    def test_mains_meter_shows_main_after_its_channels_faders(self):
        clip = self.home.root / "tone.wav"
        write_tone(clip, 440, 0.5, 2.0)
        app, window, marks = self.marked_app()
        app.ctl("add_input", {"name": "tone", "kind": "audio", "source": f"clip:{clip}"})

        def main_peak() -> float:
            return next(m["peak"] for m in app.ctl("levels")["mixes"] if m["mix"] == "main")

        def lit(name: str) -> float:
            rect = self.marks_of(marks)["rects"].get("main-meter")
            return lit_share(self.x.screenshot(window, self.shots / name), rect) if rect else -1.0

        self.assertTrue(self.x.until(lambda: main_peak() > 0.1, 30), app.ctl("levels"))
        self.assertTrue(self.x.until(lambda: lit("sounding.png") > 0.3, 30), lit("sounding.png"))
        # The only channel at -inf: Main is silent, and its meter goes dark.
        app.ctl("set_mix_gain", {"mix": "main", "input": "local·tone", "gain": 0})
        self.assertTrue(self.x.until(lambda: main_peak() < 1e-4, 30), app.ctl("levels"))
        self.assertTrue(self.x.until(lambda: lit("silent.png") == 0, 30), lit("silent.png"))
        if os.environ.get("ZELMOR_E2E_KEEP_SHOTS"):
            subprocess.run(["cp", "-r", str(self.shots), os.environ["ZELMOR_E2E_KEEP_SHOTS"] + "-meter"], check=False)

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
        # A click without a drag sets the gain, one entry named as a drag is.
        def labels() -> list[str]:
            return [e["label"] for e in app.ctl("history")["entries"] if e["label"].startswith("gain")]
        seen = len(requests())
        dragged = gain()
        self.click(window, [x0 + 8, y0, x0 + 14, y1])
        self.assertTrue(self.x.until(lambda: gain() != dragged, 15), gain())
        self.assertTrue(self.x.until(lambda: [next(iter(r)) for r in requests()[seen:]] == [
            "gesture_begin", "set_mix_gain", "gesture_end"], 15), requests()[seen:])
        self.assertTrue(self.x.until(lambda: len(labels()) == 2, 15), labels())
        self.assertEqual(labels(), ["gain local·tone"] * 2)
        # A double click is 0 dB in one step, though its first click moved the
        # gain: one undo puts back the gain from before it.
        before = gain()
        self.double_click(window, marks, next(i for i in self.marks_of(marks)["ids"] if i.startswith("fader:")),
                          lambda: gain() == 1.0)
        self.assertTrue(self.x.until(lambda: len(labels()) == 3, 15), labels())
        self.assertEqual(labels(), ["gain local·tone"] * 3)
        app.ctl("undo")
        self.assertTrue(self.x.until(lambda: gain() == before, 15), (gain(), before))

        # "S" solos the input (the journal keeps no solo); "M" sends only the mute.
        self.click(window, mark("solo:"))
        self.assertTrue(self.x.until(lambda: "local·tone" in app.ctl("get_state").get("soloed", []), 15), requests()[-3:])
        self.click(window, mark("mute:"))
        self.assertTrue(self.x.until(lambda: "update_input" in [next(iter(r)) for r in requests()], 15))
        sent = next(r for r in requests() if "update_input" in r)["update_input"]
        self.assertEqual({k: v for k, v in sent.items() if v is not None}, {"input": "local·tone", "mute": True})
        # The history names it as the button reads.
        self.assertTrue(self.x.until(lambda: "mute local·tone" in [e["label"] for e in app.ctl("history")["entries"]],
                                     15), app.ctl("history")["entries"][-3:])

        # Alt on Main's fx chip bypasses only the chain's active slots, in one entry.
        zam = [Path("/usr/lib/clap/ZamComp.clap"), Path("/usr/lib/clap/ZamEQ2.clap")]
        if all(p.exists() for p in zam):
            names = [app.ctl("plugin_load", {"mix": "main", "slot": f"zam-{i}", "path": str(p)})["name"]
                     for i, p in enumerate(zam)]
            # The window's view follows the hub a little late (seconds on a
            # loaded machine): the chain is bypassed whole, which Main's card
            # says, then the second slot turned on again; once the words are
            # gone the view holds both slots with only the first bypassed.
            for name in names:
                app.ctl("plugin_bypass", {"slot": name, "bypass": True})
            self.assertTrue(self.x.until(lambda: self.shows(marks, "chain bypassed"), 15))
            app.ctl("plugin_bypass", {"slot": names[1], "bypass": False})
            self.assertTrue(self.x.until(lambda: self.gone(marks, "chain bypassed"), 15))
            self.assertTrue(self.x.until(lambda: mark("fx-chip:main"), 15))

            def bypass_sent() -> bool:
                return any("plugin_bypass" in r for r in requests())

            def alt_click() -> bool:
                rect = mark("fx-chip:main")
                cx, cy = (rect[0] + rect[2]) // 2, (rect[1] + rect[3]) // 2
                # Alt comes after the press, which the window manager would take for a move with Alt held.
                self.x.tool(["xdotool", "mousemove", "--window", window, str(cx), str(cy), "sleep", "0.2",
                             "mousedown", "1", "sleep", "0.2", "keydown", "alt", "sleep", "0.3", "mouseup", "1",
                             "sleep", "0.2", "keyup", "alt"])
                # A gesture a loaded window lost sends nothing: it is made again.
                return self.x.until(bypass_sent, 5)
            self.assertTrue(self.x.until(alt_click, 30), requests()[-3:])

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
        self.mix_tab_drawn(marks)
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
            self.assertTrue(self.click_until(window, marks, "add-mix", lambda: len(mixes()) >= n, 30), mixes())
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
        labels = lambda: [e["label"] for e in app.ctl("history")["entries"] if e["label"].startswith("gain")]  # noqa: E731
        self.assertTrue(self.x.until(labels, 15))
        self.assertEqual(labels(), ["gain local·tone in Mix 1"])

        # "Delete" in an input's menu removes it at once; Undo brings it back.
        def delete_drums():
            self.assertTrue(self.x.until(lambda: "input:local·drums" in ids(), 15), ids().keys())
            self.right_click(window, ids()["input:local·drums"])
            self.assertTrue(self.x.until(lambda: "menu:delete" in ids(), 15), ids().keys())
            self.assertTrue(self.click_until(window, marks, "menu:delete", lambda: "drums" not in inputs()), inputs())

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

        # Delete on "audio out" and on Main says why not on the row, where
        # its status was, and journals nothing.
        def on(mark: str) -> list[str]:
            """The texts drawn on the row marked `mark`."""
            x0, y0, x1, y1 = ids().get(mark, (0, 0, 0, 0))
            frame = self.last_frame(marks)
            return [t["text"] for t in frame["texts"]
                    if x0 <= (t["rect"][0] + t["rect"][2]) / 2 <= x1 and y0 <= (t["rect"][1] + t["rect"][3]) / 2 <= y1]

        seen = len(app.ctl("journal", {})["entries"])
        for mark, words in (("output:audio out", "zelmor's audio out has no device yet: nothing to delete"),
                            ("main-head", "main's master chain stays: remove its plugins instead")):
            self.assertTrue(self.x.until(lambda: mark in ids(), 15), ids().keys())
            self.click(window, ids()[mark])
            # Cut to the row's width, whole in its tooltip.
            said = lambda: any(len(t) > 20 and words.startswith(t.rstrip("\u2026")) for t in on(mark))  # noqa: E731
            self.assertTrue(self.x.until(lambda: (self.hold(window, "Delete"), said())[1], 15), on(mark))
            self.assertNotIn("column-undo", ids())
        self.x.screenshot(window, self.shots / "mix-refused.png")
        self.assertEqual(app.ctl("journal", {})["entries"][seen:], [])

        # A replay's channel may not be deleted: Delete says so on its row, which stays.
        app.ctl("record_start")
        time.sleep(1.2)
        app.ctl("record_stop")
        self.assertTrue(self.x.until(lambda: app.ctl("list_takes")["takes"], 15))
        app.ctl("replay_start", {"take": app.ctl("list_takes")["takes"][-1]["name"], "link": "off"})
        replayed = lambda: next((f"input:{c['id']}" for i in app.ctl("get_state")["inputs"]  # noqa: E731
                                 if i["name"] == "replay" for c in i["channels"]), None)
        self.assertTrue(self.x.until(lambda: replayed() in ids(), 15), ids().keys())
        row, seen = replayed(), len(app.ctl("journal", {})["entries"])
        self.click(window, ids()[row])
        words = "a replay's channel: replay_stop ends it"
        said = lambda: any(len(t) > 8 and words.startswith(t.rstrip("\u2026")) for t in on(row))  # noqa: E731
        self.assertTrue(self.x.until(lambda: (self.hold(window, "Delete"), said())[1], 15), on(row))
        self.assertNotIn("column-undo", ids())
        self.x.screenshot(window, self.shots / "mix-refused-input.png")
        self.assertEqual(app.ctl("journal", {})["entries"][seen:], [])
        self.assertEqual(replayed(), row)
        app.ctl("replay_stop", {"source": "replay"})

        # The first of three user mixes dragged last; a drop on its own place sends nothing.
        def drag(mark: str, to_y: float):
            x0, y0, x1, y1 = self.steady(marks, mark) or ids()[mark]
            x, y = int((x0 + x1) / 2), int((y0 + y1) / 2)
            self.drag_through(window, marks, [(x, int(y + (to_y - y) * step / 8)) for step in range(9)])

        self.assertTrue(self.x.until(lambda: "user-mix:Mix 3" in ids(), 15), ids().keys())
        drag("user-mix:Mix 1", ids()["user-mix:Mix 1"][3] - 4)
        drag("user-mix:Mix 1", ids()["user-mix:Mix 3"][3] + 30)
        self.assertTrue(self.x.until(lambda: requests("reorder"), 15))
        self.assertEqual(requests("reorder"), [{"kind": "audio_mix", "name": "Mix 1", "before": None, "index": None}])
        self.assertTrue(self.x.until(lambda: mixes() == ["Mix 2", "Mix 3", "Mix 1"], 15), mixes())
        # The same drag made while the window is held in a long frame comes to
        # it all at once: it still begins where it was pressed and drops where
        # it was let go.
        self.assertTrue(self.x.until(lambda: ids().get("user-mix:Mix 1", [0, 0])[1] > ids()["user-mix:Mix 3"][1], 15))
        self.held_drag(app, window, marks, "user-mix:Mix 1", "user-mix:Mix 2")
        self.assertTrue(self.x.until(lambda: len(requests("reorder")) == 2, 15), requests("reorder"))
        self.assertEqual(requests("reorder")[-1], {"kind": "audio_mix", "name": "Mix 1", "before": "Mix 2", "index": None})
        self.assertTrue(self.x.until(lambda: mixes() == ["Mix 1", "Mix 2", "Mix 3"], 15), mixes())
        app.ctl("add_destination", {"name": "lights", "target": {"host": "127.0.0.1", "port": 7700}})
        app.ctl("add_destination", {"name": "desk", "target": {"host": "127.0.0.1", "port": 7701}})
        self.assertTrue(self.x.until(lambda: "output:desk" in ids(), 15), ids().keys())
        drag("output:lights", ids()["output:desk"][3] + 10)
        self.assertTrue(self.x.until(lambda: len(requests("reorder")) == 3, 15))
        self.assertEqual(requests("reorder")[-1], {"kind": "output", "name": "lights", "before": None, "index": None})

        # A rename to a taken name keeps the row's field open and says the hub's words.
        self.right_click(window, ids()["output:lights"])
        self.assertTrue(self.x.until(lambda: "menu:rename" in ids(), 15), ids().keys())
        self.press_until(window, marks, "menu:rename", "rename")
        self.key_alone(window, marks, "ctrl+a")
        self.type_alone(window, marks, "desk", 30)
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

    def held_drag(self, app: e2e.AppHub, window: str, marks: Path, mark: str, onto: str) -> None:
        """Drags `mark` onto the top of `onto` while the window is stopped:
        the whole drag reaches it at once."""
        # Where the rows stay: the first frame after a reorder may still move them.
        x0, y0, x1, y1 = self.steady(marks, mark) or self.mark(marks, mark)
        x, y = int((x0 + x1) / 2), int((y0 + y1) / 2)
        to_y = int((self.steady(marks, onto) or self.mark(marks, onto))[1] + 4)
        self.x.tool(["xdotool", "mousemove", "--window", window, str(x), str(y), "sleep", "0.3"])
        os.kill(app.pid, signal.SIGSTOP)
        try:
            self.x.tool(["xdotool", "mousedown", "1", *(a for step in range(1, 9) for a in (
                "mousemove", "--window", window, str(x), str(int(y + (to_y - y) * step / 8)))), "mouseup", "1"])
        finally:
            os.kill(app.pid, signal.SIGCONT)

    def test_a_drag_reaching_a_busy_window_at_once_begins_where_it_was_pressed(self):
        # A window kept busy drawing stills between reading its events and
        # drawing its frames; a frame drawn in between must not place the
        # drag's press where the pointer has gone since.
        clip = self.home.root / "tone.wav"
        write_tone(clip, 440, 0.3, 2.0)
        app, window, marks = self.marked_app()
        self.mix_tab_drawn(marks)
        app.ctl("add_input", {"name": "tone", "kind": "audio", "source": f"clip:{clip}"})
        for name in ("A", "B"):
            app.ctl("add_mix", {"name": name, "kind": "audio"})
        self.assertTrue(self.x.until(lambda: self.mark(marks, "user-mix:B"), 30), self.marks_of(marks)["ids"].keys())
        order = lambda: [m["name"] for m in app.ctl("get_state")["mixes"] if m["name"] in ("A", "B")]  # noqa: E731
        busy = threading.Event()

        def stills() -> None:
            while not busy.is_set():
                Path(app.ctl("screenshot")["png_path"]).unlink(missing_ok=True)
        drawing = threading.Thread(target=stills)
        drawing.start()
        self.addCleanup(drawing.join)
        self.addCleanup(busy.set)
        # The lower card dragged onto the upper, four times over: each time
        # the two change places and the upper card is not selected.
        for n in range(4):
            first, second = order()
            self.assertTrue(self.x.until(lambda: self.mark(marks, f"user-mix:{second}")[1] >
                                         self.mark(marks, f"user-mix:{first}")[1], 15), n)
            self.held_drag(app, window, marks, f"user-mix:{second}", f"user-mix:{first}")
            self.assertTrue(self.x.until(lambda: order() == [second, first], 15), (n, order()))
            self.assertFalse(self.inspects(marks, first), n)

    def test_escape_during_a_rows_drag_lets_go_of_it_and_its_release_moves_nothing(self):
        app, window, marks = self.marked_app()
        self.mix_tab_drawn(marks)
        for name in ("drums", "bass"):
            app.ctl("add_input", {"name": name, "kind": "osc", "port": e2e.free_port("udp")})
        order = lambda: [c["name"] for i in app.ctl("get_state")["inputs"] for c in i["channels"]]  # noqa: E731
        ids = lambda: self.marks_of(marks)["ids"]  # noqa: E731
        self.assertTrue(self.x.until(lambda: {"input:local·drums", "input:local·bass"} <= ids().keys(), 30),
                        ids().keys())
        before = order()
        self.assertLess(before.index("drums"), before.index("bass"), before)

        def step(*args: str) -> None:
            drawn = self.drawn(marks)
            self.x.tool(["xdotool", *args])
            self.frames_since(marks, drawn)

        def drag_below(escape: bool) -> None:
            x0, y0, x1, y1 = self.steady(marks, "input:local·drums")
            x, y = int((x0 + x1) / 2), int((y0 + y1) / 2)
            below = int(self.steady(marks, "input:local·bass")[3]) + 20
            step("mousemove", "--window", window, str(x), str(y))
            step("mousedown", "1")
            for at in range(y + 12, below, 12):
                step("mousemove", "--window", window, str(x), str(at))
            if escape:
                step("windowactivate", "--sync", window, "key", "Escape")
            step("mousemove", "--window", window, str(x), str(below))
            step("mouseup", "1")
        # Held below bass, Escape, then let go there: nothing moves.
        drag_below(escape=True)
        time.sleep(1)
        self.assertEqual(order(), before)
        self.assertNotIn("reorder", [next(iter(e["request"])) for e in app.ctl("journal", {})["entries"]])
        # The same drag without Escape puts drums after bass.
        drag_below(escape=False)
        self.assertTrue(self.x.until(lambda: order().index("drums") > order().index("bass"), 15), order())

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

    def test_mains_folded_card_says_what_is_not_installed_clear_of_its_bars_and_chip(self):
        tone_clip_input(self.home, 440.0, 0.5)
        folder = self.home.music / "ovanti.audio" / "zelmor" / "routing" / "default"
        folder.mkdir(parents=True)
        (folder / "routing.toml").write_text("format = 1\n\n" + "".join(
            f'[[plugin]]\nname = "{n}"\nmix = "main"\nformat = "clap"\nid = "org.none.{n}"\n'
            f'path = "/nonexistent/{n}.clap"\n\n' for n in ("verb", "delay", "comp")))
        app, window, marks = self.marked_app()
        words = "org.none.verb and 2 more not installed"

        def card():
            """The words drawn on Main's card, the chip's rect and the channel bars' rects."""
            # A frame that draws none of a kind of mark has no list of it.
            frame = self.last_frame(marks)
            said = next((t for t in frame.get("texts", []) if t["text"] == words
                         or (t["text"].endswith("\u2026") and words.startswith(t["text"][:-1]))), None)
            chip = next((m["rect"] for m in frame.get("inspector-marks", []) if m["id"] == "fx-chip:main"), None)
            bars = [r["rect"] for r in frame.get("rects", []) if r["name"].startswith("main-bar:")]
            return said, chip, bars

        self.assertTrue(self.x.until(lambda: all(card()), 30), card())
        said, chip, bars = card()
        self.x.screenshot(window, self.shots / "main-missing.png")
        # The words start where the title does and end short of the chip; the
        # bars of the folded card's channel stay clear of them.
        self.assertLessEqual(said["rect"][2], chip[0], (said, chip))
        for bar in bars:
            self.assertTrue(bar[1] >= said["rect"][3] or bar[3] <= said["rect"][1]
                            or bar[0] >= said["rect"][2] or bar[2] <= said["rect"][0], (bar, said))
        # Cut to that room, they are whole in the tooltip under the pointer.
        self.assertTrue(said["text"].endswith("\u2026") and said["text"].startswith("org.none.verb"), said)
        x0, y0, x1, y1 = said["rect"]
        self.x.tool(["xdotool", "mousemove", "--window", window, str(int((x0 + x1) / 2)), str(int((y0 + y1) / 2))])
        self.x.tool(["xdotool", "mousemove", "--window", window, str(int((x0 + x1) / 2) + 1), str(int((y0 + y1) / 2))])

        def tipped() -> bool:
            shot = self.x.screenshot(window, self.shots / "main-missing-tip.png")
            return "more not installed" in e2e.words_in(shot, 11)
        self.assertTrue(self.x.until(tipped, 15), e2e.words_in(self.shots / "main-missing-tip.png", 11))

    def vibe_waiting_for_band(self) -> None:
        """Runs the vibe "slow", whose look waits for a video mix "Band" the routing lacks."""
        self.console = self.home.write_layers_config("live", "slow")
        zelmor = self.home.music / "ovanti.audio" / "zelmor"
        (zelmor / "routing" / "live").mkdir(parents=True, exist_ok=True)
        (zelmor / "routing" / "live" / "routing.toml").write_text("format = 1\n")
        (zelmor / "vibes" / "slow").mkdir(parents=True, exist_ok=True)
        (zelmor / "vibes" / "slow" / "vibe.toml").write_text(
            'format = 3\n\n[[look]]\nmix = "Band"\nname = "glow"\nfile = "glow.wgsl"\n')
        (zelmor / "vibes" / "slow" / "glow.wgsl").write_text(
            "@fragment fn main(in: Frag) -> @location(0) vec4f { return vec4f(1.0); }\n")

    def test_a_vibe_waiting_for_a_video_mix_this_machine_lacks_shows_a_row_that_makes_it(self):
        self.vibe_waiting_for_band()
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

    def test_delete_acts_on_the_selection_a_missing_mix_row_lets_go_of_on_another_selection_and_on_escape(self):
        self.vibe_waiting_for_band()
        marks = self.shots / "marks.jsonl"
        app = self.start_app(env={"ZELMOR_UI_MARKS": str(marks)})
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.assertTrue(self.x.until(lambda: self.mapped(window)))
        self.mix_tab_drawn(marks)
        app.ctl("add_input", {"name": "mic", "kind": "osc", "port": e2e.free_port("udp")})

        def ids():
            return self.marks_of(marks)["ids"]

        def waiting() -> list[str]:
            return [m["name"] for m in app.ctl("get_state")["layers"]["vibe"]["missing"]]

        def inputs() -> list[str]:
            return [c["name"] for i in app.ctl("get_state")["inputs"] for c in i["channels"]]

        def select_missing() -> None:
            # Its left end: the row's own, away from its buttons.
            x0, y0, x1, y1 = ids()["missing-mix:Band"]
            self.click(window, [x0 + 4, y0 + 4, x0 + 16, y1 - 4])

        self.assertTrue(self.x.until(lambda: "missing-mix:Band" in ids() and "input:local·mic" in ids(), 30),
                        ids().keys())
        self.assertEqual(waiting(), ["Band"])
        # The missing mix's row, then the input: Delete removes the input, the looks wait on.
        select_missing()
        self.click(window, ids()["input:local·mic"])
        self.assertTrue(self.x.until(lambda: (self.hold(window, "Delete"), "mic" not in inputs())[1], 15), inputs())
        self.x.screenshot(window, self.shots / "mix-deleted-input.png")
        self.assertEqual(waiting(), ["Band"])
        self.assertTrue(self.x.until(lambda: "missing-mix:Band" in ids(), 15), ids().keys())
        # The row selected, then Escape: Delete has nothing to act on.
        seen = len(app.ctl("journal", {})["entries"])
        select_missing()
        self.hold(window, "Escape")
        self.hold(window, "Delete")
        # An idle window draws no frame: three seconds without an entry say
        # that Delete found nothing to act on.
        journaled = lambda: app.ctl("journal", {})["entries"][seen:]  # noqa: E731
        self.assertFalse(self.x.until(journaled, 3), journaled())
        self.assertEqual(waiting(), ["Band"])
        self.assertIn("missing-mix:Band", ids())
        self.x.screenshot(window, self.shots / "mix-missing-kept.png")


if __name__ == "__main__":
    e2e.main()
