"""The video engine's GPU at start: Vulkan's first adapter named in the banner
(lavapipe, chosen through the loader's driver setting), or the reason there is
none while the hub runs on without video."""

import glob
import json
import re
import unittest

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

    def start(self, driver: str) -> e2e.Running:
        hub = e2e.Running(["run"], home=self.home,
                          env={"ZELMOR_LOG": "info", "VK_ICD_FILENAMES": driver, "VK_DRIVER_FILES": driver})
        self.addCleanup(hub.__exit__)
        hub.wait_stdout(BANNER)
        return hub

    def answers(self) -> dict:
        done = e2e.run(["ctl", "get_state", "{}", "--console", f"127.0.0.1:{self.console}"], home=self.home)
        self.assertEqual(done.status, 0, done.stderr)
        return json.loads(done.stdout)

    def test_lavapipe_is_the_video_gpu(self):
        driver = lavapipe()
        if driver is None:
            self.skipTest("lavapipe is not installed (mesa-vulkan-drivers: scripts/setup)")
        hub = self.start(driver)
        self.assertRegex(hub.stdout, r"\n  video GPU          → llvmpipe \(.*\) \(Vulkan\)\n")
        self.assertIn("video: GPU llvmpipe", hub.stderr)
        self.assertIn("audio_rate", self.answers())

    def test_without_a_driver_the_hub_says_why_and_runs_on(self):
        hub = self.start(str(self.home.root / "no-driver.json"))
        self.assertIn("\n  video              → off: no GPU adapter: Vulkan: no compatible Vulkan driver\n", hub.stdout)
        self.assertIn("the hub runs on without video", hub.stderr)
        self.assertIn("audio_rate", self.answers())


if __name__ == "__main__":
    e2e.main()
