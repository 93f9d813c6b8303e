"""The video sources of a running hub through `ctl`: the listing (with the
running vibe's clips), each video channel's health, the permissions and
asking for one, and `list`'s video section."""

import unittest

import zelmor_e2e as e2e

INPUTS = (
    "format = 1\n"
    "\n"
    "[[input]]\n"
    'name = "local"\n'
    "\n"
    "[[input.channel]]\n"
    'name = "cam"\n'
    'kind = "video"\n'
    'source = "camera:desk"\n'
    "\n"
    "[[input.channel]]\n"
    'name = "loop"\n'
    'kind = "video"\n'
    'source = "clip:clips/loop.mov"\n'
    "offset_ms = 40\n"
)

OFF = "this hub runs without real devices: cameras and screens refused (ZELMOR_NO_REAL_IO is set)"


def notes(home: e2e.Home) -> list[str]:
    return [f"v4l2: {OFF}", f"x11: {OFF}", f"ndi: {e2e.ndi_not_installed(home)}", "syphon: not yet (later)"]
NOT_SHOWN = "not shown: turn on a video out or open Video tab"


class VideoSourcesTest(unittest.TestCase):
    def setUp(self):
        self.home = e2e.Home()
        self.addCleanup(self.home.cleanup)
        config, _, console = self.home.write_ports_config()
        config.write_text(config.read_text() + '\n[layers]\nvibe = "set"\n')
        (self.home.config_dir / "inputs").mkdir(parents=True, exist_ok=True)
        (self.home.config_dir / "inputs" / "default.toml").write_text(INPUTS)
        vibe = self.home.music / "ovanti.audio" / "zelmor" / "vibes" / "set"
        (vibe / "clips").mkdir(parents=True)
        (vibe / "vibe.toml").write_text("format = 3\n")
        (vibe / "clips" / "loop.mov").write_bytes(b"")
        (vibe / "clips" / "bars.mp4").write_bytes(b"")
        self.hub = e2e.ConsoleHub.start(self, self.home, console)

    def test_the_listing_says_why_nothing_real_is_there_and_names_the_vibes_clips(self):
        every = self.hub.ctl("list_video_sources")
        self.assertEqual(every["sources"], [])
        self.assertEqual(every["notes"], notes(self.home))
        self.assertEqual(every.get("clips"), ["clips/bars.mp4", "clips/loop.mov"])
        cameras = self.hub.ctl("list_video_sources", {"kind": "camera"})
        self.assertEqual(cameras["notes"], notes(self.home)[:1])
        self.assertEqual(cameras.get("clips", []), [])
        self.assertIn("unknown variant `webcam`", self.hub.refusal("list_video_sources", {"kind": "webcam"}))

    def test_each_video_channel_reports_its_health(self):
        rows = self.hub.ctl("video_status")["list"]
        self.assertEqual([(r["channel"], r["source"], r["state"], r["status"]) for r in rows],
                         [("local·cam", "camera:desk", "idle", NOT_SHOWN),
                          ("local·loop", "clip:clips/loop.mov", "idle", NOT_SHOWN)])
        self.assertEqual(rows[1]["upstream_ms"], 40)
        self.assertNotIn("age_ms", rows[0])
        state = self.hub.ctl("get_state")
        self.assertIn(NOT_SHOWN, str(state))

    def test_permissions_are_not_looked_at_nor_asked_for(self):
        listed = self.hub.ctl("permissions")["permissions"]
        self.assertEqual([(p["permission"], p["state"], p["line"]) for p in listed],
                         [(k, "unknown", "not looked at on this hub")
                          for k in ("screen_recording", "system_audio_recording", "microphone", "camera")])
        self.assertEqual(
            self.hub.refusal("request_permission", {"permission": "camera"}),
            "Error: request_permission: this hub does not ask for permissions (it runs without real devices)")

    def test_list_prints_the_video_section_from_the_providers(self):
        done = e2e.run(["list"], home=self.home)
        self.assertEqual(done.status, 0, done.stderr)
        section = done.stdout.split('Video sources ([[input.channel]] kind = "video", source = "<source>"):\n')[1]
        self.assertEqual(section, "  (none)\n" + "".join(f"  {n}\n" for n in notes(self.home)))


if __name__ == "__main__":
    e2e.main()
