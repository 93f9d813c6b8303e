"""A webcam as a video channel of a running hub. No camera is on this
machine, so the hub runs with `fake_camera.cpp` preloaded: a USB webcam's
V4L2 node at the C library's calls, under the hub's own camera code. The
camera is listed and its permission granted; added as `camera:<id>` it
feeds the stage mix, and once the stage sends as NDI it is live at its mode,
the engine renders it and the stage shows its colour; unplugged, the channel
says so and waits for it, and plugged in again it is live once more."""

import os
import unittest

import zelmor_e2e as e2e
from test_ndi_pictures import NdiPicturesCase

FAKE_CAMERA = os.environ.get("ZELMOR_FAKE_CAMERA_LIB", "")
GREY = "126 128 128\n"  # video-range Y U V
RED = "81 90 240\n"


class CameraPicturesTest(NdiPicturesCase):
    def setUp(self):
        super().setUp()
        if not FAKE_CAMERA:
            self.skipTest("the preloaded webcam is not built")
        self.plug = self.home.root / "camera"
        self.plug.write_text(GREY)

    def test_a_webcams_pictures_reach_the_stage_and_its_unplugging_is_seen(self):
        asan = os.environ.get("ASAN_OPTIONS", "detect_leaks=0")
        hub = self.start_hub({"LD_PRELOAD": FAKE_CAMERA, "ZELMOR_FAKE_CAMERA": str(self.plug),
                              # The webcam stands before the sanitizer's own wrappers.
                              "ASAN_OPTIONS": f"{asan}:verify_asan_link_order=0"})
        [camera] = hub.ctl("list_video_sources", {"kind": "camera"})["sources"]
        self.assertEqual((camera["source"], camera["name"], camera["provider"]),
                         ("camera:usb-fake-1", "Fake Cam", "v4l2"), camera)
        # Granted, since its node opens.
        [allowed] = [p for p in hub.ctl("permissions")["permissions"] if p["permission"] == "camera"]
        self.assertEqual(allowed["state"], "granted", allowed)
        hub.ctl("add_input", {"name": "cam", "kind": "video", "source": camera["source"]})
        hub.ctl("set_video_output", {"output": "stage", "ndi": "Zelmor Stage"})

        live = self.row_until(hub, "local·cam", lambda r: r.get("state") == "live" and r.get("frames", 0) >= 2)
        self.assertEqual((live["state"], live["width"], live["height"]), ("live", 640, 480), hub.stderr)
        self.engine_frames_rise(hub)
        hub.wait_stderr("ndi: receiving Zelmor Stage", timeout=30)
        self.assert_stage_shows(hub, (128, 128, 128))

        self.plug.unlink()
        hub.wait_stderr("video: cam's source camera:usb-fake-1 went (", timeout=20)
        shown = self.channel(hub.state_until(lambda s: self.channel(s).get("unplugged")))
        self.assertEqual((shown.get("unplugged"), shown.get("status")), (True, "Fake Cam isn't plugged in"), shown)
        # While it stays away the channel is tried again and found missing.
        waiting = "waiting for camera:usb-fake-1 (not there now)"
        row = self.row_until(hub, "local·cam", lambda r: r.get("status") == waiting)
        self.assertEqual((row["state"], row["status"]), ("waiting", waiting), hub.stderr)

        self.plug.write_text(RED)
        back = self.row_until(hub, "local·cam", lambda r: r.get("state") == "live", timeout=40)
        self.assertEqual((back["state"], back["width"], back["height"]), ("live", 640, 480), hub.stderr)
        self.assert_stage_shows(hub, (255, 0, 0))


if __name__ == "__main__":
    e2e.main()
