"""The video engine's GPU: for a setup with video, Vulkan's first adapter
named in the banner (lavapipe, chosen through the loader's driver setting), or
the reason there is none while the hub runs on without video; one device for
every engine the hub starts; and none at all for a hub without video until it
gains some."""

import glob
import json
import re
import unittest
from pathlib import Path

import zelmor_e2e as e2e

BANNER = re.compile(r"  config             → .*\n(?:  .*\n)*\n")


def lavapipe() -> str | None:
    for folder in ("/usr/share/vulkan/icd.d", "/etc/vulkan/icd.d"):
        found = sorted(glob.glob(f"{folder}/lvp_icd*.json"))
        if found:
            return found[0]
    return None


class VideoGpuTest(unittest.TestCase):
    def setUp(self):
        self.home = e2e.Home()
        self.addCleanup(self.home.cleanup)
        _, _, self.console = self.home.write_ports_config()

    def with_video(self) -> None:
        routing = self.home.music / "ovanti.audio" / "zelmor" / "routing" / "default"
        routing.mkdir(parents=True, exist_ok=True)
        (routing / "routing.toml").write_text('format = 1\n[[mix]]\nname = "stage"\nkind = "video"\ninputs = []\n')

    def start(self, driver: str) -> e2e.Running:
        hub = e2e.Running(["run"], home=self.home,
                          env={"ZELMOR_LOG": "info", "VK_ICD_FILENAMES": driver, "VK_DRIVER_FILES": driver})
        self.addCleanup(hub.__exit__)
        hub.wait_stdout(BANNER)
        return hub

    def answers(self, method: str = "get_state", params: dict | None = None) -> dict:
        done = e2e.run(["ctl", method, json.dumps(params or {}), "--console", f"127.0.0.1:{self.console}"],
                       home=self.home)
        self.assertEqual(done.status, 0, done.stderr)
        return json.loads(done.stdout)

    def test_lavapipe_is_the_video_gpu_of_every_engine(self):
        driver = lavapipe()
        if driver is None:
            self.skipTest("lavapipe is not installed (mesa-vulkan-drivers: scripts/setup)")
        self.with_video()
        hub = self.start(driver)
        self.assertRegex(hub.stdout, r"\n  video GPU          → llvmpipe \(.*\) \(Vulkan\)\n")
        self.assertIn("audio_rate", self.answers())
        # The engine starts, stops once nothing shows a picture, and starts
        # again: all on the device start-up opened.
        self.answers("add_video_output", {"name": "stage", "ndi": "Zelmor Stage"})
        hub.wait_stderr("video: engine on llvmpipe", timeout=20)
        self.answers("set_enabled", {"output": "stage", "enabled": False})
        hub.wait_stderr("video: the engine stops: nothing shows a picture", timeout=20)
        self.answers("set_enabled", {"output": "stage", "enabled": True})
        hub.wait_stderr(re.compile(r"(video: engine on llvmpipe.*){2}", re.S), timeout=20)
        self.assertEqual(hub.stderr.count("video: GPU llvmpipe"), 1, hub.stderr)

    def test_a_hub_without_video_opens_no_device_until_it_gains_some(self):
        driver = lavapipe()
        if driver is None:
            self.skipTest("lavapipe is not installed (mesa-vulkan-drivers: scripts/setup)")
        hub = self.start(driver)
        self.assertNotIn("video GPU", hub.stdout)
        self.assertNotIn("video: GPU", hub.stderr)
        maps = Path(f"/proc/{hub.pid}/maps")
        self.assertIn("audio_rate", self.answers())
        self.assertFalse("libvulkan" in maps.read_text(), "a hub without video maps Vulkan's loader")
        self.answers("add_video_output", {"name": "stage", "ndi": "Zelmor Stage"})
        hub.wait_stderr("video: engine on llvmpipe", timeout=20)
        self.assertEqual(hub.stderr.count("video: GPU llvmpipe"), 1, hub.stderr)
        self.assertTrue("libvulkan" in maps.read_text(), "a hub with video has not mapped Vulkan's loader")

    def test_without_a_driver_the_hub_says_why_and_runs_on(self):
        self.with_video()
        hub = self.start(str(self.home.root / "no-driver.json"))
        self.assertIn("\n  video              → off: no GPU adapter: Vulkan: no compatible Vulkan driver\n", hub.stdout)
        self.assertIn("the hub runs on without video", hub.stderr)
        self.assertIn("audio_rate", self.answers())


if __name__ == "__main__":
    e2e.main()
