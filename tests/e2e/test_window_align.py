"""The window's Align and Messages tabs: an offset set by a drag in one
history entry, paused and zoomed, an output listed and given a typed
offset, and live OSC listed and filtered."""

import math
import re
import struct
import subprocess
import time
import unittest
import wave

import zelmor_e2e as e2e
from test_mix_edits import tone_clip_input, write_tone
from window_case import MISSING, PEER, WindowCase


def icon_ink(shot, centre: tuple[float, float], side: int, out: int = 20) -> list[int]:
    """The `side` × `side` square of a screenshot around `centre`, scaled to
    `out` × `out` and softened a little, as how far each pixel's grey stands
    from the ground's: one icon drawn at two sizes and in two tints then
    gives nearly one picture."""
    x0, y0 = round(centre[0] - side / 2), round(centre[1] - side / 2)
    grey = subprocess.run(["convert", str(shot), "-crop", f"{side}x{side}+{x0}+{y0}", "+repage", "-colorspace", "Gray",
                           "-resize", f"{out}x{out}!", "-blur", "0x0.5", "-depth", "8", "gray:-"],
                          capture_output=True, check=True, timeout=60).stdout
    ground = max(set(grey), key=grey.count)
    return [abs(g - ground) for g in grey]


def alike(a: list[int], b: list[int], out: int = 20) -> float:
    """How alike two pictures of `icon_ink` are: their correlation, the best
    over shifts of a pixel either way (the two squares are placed to the
    nearest pixel); 1 for one picture."""
    best = -1.0
    for dy in (-1, 0, 1):
        for dx in (-1, 0, 1):
            bs = [b[(j + dy) * out + i + dx] if 0 <= j + dy < out and 0 <= i + dx < out else 0
                  for j in range(out) for i in range(out)]
            ma, mb = sum(a) / len(a), sum(bs) / len(bs)
            cov = sum((x - ma) * (y - mb) for x, y in zip(a, bs))
            spread = math.sqrt(sum((x - ma) ** 2 for x in a) * sum((y - mb) ** 2 for y in bs))
            best = max(best, cov / spread if spread else -1.0)
    return best


def line_under(texts: list[dict], name: list[float]) -> str | None:
    """The text drawn on the line just under the text at `name`, starting where it starts."""
    x0, y0, _, y1 = name
    below = [t for t in texts if abs(t["rect"][0] - x0) <= 1 and (y0 + y1) / 2 < t["rect"][1] < y1 + 1.5 * (y1 - y0)]
    return min(below, key=lambda t: t["rect"][1])["text"] if below else None


