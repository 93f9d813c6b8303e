"""A display of a private Xvfb as a video channel of a running hub: added as
`screen:<n>` it feeds the stage mix, and once the stage output sends as NDI
the channel is live at the display's size, the engine renders it, and the
picture the console's NDI feed receives back from the stage has the colours
`xsetroot` paints; a window's channel ends as gone when the window closes
and is then waited for."""

import subprocess
import unittest

import zelmor_e2e as e2e
from test_ndi_pictures import NdiPicturesCase

PAINTED = (32, 96, 192)
REPAINTED = (200, 40, 16)


@unittest.skipIf(e2e.XServer.missing("xsetroot"), "needs the X tools of the window tests")
class ScreenPicturesTest(NdiPicturesCase):
    def setUp(self):
        super().setUp()
        self.x = e2e.XServer()
        self.addCleanup(self.x.close)

    def start_screen_hub(self) -> e2e.ConsoleHub:
        return self.start_hub({"DISPLAY": self.x.display})

    def test_a_screens_pictures_reach_the_engine_and_come_out_of_the_stage(self):
        subprocess.run(["xsetroot", "-solid", "#%02x%02x%02x" % PAINTED], env=self.x.env(), check=True)
        hub = self.start_screen_hub()
        [screen] = hub.ctl("list_video_sources", {"kind": "screen"})["sources"]
        hub.ctl("add_input", {"name": "desk", "kind": "video", "source": screen["source"]})
        hub.ctl("set_video_output", {"output": "stage", "ndi": "Zelmor Stage"})

        live = self.row_until(hub, "local·desk", lambda r: r.get("state") == "live" and r.get("frames", 0) >= 2)
        self.assertEqual((live["source"], live["state"], live["width"], live["height"]),
                         (screen["source"], "live", 1280, 720), hub.stderr)
        self.engine_frames_rise(hub)

        # The stage's picture, as the console's feed receives it from the
        # hub's own sender, follows what is painted on the display.
        hub.wait_stderr("ndi: receiving Zelmor Stage", timeout=30)
        self.assert_stage_shows(hub, PAINTED)
        subprocess.run(["xsetroot", "-solid", "#%02x%02x%02x" % REPAINTED], env=self.x.env(), check=True)
        self.assert_stage_shows(hub, REPAINTED)

    def test_a_closed_windows_channel_is_gone_then_waited_for(self):
        self.x.start(["xmessage", "-title", "Lyrics", "la la"])
        hub = self.start_screen_hub()
        self.assertTrue(self.x.until(lambda: hub.ctl("list_video_sources", {"kind": "window"})["sources"]),
                        "no window listed")
        [window] = hub.ctl("list_video_sources", {"kind": "window"})["sources"]
        hub.ctl("add_input", {"name": "lyrics", "kind": "video", "source": window["source"]})
        hub.ctl("set_video_output", {"output": "stage", "ndi": "Zelmor Stage"})
        self.row_until(hub, "local·lyrics", lambda r: r.get("state") == "live")

        wid = int(window["source"].split(":")[1])
        subprocess.run(["wmctrl", "-i", "-c", hex(wid)], env=self.x.env(), check=True)
        hub.wait_stderr(f"video: lyrics's source {window['source']} went (", timeout=20)
        waiting = f"waiting for {window['source']} (not there now)"
        row = self.row_until(hub, "local·lyrics", lambda r: r.get("status") == waiting)
        self.assertEqual((row["state"], row["status"]), ("waiting", waiting), hub.stderr)


if __name__ == "__main__":
    e2e.main()
