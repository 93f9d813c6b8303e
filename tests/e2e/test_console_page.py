"""The built-in console page in a real browser (Debian's headless chromium,
driven by puppeteer-core): it loads, shows the hub's state, and an edit made
on the page reaches the hub."""

import json
import os
import shutil
import subprocess
import unittest
from pathlib import Path

import zelmor_e2e as e2e

BROWSER = Path(__file__).parent / "browser"


class ConsolePageTest(unittest.TestCase):
    def test_the_page_shows_the_state_and_its_edit_reaches_the_hub(self):
        node = shutil.which("node")
        if not node or not shutil.which("chromium") or not (BROWSER / "node_modules" / "puppeteer-core").is_dir():
            self.fail("the browser test needs node, chromium and puppeteer-core: run scripts/setup")
        with e2e.Home() as home:
            _, _, port = home.write_ports_config()
            with e2e.Running(["run"], home=home) as hub:
                hub.wait_stdout(f"  zelmor hub console → http://127.0.0.1:{port}\n")
                profile = home.root / "chromium"
                env = {k: v for k, v in os.environ.items() if not k.startswith("ZELMOR_")}
                env["HOME"] = str(home.home)
                driven = subprocess.run(
                    [node, str(BROWSER / "console_page.mjs"), str(port), str(profile), str(home.root / "page.png")],
                    cwd=BROWSER, env=env, capture_output=True, text=True, timeout=120,
                )
                self.assertEqual(driven.returncode, 0, driven.stdout + driven.stderr)
                seen = json.loads(driven.stdout.strip().splitlines()[-1])
                self.assertEqual(seen["title"], "zelmor hub console")
                self.assertTrue(seen["state_shown"])
                self.assertEqual(seen["after"], seen["before"] + 10)
                self.assertNotEqual(seen["rev_before"], seen["rev_after"])
                self.assertEqual(seen["errors"], [])

                state = e2e.run(["ctl", "get_state", "--console", f"127.0.0.1:{port}"], home=home)
                self.assertEqual(state.status, 0, state.stderr)
                self.assertEqual(json.loads(state.stdout)["signal_delay_ms"], seen["after"])


    def test_the_page_tells_the_truth_as_the_hub_changes(self):
        node = shutil.which("node")
        if not node or not shutil.which("chromium") or not (BROWSER / "node_modules" / "puppeteer-core").is_dir():
            self.fail("the browser test needs node, chromium and puppeteer-core: run scripts/setup")
        with e2e.Home() as home:
            _, osc_port, port = home.write_ports_config()
            home.write_static_destination("/")
            with e2e.Running(["run"], home=home) as hub:
                hub.wait_stdout(f"  zelmor hub console → http://127.0.0.1:{port}\n")
                env = {k: v for k, v in os.environ.items() if not k.startswith("ZELMOR_")}
                env["HOME"] = str(home.home)
                env["ZELMOR_CTL_BIN"] = e2e.program()
                env["ZELMOR_CTL_ENV"] = json.dumps(e2e.environment(home))
                driven = subprocess.run(
                    [node, str(BROWSER / "console_truth.mjs"), str(port), str(osc_port), str(home.root / "chromium"),
                     str(home.root / "truth.png")],
                    cwd=BROWSER, env=env, capture_output=True, text=True, timeout=240,
                )
                self.assertEqual(driven.returncode, 0, driven.stdout + driven.stderr)
                seen = json.loads(driven.stdout.strip().splitlines()[-1])
        self.assertEqual(seen["errors"], [])
        self.assertEqual(seen["missing"], [])  # the icon too
        self.assertRegex(seen["recording_from_ctl"], r"^recording \S*from-ctl\S* · \d+ s$")
        self.assertRegex(seen["recording_from_page"], r"^recording \S*from-page")
        self.assertEqual(seen["refused"], "refused: recording not started: already recording")
        self.assertEqual(seen["refused_after_stop"], "")
        self.assertIn("out", seen["dests_before"])
        self.assertNotIn("out", seen["dests_after"])
        self.assertRegex(seen["history"], r"/truth/value 0\.1235 ← 127\.0\.0\.1:\d+ ")
        self.assertEqual(seen["addr_row"][2], "0.1235")
        self.assertRegex(seen["addr_row"][1], r"^\d+(\.\d)?/s$")
        # A NaN from a sender: its row stays, with a dash for the value.
        self.assertIsNotNone(seen["nan_row"], "the address whose value is a NaN is not in the list")
        self.assertEqual(seen["nan_row"][0::2], ["/truth/nan", "–"])
        self.assertEqual((seen["after_nan_row"] or [None] * 3)[2], "0.5")
        width, viewport = seen["page_width"]
        self.assertLessEqual(width, viewport)


if __name__ == "__main__":
    e2e.main()