@unittest.skipIf(MISSING or not PEER, f"needs {', '.join(MISSING) or 'ZELMOR_X_PEER'}")
class AlignTest(WindowCase):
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
        # The strip's words break between words.
        said = ["held still on the beat; drag a lane until its kick sits on the line",
                "no clock: the strip holds the last beat"]
        texts = [t["text"] for t in last()["texts"]]
        rows = [(t, s) for t in texts for s in said if " " in t and t in s]
        self.assertTrue(rows, texts)
        self.assertTrue(all(w in s.split() for t, s in rows for w in t.split()), rows)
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

    def test_a_lane_shows_the_kind_icon_and_the_status_words_its_mix_tab_row_shows(self):
        # A clip (its source "tone.wav"), an OSC input and a MIDI input, each a kind of its own.
        tone_clip_input(self.home, 220, 0.5)
        app, window, marks = self.marked_app()
        self.mix_tab_drawn(marks)
        app.ctl("add_input", {"name": "drums", "kind": "osc"})
        app.ctl("add_input", {"name": "keys", "kind": "midi"})
        names = ["tone", "drums", "keys"]

        # A Mix tab row draws its icon 18 points large, 25 in from the row's left on its middle.
        def row_icons() -> dict[str, list[int]]:
            ids = self.marks_of(marks)["ids"]
            rows = {n: ids.get(f"input:local\u00b7{n}") for n in names} | {"audio out": ids.get("output:audio out")}
            if not all(rows.values()):
                return {}
            shot = self.x.screenshot(window, self.shots / "mix.png")
            icons = {n: icon_ink(shot, (x0 + 25, (y0 + y1) / 2), 20) for n, (x0, y0, x1, y1) in rows.items()}
            return icons if all(max(i) > 40 for i in icons.values()) else {}
        rows: dict[str, list[int]] = {}
        self.assertTrue(self.x.until(lambda: rows.update(row_icons()) or rows, 30), self.marks_of(marks)["ids"].keys())

        # A row's status words stand under its name, the same in the last three frames.
        def row_words() -> dict[str, str | None]:
            seen = []
            for frame in self.frames(marks, 3):
                ids = {m["id"]: m["rect"] for m in frame["inspector-marks"]}
                words = {}
                for n in names:
                    x0, y0, x1, y1 = ids.get(f"input:local\u00b7{n}", (0, 0, 0, 0))
                    inside = [t for t in frame["texts"] if x0 <= t["rect"][0] < x1 and y0 <= t["rect"][1] < y1]
                    title = min(inside, key=lambda t: (t["rect"][1], t["rect"][0]), default=None)
                    words[n] = line_under(inside, title["rect"]) if title else None
                seen.append(words)
            return seen[0] if len(seen) == 3 and all(w == seen[0] for w in seen) and all(seen[0].values()) else {}
        statuses: dict[str, str | None] = {}
        self.assertTrue(self.x.until(lambda: statuses.update(row_words()) or statuses, 30), self.texts(marks))

        # A strip lane draws its icon 16 points large, 20 left of its name, on the lane's middle
        # a point above the name's foot; the strip's lanes come after the timeline's rows.
        self.click_mark(window, marks, "tab:Align")

        def lane_icons() -> dict[str, list[int]]:
            texts = self.last_frame(marks)["texts"]
            found = {n: [t["rect"] for t in texts if t["text"] == f"local\u00b7{n}"] for n in names}
            if not all(found.values()) or len(found["tone"]) < 2:
                return {}
            shot = self.x.screenshot(window, self.shots / "align.png")
            icons = {n: icon_ink(shot, (r[-1][0] - 20, r[-1][3] - 1), 18) for n, r in found.items()}
            return icons if all(max(i) > 40 for i in icons.values()) else {}
        lanes: dict[str, list[int]] = {}
        self.assertTrue(self.x.until(lambda: lanes.update(lane_icons()) or lanes, 30), self.texts(marks))

        # Each lane's icon is its own row's picture, and the most like it of every row's.
        for n in names:
            with self.subTest(lane=n):
                scores = {row: round(alike(lanes[n], icon), 2) for row, icon in rows.items()}
                self.assertEqual(max(scores, key=scores.get), n, scores)
                self.assertGreater(scores[n], 0.9, scores)

        # Under each lane's name, the status words of its Mix tab row (not the hub's own sentence).
        def lane_words() -> dict[str, str | None]:
            texts = self.last_frame(marks)["texts"]
            return {n: line_under(texts, [t["rect"] for t in texts if t["text"] == f"local\u00b7{n}"][-1]) for n in names}
        self.x.until(lambda: lane_words() == statuses, 15)
        self.x.screenshot(window, self.shots / "align-words.png")
        self.assertEqual(lane_words(), statuses)

    def test_the_output_latencies_say_so_while_the_outputs_column_lists_no_audio_output(self):
        tone_clip_input(self.home, 440, 0.3)
        app, window, marks = self.marked_app()
        self.mix_tab_drawn(marks)
        none = "no audio outputs: add one under Outputs"

        def outputs() -> list[str]:
            return sorted(k.removeprefix("output:") for k in self.marks_of(marks)["ids"] if k.startswith("output:"))

        def on_align(words: str, shot: str = "") -> None:
            self.hold(window, "ctrl+2")
            self.assertTrue(self.x.until(lambda: words in self.texts(marks), 15), self.texts(marks))
            if shot:
                self.x.screenshot(window, self.shots / shot)
            self.hold(window, "ctrl+1")
            self.assertTrue(self.x.until(lambda: "main-fold" in self.marks_of(marks)["ids"], 15))

        # A fresh hub: the column's one row is "audio out", which waits for a device to be picked.
        self.assertEqual(outputs(), ["audio out"])
        self.assertIn("no output device: pick one", self.texts(marks))
        on_align(none, "no-audio-outputs.png")
        # Folded, the head line says the same (the screenshot shows the folded triangle and its tip).
        self.hold(window, "ctrl+2")
        self.click_mark(window, marks, "outs-toggle")
        time.sleep(1)
        self.assertIn(none, self.texts(marks))
        self.x.screenshot(window, self.shots / "no-audio-outputs-folded.png")
        self.click_mark(window, marks, "outs-toggle")
        self.hold(window, "ctrl+1")
        # An OSC output plays no sound.
        app.ctl("add_destination", {"name": "lights", "target": {"host": "127.0.0.1", "port": 7700}})
        self.assertTrue(self.x.until(lambda: outputs() == ["audio out", "lights"], 15), outputs())
        on_align(none)
        # A network output plays sound and no device reports its latency.
        app.ctl("add_destination", {"name": "booth", "target": {"host": "127.0.0.1", "port": 7702, "rtp_port": 5004}})
        self.assertTrue(self.x.until(lambda: "booth" in outputs(), 15), outputs())
        on_align("booth: no latency reported yet", "network-output.png")
        # Deleted from its row, it leaves no audio output again.
        self.click_mark(window, marks, "output:booth")
        self.assertTrue(self.x.until(lambda: (self.hold(window, "Delete"), "booth" not in outputs())[1], 15),
                        outputs())
        self.assertEqual([d["name"] for d in app.ctl("get_state")["destinations"]], ["lights"])
        on_align(none)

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
        self.retype(window, marks, "-3.5 ms", 120)
        self.x.tool(["xdotool", "key", "--delay", "120", "Return"])
        self.assertTrue(self.x.until(lambda: room()["output"]["offset_ms"] == -4, 15), room())
        labels = [e["label"] for e in app.ctl("history")["entries"]]
        self.assertEqual(len([label for label in labels if "room" in label]), 1, labels)

        # Nonsense typed changes nothing.
        self.click(window, rect("out-offset/dest:room"))
        self.assertTrue(self.x.until(lambda: rect("out-offset/dest:room/field"), 15))
        self.retype(window, marks, "soon", 120)
        self.x.tool(["xdotool", "key", "--delay", "120", "Return"])
        self.assertTrue(self.x.until(lambda: rect("out-offset/dest:room/field") is None, 15))
        self.assertEqual(room()["output"]["offset_ms"], -4)
        # ... and says so under the row's name (cut there, whole in its tip), as a number past the limit
        # is set to the limit with a word.
        def said(words: str) -> bool:
            return any(t["text"] == words or (t["text"].endswith("\u2026") and len(t["text"]) > 8
                                              and words.startswith(t["text"][:-1])) for t in last()["texts"])
        self.assertTrue(self.x.until(lambda: said("\u201csoon\u201d is no offset: type whole milliseconds, -1000 to "
                                                  "1000"), 15), last()["texts"])
        self.x.screenshot(window, self.shots / "latency-typed.png")
        self.click(window, rect("out-offset/dest:room"))
        self.assertTrue(self.x.until(lambda: rect("out-offset/dest:room/field"), 15))
        self.retype(window, marks, "5000", 120)
        self.x.tool(["xdotool", "key", "--delay", "120", "Return"])
        self.assertTrue(self.x.until(lambda: room()["output"]["offset_ms"] == 1000, 15), room())
        self.assertTrue(self.x.until(lambda: said("5000 ms is past the 1000 ms an offset by ear takes: set to 1000 ms"),
                                     15), last()["texts"])
        self.x.screenshot(window, self.shots / "latency-past.png")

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
            self.retype(window, marks, "n/24")
            return self.x.until(lambda: any(re.fullmatch(r"\d+ of the last \d+ messages \u00b7 11 of \d+ addresses", t)
                                            for t in texts()), 5)
        self.assertTrue(self.x.until(filtered, 40), texts())
        # Escape lets the field go and keeps the filter: both lists stay narrowed.
        self.key_alone(window, marks, "Escape")
        self.assertTrue(any(re.fullmatch(r"\d+ of the last \d+ messages \u00b7 11 of \d+ addresses", t) for t in texts()),
                        texts())
        # An address sent again flies by in the narrowed list, from the channel it came in on. (The hub's own
        # clock, some hundred messages a second, soon pushes it out of the last hundred.)
        def again() -> bool:
            subprocess.run(["oscsend", "127.0.0.1", str(port), "/n/249", "f", "0.25"], check=True)
            return self.x.until(lambda: texts().count("/n/249") == 2 and "local\u00b7td" in texts(), 2)
        self.assertTrue(self.x.until(again, 30), texts())
        self.assertFalse(any(t.endswith("/n/150") for t in texts()), texts())
        self.x.screenshot(window, self.shots / "messages-filtered.png")


if __name__ == "__main__":
    e2e.main()
