"""The X server's displays, windows and apps as video sources of a running
hub: a private Xvfb with openbox, windows made and named by outside tools,
and `ctl list_video_sources` answering what they show."""

import subprocess
import unittest

import zelmor_e2e as e2e


MISSING = e2e.XServer.missing("xmessage", "wmctrl")


@unittest.skipIf(MISSING, f"needs {', '.join(MISSING)}")
class ScreensTest(unittest.TestCase):
    def setUp(self):
        self.x = e2e.XServer()
        self.addCleanup(self.x.close)
        self.home = e2e.Home()
        self.addCleanup(self.home.cleanup)
        _, _, console = self.home.write_ports_config()
        self.hub = e2e.ConsoleHub.start(self, self.home, console, real_io="on", env={"DISPLAY": self.x.display})

    def listed(self, kind: str) -> list[dict]:
        return self.hub.ctl("list_video_sources", {"kind": kind})["sources"]

    def test_displays_windows_and_apps_are_listed_as_the_server_shows_them(self):
        screens = self.listed("screen")
        self.assertEqual(len(screens), 1, screens)
        self.assertRegex(screens[0]["source"], r"^screen:\d+$")
        self.assertEqual(screens[0]["name"], "screen")
        self.assertEqual(screens[0]["detail"], "1280×720")
        self.assertEqual(screens[0]["provider"], "x11")

        self.x.start(["xmessage", "-title", "  Draft ", "hello"])
        self.assertTrue(self.x.until(lambda: self.listed("window")), "no window listed")
        [window] = self.listed("window")
        self.assertRegex(window["source"], r"^window:\d+$")
        self.assertEqual(window["name"], "Xmessage — Draft")
        self.assertEqual(window["detail"], "Xmessage")
        self.assertEqual([(a["source"], a["name"]) for a in self.listed("app")], [("app:Xmessage", "Xmessage")])

        # Renamed by the window manager's tool, the listing follows.
        wid = int(window["source"].split(":")[1])
        subprocess.run(["wmctrl", "-i", "-r", hex(wid), "-N", "Second draft"], env=self.x.env(), check=True)
        self.assertTrue(self.x.until(lambda: self.listed("window")[0]["name"] == "Xmessage — Second draft"))

        every = self.hub.ctl("list_video_sources")
        self.assertEqual([s["kind"] for s in every["sources"] if s["provider"] == "x11"],
                         ["screen", "window", "app"])
        self.assertFalse([n for n in every["notes"] if n.startswith("x11")], every["notes"])

    def test_permissions_are_as_linux_has_them(self):
        rows = {p["permission"]: p for p in self.hub.ctl("permissions")["permissions"]}
        screen, camera = rows["screen_recording"], rows["camera"]
        # X11 lets every client capture; nothing prompts and nothing needs a restart.
        self.assertEqual((screen["state"], screen["line"], screen["prompts"], screen["restart"], screen["url"]),
                         ("granted", "X11: every screen and window, nothing to allow", False, False, ""), screen)
        # No /dev/video* node here: nothing to grant or refuse.
        self.assertEqual((camera["state"], camera["line"], camera["prompts"]),
                         ("unknown", "no camera here: plug one in, then look again", False), camera)
        # Granted already: asking answers its row rather than refusing.
        self.assertEqual(self.hub.ctl("request_permission", {"permission": "screen_recording"}),
                         {"asked": "none", "status": screen})
        self.assertEqual(self.hub.refusal("request_permission", {"permission": "camera"}),
                         "Error: request_permission: Linux shows no prompt and no settings pane for Camera: "
                         "no camera here: plug one in, then look again")


class NoServerTest(unittest.TestCase):
    def test_without_an_x_server_the_listing_says_why(self):
        home = e2e.Home()
        self.addCleanup(home.cleanup)
        _, _, console = home.write_ports_config()
        hub = e2e.ConsoleHub.start(self, home, console, real_io="on", env={"DISPLAY": ":250"})
        every = hub.ctl("list_video_sources", {"kind": "screen"})
        self.assertEqual(every["sources"], [])
        self.assertEqual(every["notes"], ["x11: no X server answers at :250"])


if __name__ == "__main__":
    e2e.main()
