"""Plug-in editors in `app` on a private X server: the test plug-ins' fixed
X11 editors (CLAP and VST3) and the installed ZamComp open in a window
named "Halvo — Plugin", in front of the hub's window, that fits their view and shows
their drawing; a close
request on that window clears the slot's `editor` while it plays on."""

import os
import re
import tempfile
import unittest
from pathlib import Path

import zelmor_e2e as e2e

MISSING = e2e.XServer.missing("import", "convert", "dbus-run-session")
PEER = os.environ.get("ZELMOR_X_PEER", "")
FIXTURES = Path(os.environ.get("ZELMOR_PLUGIN_FIXTURES", "/nonexistent"))
TITLE = "Halvo — Plugin"


@unittest.skipIf(MISSING or not PEER, f"needs {', '.join(MISSING) or 'ZELMOR_X_PEER'}")
class PluginEditorTest(unittest.TestCase):
    def setUp(self):
        self.x = e2e.XServer()
        self.addCleanup(self.x.close)
        self.home = e2e.Home()
        self.addCleanup(self.home.cleanup)
        _, _, console = self.home.write_ports_config()
        self.shots = Path(tempfile.mkdtemp(dir=self.home.root))
        self.app = e2e.AppHub(self.home, console, self.x, None, env={"ZELMOR_PLUGIN_PATH_ONLY": "1"})
        self.addCleanup(self.app.__exit__)
        self.app.wait_stdout(e2e.BANNER)
        # The hub's window is up and managed before an editor opens, as when
        # its user opens one from it.
        self.assertTrue(self.x.until(lambda: any(int(w, 0) in self.stacking() and
                                                 self.x.info(w).get("Map State") == "IsViewable"
                                                 for w in self.x.windows_of("ovanti-zelmor")), 30))

    def editors(self) -> list[str]:
        return self.x.tool(["xdotool", "search", "--name", f"^{TITLE}$"]).split()

    def slot(self, name: str) -> dict:
        return next(p for p in self.app.ctl("get_state").get("plugins", []) if p["name"] == name)

    def colours(self, window: str, name: str) -> int:
        shot = self.x.screenshot(window, self.shots / f"{name}.png")
        done = e2e.subprocess.run(["convert", str(shot), "-format", "%k", "info:"], capture_output=True, text=True,
                                  timeout=60)
        return int(done.stdout.strip() or 0)

    def open_editor(self, name: str) -> str:
        self.app.ctl("plugin_editor", {"slot": name, "open": True})
        self.assertTrue(self.slot(name).get("editor", False))
        self.assertTrue(self.x.until(lambda: len(self.editors()) == 1, 10), self.app.stderr)
        (window,) = self.editors()
        self.assertTrue(self.x.until(lambda: self.x.info(window).get("Map State") == "IsViewable"))
        # Opened at its user's request, it stands in front of the hub's own
        # window, where it is seen.
        self.assertTrue(self.x.until(lambda: self.in_front(int(window, 0)), 10), self.stacking())
        return window

    def stacking(self) -> list[int]:
        """The managed windows, bottom to top."""
        text = self.x.tool(["xprop", "-root", "_NET_CLIENT_LIST_STACKING"])
        return [int(w, 16) for w in re.findall(r"0x[0-9a-f]+", text)]

    def in_front(self, editor: int) -> bool:
        order = self.stacking()
        return editor in order and all(order.index(editor) > order.index(int(w, 0))
                                       for w in self.x.windows_of("ovanti-zelmor") if int(w, 0) in order)

    def test_fixed_editors_fit_their_view_and_close_on_a_close_request(self):
        cases = [("clap", {"path": str(FIXTURES / "clap" / "x11-editor.clap")}),
                 ("vst3", {"path": str(FIXTURES / "vst3" / "halvo-editor.vst3"),
                           "id": "halvo.single.gn1".encode().hex()})]
        for fmt, where in cases:
            with self.subTest(fmt):
                if not Path(where["path"]).exists():
                    self.skipTest(f"the test plug-ins are not built ({FIXTURES})")
                name = self.app.ctl("plugin_load", {"mix": "main", "slot": fmt, **where})["name"]
                window = self.open_editor(name)
                # Its fixed 320 × 200 view, fitted, and painted from the timer the host runs.
                self.assertTrue(self.x.until(lambda: (self.x.info(window)["Width"], self.x.info(window)["Height"])
                                             == ("320", "200")), self.x.info(window))
                self.assertTrue(self.x.until(lambda: self.colours(window, fmt) >= 2, 15))
                e2e.subprocess.run([PEER, "close", window], env=self.x.env(), timeout=30)
                state = self.app.state_until(lambda s: not self.slot(name).get("editor", False), 15)
                self.assertFalse(self.slot(name).get("editor", False), state)
                self.assertEqual(self.slot(name)["status"], "ready")
                self.assertTrue(self.x.until(lambda: not self.editors(), 15))
                self.app.ctl("plugin_unload", {"slot": name})

    def test_zamcomp_draws_its_own_editor_in_both_formats(self):
        for fmt, path in [("clap", Path("/usr/lib/clap/ZamComp.clap")), ("vst3", Path("/usr/lib/vst3/ZamComp.vst3"))]:
            with self.subTest(fmt):
                if not path.exists():
                    self.skipTest(f"{path} is not installed")
                name = self.app.ctl("plugin_load", {"mix": "main", "slot": f"zam-{fmt}", "path": str(path)})["name"]
                window = self.open_editor(name)
                self.assertTrue(self.x.until(lambda: self.colours(window, f"zam-{fmt}") > 1, 10))
                self.app.ctl("plugin_editor", {"slot": name, "open": False})
                self.assertFalse(self.slot(name).get("editor", False))
                self.assertTrue(self.x.until(lambda: not self.editors(), 15))
                self.assertEqual(self.slot(name)["status"], "ready")
        # `run` has no main side: it refuses in its words (see test_plugins).


if __name__ == "__main__":
    e2e.main()
