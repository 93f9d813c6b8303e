"""The console's NDI feed through the stand-in runtime: with `[ndi]
enabled` the hub picks the sender whose name holds the `source` word,
"/ndi/status" tells what it receives, and a Node `ws` page on "/ndi" gets
the sender's frames, whose pixels ffprobe reads as raw UYVY video of that
size; with the feed off the status is the off record exactly."""

import json
import os
import shutil
import subprocess
import time
import unittest
from pathlib import Path

import zelmor_e2e as e2e
from test_ndi import NdiCase, STAND_IN

BROWSER = Path(__file__).resolve().parent / "browser"
OFF = (b'{"state":"off","source":"","error":"","width":0,"height":0,"fourcc":"","fps_in":0,'
       b'"fps_out":0,"pages":0,"age_ms":0}')


class NdiFeedTest(NdiCase):
    def hub(self, ndi: str) -> tuple[e2e.ConsoleHub, int]:
        console = self.config(STAND_IN, ndi=ndi)
        return e2e.ConsoleHub.start(self, self.home, console, env=self.env), console

    def status(self, port: int) -> dict:
        code, _, body = e2e.http_get(port, "/ndi/status")
        self.assertEqual(code, 200)
        return json.loads(body)

    def test_with_the_feed_off_the_status_is_the_off_record(self):
        _, port = self.hub("")
        self.assertEqual(e2e.http_get(port, "/ndi/status")[2], OFF)

    def test_without_a_runtime_the_feed_is_in_error_and_the_hub_runs_on(self):
        console = self.config(str(self.home.root / "nowhere" / "libndi.so.6"), ndi="enabled = true\n")
        hub = e2e.ConsoleHub.start(self, self.home, console, env=self.env)
        hub.wait_stderr("ndi: the NDI runtime (libndi.so.6 or libndi.so.5) is not installed")
        status = self.status(console)
        self.assertEqual((status["state"], status["source"]), ("error", ""))
        self.assertTrue(status["error"].startswith("the NDI runtime (libndi.so.6 or libndi.so.5) is not installed"), status)
        self.assertEqual(hub.ctl("get_state")["ndi_max_fps"], 30)

    def test_a_ws_page_gets_the_chosen_senders_frames_as_raw_uyvy(self):
        node, ffprobe = shutil.which("node"), shutil.which("ffprobe")
        if not node or not (BROWSER / "node_modules" / "ws").is_dir():
            self.fail("the NDI feed test needs node and the ws package: run scripts/setup")
        if not ffprobe:
            self.fail("the NDI feed test needs ffprobe (Debian's ffmpeg): run scripts/setup")
        self.sender("Cam A", "--size", "64x36")
        self.sender("Stage B", "--size", "1920x1080", "--fourcc", "UYVY", "--fps", "10")
        hub, port = self.hub('enabled = true\nsource = "Stage"\n')
        hub.wait_stderr(f"ndi: receiving Stage B → ws://127.0.0.1:{port}/ndi", timeout=30)

        dump = self.home.root / "frame.uyvy"
        page = subprocess.run([node, str(BROWSER / "ndi_feed.mjs"), f"ws://127.0.0.1:{port}/ndi", "3", str(dump)],
                              capture_output=True, text=True, timeout=90)
        self.assertEqual(page.returncode, 0, page.stdout + page.stderr)
        seen = json.loads(page.stdout)
        frames = seen["frames"]
        self.assertEqual([(f["magic"], f["fourcc"], f["width"], f["height"], f["bytes"]) for f in frames],
                         [("ZNDI", "UYVY", 1920, 1080, 24 + 1920 * 1080 * 2)] * 3)
        self.assertEqual(frames, sorted(frames, key=lambda f: f["us"]))
        self.assertGreater(frames[0]["us"], 0)

        probe = subprocess.run([ffprobe, "-v", "error", "-f", "rawvideo", "-pixel_format", "uyvy422",
                                "-video_size", "1920x1080", "-show_entries", "stream=width,height,pix_fmt",
                                "-count_frames", "-show_entries", "stream=nb_read_frames", "-of", "json",
                                str(dump)], capture_output=True, text=True, timeout=60)
        self.assertEqual(probe.returncode, 0, probe.stderr)
        stream = json.loads(probe.stdout)["streams"][0]
        self.assertEqual((stream["width"], stream["height"], stream["pix_fmt"], stream["nb_read_frames"]),
                         (1920, 1080, "uyvy422", "1"))
        # The sender's pattern: each byte steps by one along a row and by three down the rows.
        pixels = dump.read_bytes()
        row = 1920 * 2
        first = pixels[0]
        for y, x in ((0, 1), (0, 3839), (1, 0), (539, 1000), (1079, 3839)):
            self.assertEqual(pixels[y * row + x], (first + 3 * y + x) & 0xFF, (y, x))

        deadline = time.monotonic() + 10
        while True:
            status = self.status(port)
            if status["fps_in"] > 0 or time.monotonic() > deadline:
                break
            time.sleep(0.6)
        self.assertEqual(list(status), ["state", "source", "error", "width", "height", "fourcc", "fps_in",
                                        "fps_out", "pages", "age_ms"])
        self.assertEqual((status["state"], status["source"], status["error"], status["width"], status["height"],
                          status["fourcc"]), ("receiving", "Stage B", "", 1920, 1080, "UYVY"))
        self.assertGreater(status["fps_in"], 0)
        self.assertLess(status["age_ms"], 5000)

    def status_until(self, port: int, accept, timeout: float = 20) -> dict:
        deadline = time.monotonic() + timeout
        while not accept(status := self.status(port)) and time.monotonic() < deadline:
            time.sleep(0.2)
        return status

    def test_the_feeds_sender_gone_is_waited_for_and_received_again(self):
        sender = self.sender("Stage B")
        hub, port = self.hub('enabled = true\nsource = "Stage"\n')
        hub.wait_stderr(f"ndi: receiving Stage B → ws://127.0.0.1:{port}/ndi", timeout=30)
        sender.terminate()
        sender.wait(10)
        gone = self.status_until(port, lambda s: s["error"] == "disconnected")
        self.assertEqual((gone["state"], gone["source"], gone["error"]), ("looking", "Stage B", "disconnected"))
        hub.wait_stderr("ndi: Stage B disconnected; waiting for it")
        # Started again, it listens elsewhere: the receiver finds it by its name.
        self.sender("Stage B")
        back = self.status_until(port, lambda s: s["state"] == "receiving" and s["age_ms"] < 1000)
        self.assertEqual((back["state"], back["source"], back["error"]), ("receiving", "Stage B", ""))

    def test_the_ndi_script_draws_odd_width_uyvy_whole_in_a_browser(self):
        node = shutil.which("node")
        if not node or not shutil.which("chromium") or not (BROWSER / "node_modules" / "puppeteer-core").is_dir():
            self.fail("the browser test needs node, chromium and puppeteer-core: run scripts/setup")
        _, port = self.hub("")
        env = {k: v for k, v in os.environ.items() if not k.startswith("ZELMOR_")}
        env["HOME"] = str(self.home.home)
        driven = subprocess.run([node, str(BROWSER / "ndi_page.mjs"), str(port), str(self.home.root / "chromium")],
                                cwd=BROWSER, env=env, capture_output=True, text=True, timeout=120)
        self.assertEqual(driven.returncode, 0, driven.stdout + driven.stderr)
        seen = json.loads(driven.stdout.strip().splitlines()[-1])
        self.assertEqual(seen["errors"], [])
        pictures = seen["pictures"]
        self.assertIsInstance(pictures, dict, pictures)

        def rgb(y: int, u: int, v: int) -> list[int]:
            # Video-range BT.709, as the script converts it.
            luma, cb, cr = (y - 16) / 219, u / 255 - 0.5, v / 255 - 0.5
            out = (luma + 1.5748 * cr, luma - 0.1873 * cb - 0.4681 * cr, luma + 1.8556 * cb)
            return [round(min(max(c, 0.0), 1.0) * 255) for c in out]

        odd = pictures["odd"]
        self.assertEqual((odd["width"], odd["height"], odd["hubUs"]), (3, 2, 123456789))
        # The last pixel of each row takes the chroma of its own group.
        want = [[rgb(235, 128, 128), rgb(16, 128, 128), rgb(81, 90, 240)],
                [rgb(16, 128, 128), rgb(235, 128, 128), rgb(126, 128, 128)]]
        for y, row in enumerate(want):
            for x, colour in enumerate(row):
                got = odd["rows"][y][x]
                for c in range(3):
                    self.assertAlmostEqual(got[c], colour[c], delta=3, msg=(y, x, got, colour))
        self.assertEqual(pictures["rgba"]["rows"], [[[255, 0, 0, 255], [0, 0, 255, 255]]])
        # A message shorter than its picture is not drawn.
        self.assertFalse(pictures["short"])


if __name__ == "__main__":
    e2e.main()
