"""What the window's end-to-end cases share: a private X server and session
bus per case, `app` started on them, and the marks file read, clicked and
typed into by id."""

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

MISSING = e2e.XServer.missing("import", "compare", "convert", "tesseract", "dbus-run-session", "dbus-send")
PEER = os.environ.get("ZELMOR_X_PEER", "")
SURFACE_PEER = os.environ.get("ZELMOR_SURFACE_PEER", "")
XL = "launch-control-xl"
ITEM = "/StatusNotifierItem"
MENU = "/MenuBar"


def menu_rows(layout: str) -> dict[str, int]:
    """The status menu's rows as dbus-send prints its layout: each label
    with its item's id."""
    return {label: int(id) for id, label in re.findall(
        r'int32 (\d+)\s+array \[\s+dict entry\(\s+string "label"\s+variant\s+string "([^"]*)"', layout)}


class WindowCase(unittest.TestCase):
    def setUp(self):
        self.x = e2e.XServer()
        self.addCleanup(self.x.close)
        self.bus = e2e.SessionBus()
        self.addCleanup(self.bus.close)
        self.home = e2e.Home()
        self.addCleanup(self.home.cleanup)
        _, self.osc, self.console = self.home.write_ports_config()
        self.shots = Path(tempfile.mkdtemp(dir=self.home.root))
        # The screenshots kept for a person to look at, one folder a case.
        if keep := os.environ.get("ZELMOR_E2E_KEEP_SHOTS"):
            self.addCleanup(shutil.copytree, self.shots, Path(keep) / self.id().rsplit(".", 1)[-1], dirs_exist_ok=True)
        # The welcome was seen: only the first-run case meets it.
        self.setup_file = self.home.data / "ovanti-zelmor" / "setup.toml"
        self.setup_file.parent.mkdir(parents=True, exist_ok=True)
        self.setup_file.write_text("shown = true\n")

    def peer(self, *args: str) -> str:
        return self.x.tool([PEER, *args], env=self.bus.env())

    def start_app(self, bus: bool = True, env: dict[str, str | None] | None = None,
                  args: tuple[str, ...] = ()) -> e2e.AppHub:
        app = e2e.AppHub(self.home, self.console, self.x, self.bus if bus else None, env=env, args=args)
        self.addCleanup(app.__exit__)
        app.wait_stdout(e2e.BANNER)
        self.assertTrue(self.x.until(lambda: self.x.windows_of("ovanti-zelmor"), 30), app.stderr)
        return app

    def marked_app(self, env: dict[str, str | None] | None = None) -> tuple[e2e.AppHub, str, Path]:
        """`app` without a session bus, its window mapped and its marks file."""
        marks = self.shots / "marks.jsonl"
        app = self.start_app(bus=False, env={"ZELMOR_UI_MARKS": str(marks), **(env or {})})
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.assertTrue(self.x.until(lambda: self.mapped(window)), self.x.info(window))
        return app, window, marks

    def mapped(self, window: str) -> bool:
        return self.x.info(window).get("Map State") == "IsViewable"

    def mix_tab_drawn(self, marks: Path) -> None:
        """Waits for the Mix tab's first frame. The OSC inputs the page had at
        its first look stay hidden until they play; one a case adds for the
        tab to list is added after this, or a window slow to draw its first
        frame would count it among those."""
        self.assertTrue(self.x.until(lambda: "main-fold" in self.marks_of(marks)["ids"], 30),
                        self.marks_of(marks)["ids"].keys())

    def marks_of(self, marks: Path) -> dict:
        """The last drawn frame's marks by id, its rects by name and its texts."""
        frames = self.frames(marks, 1)
        if not frames:
            return {"ids": {}, "rects": {}, "texts": []}
        last = frames[-1]
        return {"ids": {m["id"]: m["rect"] for m in last["inspector-marks"]},
                "rects": {r["name"]: r["rect"] for r in last["rects"]}, "texts": [t["text"] for t in last["texts"]]}

    def click_mark(self, window: str, marks: Path, mark: str, times: int = 1) -> None:
        """Clicks the control marked `mark` where the window last drew it."""
        self.assertTrue(self.x.until(lambda: self.newest(marks, "inspector-marks", "id", mark), 15), mark)
        x0, y0, x1, y1 = self.steady(marks, mark) or self.newest(marks, "inspector-marks", "id", mark)[-1]
        self.x.tool(["xdotool", "mousemove", "--window", window, str(int((x0 + x1) / 2)), str(int((y0 + y1) / 2)),
                     "click", "--repeat", str(times), "--delay", "90", "1"])

    def double_click(self, window: str, marks: Path, mark: str, done) -> None:
        """Double-clicks `mark` until `done`: a loaded machine may draw the two
        clicks' presses in one frame, which the window reads as one click."""
        def once() -> bool:
            self.assertTrue(self.x.until(lambda: self.newest(marks, "inspector-marks", "id", mark), 15), mark)
            x0, y0, x1, y1 = self.newest(marks, "inspector-marks", "id", mark)[-1]
            self.x.tool(["xdotool", "mousemove", "--window", window, str(int((x0 + x1) / 2)), str(int((y0 + y1) / 2)),
                         "sleep", "0.1", "mousedown", "1", "sleep", "0.06", "mouseup", "1", "sleep", "0.1",
                         "mousedown", "1", "sleep", "0.06", "mouseup", "1"])
            return self.x.until(done, 3)
        self.assertTrue(self.x.until(once, 30), mark)

    def click(self, window: str, rect: list) -> None:
        x, y = int((rect[0] + rect[2]) / 2), int((rect[1] + rect[3]) / 2)
        self.x.tool(["xdotool", "mousemove", "--window", window, str(x), str(y)])
        self.x.tool(["xdotool", "mousemove", "--window", window, str(x + 1), str(y)])
        # Held over a few frames, as a person's click is, and followed by a
        # moment before the next: what the click opened takes the keyboard
        # on its first frame, and a press drawn in that frame is lost.
        self.x.tool(["xdotool", "mousedown", "1", "sleep", "0.3", "mouseup", "1", "sleep", "0.1"])

    def shows(self, marks: Path, pattern: str) -> bool:
        return any(re.fullmatch(pattern, t["text"]) for frame in self.frames(marks, 3) for t in frame["texts"])

    def gone(self, marks: Path, pattern: str) -> bool:
        """Whether no text matching `pattern` stands in the newest whole frame.
        `shows` looks through the last few frames, and a window that draws
        only when something changes may keep a frame that still held the
        text among them for good, though it drew two more without it."""
        return not any(re.fullmatch(pattern, text) for text in self.texts(marks))

    def press(self, window: str, marks: Path, mark: str) -> None:
        """Presses the control marked `mark` where the window last drew it, held over a few frames."""
        self.assertTrue(self.x.until(lambda: self.mark(marks, mark), 15), mark)
        self.click(window, self.steady(marks, mark) or self.mark(marks, mark))

    def texts(self, marks: Path) -> list[str]:
        return [t["text"] for t in self.last_frame(marks)["texts"]]

    def watch(self) -> subprocess.Popen:
        watcher = self.x.start([PEER, "watch"], env=self.bus.env(), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               text=True)
        self.assertEqual(watcher.stdout.readline().strip(), "watching")
        return watcher

    def right_click(self, window: str, rect: list) -> None:
        x, y = int((rect[0] + rect[2]) / 2), int((rect[1] + rect[3]) / 2)
        self.x.tool(["xdotool", "mousemove", "--window", window, str(x), str(y)])
        self.x.tool(["xdotool", "mousemove", "--window", window, str(x + 1), str(y)])
        self.x.tool(["xdotool", "mousedown", "3", "sleep", "0.3", "mouseup", "3"])

    # An input's plug-in chain in its inspector, over a folder holding the
    # CLAP and VST3 builds of two installed plug-ins and nothing else.
    def plugin_app(self, env: dict[str, str] | None = None) -> tuple[e2e.AppHub, str, Path]:
        names = ["ZamComp", "ZamEQ2"]
        if not all(Path(f"/usr/lib/{f}/{n}.{f}").exists() for n in names for f in ("clap", "vst3")):
            self.skipTest("zam-plugins are not installed")
        folder = self.home.root / "plugins"
        folder.mkdir()
        bundles = []
        for n in names:
            shutil.copy(f"/usr/lib/clap/{n}.clap", folder)
            shutil.copytree(f"/usr/lib/vst3/{n}.vst3", folder / f"{n}.vst3", symlinks=True)
            bundles += [folder / f"{n}.clap", folder / f"{n}.vst3"]
        self.x = e2e.XServer("1600x900x24")  # room for the panel's chain
        self.addCleanup(self.x.close)
        tone_clip_input(self.home, 440, 0.3)
        marks = self.shots / "marks.jsonl"
        app = self.start_app(bus=False, env={"ZELMOR_UI_MARKS": str(marks), "ZELMOR_PLUGIN_PATH": ":".join(map(str, bundles)),
                                             "ZELMOR_PLUGIN_PATH_ONLY": "1", **(env or {})})
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.assertTrue(self.x.until(lambda: self.mapped(window)), self.x.info(window))
        self.click_mark(window, marks, "input:local·tone")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "+ Add plugin"), 15), self.last_frame(marks)["texts"])
        return app, window, marks

    def still(self, app: e2e.AppHub, name: str) -> None:
        """The window's own picture, which no plug-in's editor covers."""
        shot = app.ctl("screenshot")
        (self.shots / f"{name}.png").write_bytes(base64.b64decode(shot["png_base64"]))
        Path(shot["png_path"]).unlink()

    def slots(self, app: e2e.AppHub) -> list[dict]:
        return [s for s in app.ctl("get_state").get("plugins", []) if s.get("channel") == "local·tone"]

    def drag_through(self, window: str, marks: Path, points: list[tuple[int, int]]) -> None:
        """Presses at the first point, moves through the others and lets go
        at the last, each step drawn by the window before the next, as a
        hand's drag is: what the case reads after it was drawn from the
        whole drag, and a slow window keeps pace with the steps."""
        def step(*args: str) -> None:
            drawn = self.drawn(marks)
            self.x.tool(["xdotool", *args])
            self.frames_since(marks, drawn)
        (x, y), *rest = points
        step("mousemove", "--window", window, str(x), str(y))
        step("mousedown", "1")
        for x, y in rest:
            step("mousemove", "--window", window, str(x), str(y))
        step("mouseup", "1")

    def drag_mark(self, window: str, marks: Path, id: str, dx: int, dy: int) -> None:
        x0, y0, x1, y1 = self.mark(marks, id)
        x, y = int((x0 + x1) / 2), int((y0 + y1) / 2)
        self.x.tool(["xdotool", "mousemove", "--window", window, str(x), str(y), "sleep", "0.2", "mousedown", "1",
                     "sleep", "0.3"])
        for step in range(1, 7):
            self.x.tool(["xdotool", "mousemove", "--window", window, str(x + dx * step // 6), str(y + dy * step // 6),
                         "sleep", "0.1"])
        self.x.tool(["xdotool", "sleep", "0.3", "mouseup", "1"])

    def mesh_hubs(self, names: dict[int, tuple[str, bool]], marks: Path):
        """`app` on hub 1 and `run` on hub 2 of a test network, each with the
        mesh named and on or off as `names` says; and a `ctl` of either."""
        net = e2e.TestNet(2)
        self.addCleanup(net.close)
        homes = {1: e2e.Home(), 2: e2e.Home()}
        for hub, (name, on) in names.items():
            self.addCleanup(homes[hub].cleanup)
            self.assertEqual(e2e.run(["config", "init"], home=homes[hub]).status, 0)
            config = homes[hub].config_dir / "zelmor.toml"
            config.write_text(config.read_text() + f'\n[mesh]\nenabled = {"true" if on else "false"}\n'
                              f'transport = "overlay"\nlisten = "{net.address(hub)}"\nname = "{name}"\n')
        seen = homes[1].data / "ovanti-zelmor" / "setup.toml"
        seen.parent.mkdir(parents=True, exist_ok=True)
        seen.write_text("shown = true\n")
        a = e2e.Running(["app"], home=homes[1], real_io="on", wrap=net.in_hub(1),
                        env={"ZELMOR_LOG": "info", "DISPLAY": self.x.display, "DBUS_SESSION_BUS_ADDRESS": None,
                             "XDG_RUNTIME_DIR": None, "ZELMOR_UI_MARKS": str(marks)})
        self.addCleanup(a.__exit__)
        a.wait_stdout(e2e.BANNER)
        b = e2e.Running(["run"], home=homes[2], env={"ZELMOR_LOG": "info"}, wrap=net.in_hub(2))
        self.addCleanup(b.__exit__)
        b.wait_stdout(e2e.BANNER)

        def ctl(hub: int, method: str, params: dict | None = None):
            args = [*net.in_hub(hub), e2e.program(), "ctl", method, *([json.dumps(params)] if params else [])]
            done = subprocess.run([*args, "--console", "127.0.0.1:9098"], env=e2e.environment(homes[hub]),
                                  cwd=homes[hub].work, capture_output=True, text=True, timeout=60,
                                  stdin=subprocess.DEVNULL)
            self.assertEqual(done.returncode, 0, f"{method}: {done.stderr}")
            return json.loads(done.stdout) if done.stdout.strip() else None
        return a, ctl

    # The main page's tabs, clicked by id through the marks file.
    def layered_app(self, vibes: list[str]) -> tuple[e2e.AppHub, str, Path]:
        self.console = self.home.write_layers_config("live", vibes[0])
        zelmor = self.home.music / "ovanti.audio" / "zelmor"
        routing = zelmor / "routing" / "live" / "routing.toml"
        routing.parent.mkdir(parents=True, exist_ok=True)
        routing.write_text('format = 1\n\n[[mix]]\nname = "wall"\nkind = "video"\ninputs = []\n')
        for vibe in vibes:
            (zelmor / "vibes" / vibe).mkdir(parents=True, exist_ok=True)
            (zelmor / "vibes" / vibe / "vibe.toml").write_text("format = 3\n\n[link]\ntempo = 120.0\n")
        marks = self.shots / "marks.jsonl"
        app = self.start_app(env={"ZELMOR_UI_MARKS": str(marks)})
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.assertTrue(self.x.until(lambda: self.mapped(window)))
        return app, window, marks

    @staticmethod
    def frames(marks: Path, last: int) -> list[dict]:
        """The newest `last` whole frames of the marks file, oldest first. The
        window appends one line per frame and writes its newline last, in
        pieces: what follows the last newline is a frame still being written,
        and a piece of it can end in a brace."""
        text = marks.read_text(errors="replace") if marks.exists() else ""
        return [json.loads(line) for line in text[: text.rfind("\n") + 1].splitlines()[-last:] if line]

    @staticmethod
    def drawn(marks: Path) -> int:
        """How many frames the window has drawn."""
        return marks.read_text(errors="replace").count("\n") if marks.exists() else 0

    def frames_since(self, marks: Path, drawn: int) -> None:
        """Waits until the window has drawn the frames that read what was sent
        after it had drawn `drawn`: an event comes in one frame and what it
        holds is let go in the next (three frames in all, or two and then a
        quiet window)."""
        second = []

        def passed() -> bool:
            n = self.drawn(marks) - drawn
            if n >= 2 and not second:
                second.append(time.monotonic())
            return n >= 3 or (n >= 2 and time.monotonic() - second[0] > 0.5)
        self.assertTrue(self.x.until(passed, 15), "the window drew no frame")

    def key_alone(self, window: str, marks: Path, *keys: str) -> None:
        """Presses each key on frames of its own, as a hand does: the window
        reads a key as held for the frame it came in, and a held Ctrl there
        drops the characters typed with it, a held BackSpace takes the last.
        A chord's modifiers are held down first and let go last, so that no
        frame sees its key without them."""
        def sent(*args: str) -> None:
            drawn = self.drawn(marks)
            self.x.tool(["xdotool", "windowactivate", "--sync", window, *args])
            self.frames_since(marks, drawn)
        for key in keys:
            *modifiers, last = key.split("+")
            if modifiers:
                sent("keydown", "+".join(modifiers))
            sent("key", last)
            if modifiers:
                sent("keyup", "+".join(modifiers))

    def type_alone(self, window: str, marks: Path, text: str, delay: int = 60) -> None:
        """Types `text` and waits until the window has read it."""
        drawn = self.drawn(marks)
        self.x.tool(["xdotool", "type", "--delay", str(delay), "--", text])
        self.frames_since(marks, drawn)

    def retype(self, window: str, marks: Path, text: str, delay: int = 60) -> None:
        """Replaces the text of the field that has the keyboard with `text`."""
        self.key_alone(window, marks, "ctrl+a", "BackSpace")
        self.type_alone(window, marks, text, delay)

    def last_frame(self, marks: Path) -> dict:
        frames = self.frames(marks, 1)
        return frames[-1] if frames else {"inspector-marks": [], "texts": []}

    def mark(self, marks: Path, id: str) -> list[float] | None:
        return next((m["rect"] for m in self.last_frame(marks)["inspector-marks"] if m["id"] == id), None)

    def steady(self, marks: Path, id: str) -> list[float] | None:
        """Where the window draws `id` once it stays there: the same in its
        last two frames, or in the last when no frame follows it for a
        moment. A control drawn for the first time can still move on the
        next frame, as the window settles its layout, and a click at the
        first place is lost."""
        deadline = time.monotonic() + 3
        while True:
            drawn = WindowCase.drawn(marks)
            frames = [frame["inspector-marks"] for frame in self.frames(marks, 2)]
            rects = [next((m["rect"] for m in frame if m["id"] == id), None) for frame in frames]
            if not rects or rects[-1] is None:
                return None
            if len(rects) == 2 and rects[0] == rects[1]:
                return rects[-1]
            quiet = time.monotonic() + 0.3
            while WindowCase.drawn(marks) == drawn and time.monotonic() < quiet:
                time.sleep(0.03)
            if WindowCase.drawn(marks) == drawn or time.monotonic() > deadline:
                return self.mark(marks, id)

    def click_bare(self, window: str, marks: Path, id: str) -> None:
        """Clicks `id` where no other control is drawn over it: a card's
        middle may hold a chip that keeps its own clicks."""
        self.assertTrue(self.x.until(lambda: self.steady(marks, id), 15), id)
        x0, y0, x1, y1 = self.steady(marks, id) or self.mark(marks, id)
        others = [m["rect"] for m in self.last_frame(marks)["inspector-marks"] if m["id"] != id]
        spots = [(x0 + (x1 - x0) * i / 8, y0 + (y1 - y0) * j / 6) for j in (3, 1, 5, 2, 4) for i in (4, 2, 6, 1, 7)]
        x, y = next(((x, y) for x, y in spots if not any(a <= x <= c and b <= y <= d for a, b, c, d in others)),
                    spots[0])
        self.x.tool(["xdotool", "mousemove", "--window", window, str(int(x)), str(int(y)), "click", "1"])

    def resize(self, window: str, marks: Path, width: int, height: int) -> None:
        """Resizes the window and waits until it has drawn its page at that
        size: marks read before then are where the controls were."""
        self.x.tool(["xdotool", "windowsize", "--sync", window, str(width), str(height)])

        def drawn() -> bool:
            page = self.marks_of(marks)["rects"].get("page")
            return page is not None and (round(page[2] - page[0]), round(page[3] - page[1])) == (width, height)
        self.assertTrue(self.x.until(drawn, 15), self.marks_of(marks)["rects"].get("page"))

    def shown(self, marks: Path, text: str) -> bool:
        return any(t["text"] == text for t in self.last_frame(marks)["texts"])

    def inspects(self, marks: Path, name: str) -> bool:
        """Whether the side panel's header names `name`. The Mix tab's rows
        show every name, selected or not: only the header says whose the
        panel is."""
        frame = self.last_frame(marks)
        head = next((m["rect"] for m in frame["inspector-marks"] if m["id"] == "name"), None)
        return head is not None and any(
            t["text"] == name and head[0] - 1 <= t["rect"][0] and t["rect"][2] <= head[2] + 1
            and head[1] - 1 <= t["rect"][1] and t["rect"][3] <= head[3] + 1 for t in frame["texts"])

    def keys(self, window: str, *keys: str):
        self.x.tool(["xdotool", "windowactivate", "--sync", window, "key", "--delay", "30", *keys])

    # A shortcut held over a few frames: the window reads keys as they stand
    # at each frame.
    def hold(self, window: str, key: str):
        self.x.tool(["xdotool", "windowactivate", "--sync", window, "keydown", key, "sleep", "0.3", "keyup", key])

    # The Control tab's mapping editor on a Launch Control XL that a node of
    # the test's own stands for on a private PipeWire.
    def surface_peer(self) -> tuple[Path, "Peer"]:
        """A private PipeWire's runtime folder and the peer standing there as a Launch Control XL."""
        from test_surfaces import Peer
        if not SURFACE_PEER or e2e.missing_programs(*e2e.PIPEWIRE_PROGRAMS):
            self.skipTest("the surface peer or PipeWire are missing")
        server = e2e.PrivatePipeWire("zelmor-mapping-sink", "Mapping Test Sink")
        self.addCleanup(server.close)
        why = server.start()
        if why:
            self.skipTest(why)
        peer = Peer(server.env, "Launch Control XL")
        self.addCleanup(peer.close)
        self.assertTrue(peer.wait(lambda lines: "ready" in lines), "the peer did not start")
        return server.runtime, peer

    def connected(self, app: e2e.AppHub) -> None:
        self.assertTrue(self.x.until(lambda: [c for c in app.ctl("list_controllers")["controllers"]
                                              if c["name"] == XL and c["connected"]], 30), app.stderr)

    def press_until(self, window: str, marks: Path, id: str, next_id: str) -> None:
        """Clicks `id` again until `next_id` is drawn (a click can land on a frame still settling)."""
        def pressed() -> bool:
            # Not drawn yet: looked for again at the next poll, not after a click's wait.
            if not (rect := self.steady(marks, id)):
                return bool(self.mark(marks, next_id))
            self.click(window, rect)
            return self.x.until(lambda: self.mark(marks, next_id), 3)
        self.assertTrue(self.x.until(pressed, 20), (id, next_id, self.last_frame(marks)["inspector-marks"]))

    def click_until(self, window: str, marks: Path, id: str, done, timeout: float = 20) -> bool:
        """Clicks `id` until `done`, again only when a click made nothing happen
        within a few seconds: a loaded hub may answer later than the next poll,
        and a second click on an Add would add twice."""
        def once() -> bool:
            if done():
                return True
            if not (rect := self.steady(marks, id)):
                return False
            self.click(window, rect)
            return self.x.until(done, 4)
        return self.x.until(once, timeout)

    def rows_of(self, app: e2e.AppHub) -> list[dict]:
        return app.ctl("get_controller_mapping", {"controller": XL})["rows"]

    def open_add_sheet(self, window: str, marks: Path) -> None:
        """Opens the add sheet from the Control tab's "Add a controller"."""
        self.assertTrue(self.x.until(lambda: self.keys(window, "ctrl+3") or self.mark(marks, "add-controller"), 30))

        # Held over frames, and again while the sheet is not drawn: a loaded
        # machine may draw a quick click's press and release in one frame.
        def opened() -> bool:
            if self.mark(marks, "add-go"):
                return True
            if self.mark(marks, "add-controller"):
                self.click(window, self.mark(marks, "add-controller"))
            return bool(self.x.until(lambda: self.mark(marks, "add-go"), 10))
        self.assertTrue(self.x.until(opened, 40), self.last_frame(marks)["texts"])

    def clip_typed(self, window: str, marks: Path, file: str, delay: int = 60) -> None:
        """Picks the open add sheet's clip row and types `file` in its field."""
        self.click_mark(window, marks, "add-kind:5")
        self.click_mark(window, marks, "add-row:clip")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "add-clip-file"), 15))

        # The picked row scrolls into view first: typed again until the field has it.
        def typed() -> bool:
            drawn = self.drawn(marks)
            self.click_mark(window, marks, "add-clip-file")
            self.frames_since(marks, drawn)
            self.retype(window, marks, file, delay)
            return self.x.until(lambda: not self.shown(marks, "the clip's file"), 3)
        self.assertTrue(self.x.until(typed, 30))

    def newest(self, marks: Path, kind: str, key: str, value: str) -> list:
        """The rects under `value` in the newest frames of the marks file."""
        return [m["rect"] for frame in self.frames(marks, 3) for m in frame[kind] if m[key] == value]

    def flat(self, shot: Path) -> bool:
        """Whether the picture is one colour (its grey deviation near 0)."""
        spread = subprocess.run(["convert", str(shot), "-colorspace", "Gray", "-format", "%[fx:standard_deviation]",
                                 "info:"], capture_output=True, text=True, check=True).stdout
        return float(spread) < 0.01
