"""The window's add sheet: a hub invited with a copied link, admitted and its
session ended; each kind added from its rows, with what is missing said;
a device metered before it is added to Main; an empty hub's first inputs
and outputs, and a take renamed and deleted from the sheet."""

import base64
import json
import os
import subprocess
import time
import unittest
from pathlib import Path

import zelmor_e2e as e2e
from test_mix_edits import write_tone
from window_case import MISSING, PEER, WindowCase


@unittest.skipIf(MISSING or not PEER, f"needs {', '.join(MISSING) or 'ZELMOR_X_PEER'}")
class AddTest(WindowCase):
    def test_the_add_sheet_invites_a_hub_with_a_copied_link_admits_it_and_ends_its_session(self):
        marks = self.shots / "marks.jsonl"
        a, ctl = self.mesh_hubs({1: ("anna", False), 2: ("bo", True)}, marks)
        shots = Path(os.environ.get("ZELMOR_SHOTS", self.shots))
        self.assertTrue(self.x.until(lambda: self.x.windows_of("ovanti-zelmor"), 60), a.stderr[-3000:])
        (window,) = self.x.windows_of("ovanti-zelmor")

        def press(mark: str, done) -> None:
            """A held click on `mark`, again until `done`."""
            def once() -> bool:
                if not (rect := self.steady(marks, mark)):
                    return bool(done())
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
            self.assertTrue(self.x.until(lambda: self.mark(marks, "add-ticket"), 15))
            drawn = self.drawn(marks)
            self.click(window, self.mark(marks, "add-ticket"))
            self.frames_since(marks, drawn)
            self.key_alone(window, marks, "ctrl+a", "BackSpace", "ctrl+v")
            return self.x.until(lambda: not self.shown(marks, "paste its link or ticket"), 3)
        self.assertTrue(self.x.until(pasted, 30))
        # The refusal's words, cut short at the sheet's edge (whole under the pointer).
        press("add-go", lambda: any(t["text"].startswith("not a ticket the mesh default can read (its tickets start")
                                    for t in self.last_frame(marks)["texts"]))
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
        # Until the link is there: the clipboard still holds the pasted "nope".
        press("add-ticket-copy", lambda: clipboard() not in ("", "nope"))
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
        # Controller lights, not offered yet, show no count.
        texts = self.texts(marks)
        lights = texts.index("Controller lights")
        self.assertFalse(texts[lights + 1].isdigit(), texts[lights:lights + 3])
        self.click_mark(window, marks, "add-kind:11")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "add-address"), 15))
        self.click_mark(window, marks, "add-address")
        self.keys(window, "9", "0", "0", "0")
        shot("osc-out")
        self.assertTrue(self.click_until(window, marks, "add-go", lambda: dest("app-9000"), 30),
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
            return next((o for o in app.ctl("get_state").get("video", []) if o["name"] == "Video 1"), None)
        self.assertTrue(self.x.until(video_output, 15), app.ctl("get_state").get("video"))
        self.assertEqual(video_output()["ndi"], "zelmor Video 1")
        self.assertIn(video_output()["mix"], [m["name"] for m in app.ctl("get_state")["video_mixes"]])
        authors = {e["author"] for e in app.ctl("journal", {})["entries"] if next(iter(e["request"])).startswith("add_")}
        self.assertEqual(authors, {"gui"})

        # A clip that is no file: the hub's words on the status line, the sheet kept with what was typed.
        self.assertTrue(self.x.until(closed, 15))
        open_sheet()
        self.clip_typed(window, marks, "/none.mov")
        # The video output's own status moves the revision: the journal says nothing was done.
        before = len(app.ctl("journal", {})["entries"])

        def refused() -> list:
            texts = self.last_frame(marks)["texts"]
            return [t["text"] for t in texts if "none.mov" in t["text"]]
        self.assertTrue(self.click_until(window, marks, "add-go", lambda: refused(), 30),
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


if __name__ == "__main__":
    e2e.main()
