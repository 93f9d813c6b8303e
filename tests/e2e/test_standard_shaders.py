"""A hub's start puts the nineteen standard shaders read-only into its data
folder and lists them as the Standard library, rewrites nothing on the next
start, runs on with a warning where the folder cannot be made, and answers
for the depth model that it is not set up on this hub, or where ONNX
Runtime was looked for when the model is set up and the runtime missing."""

import json
import os
import unittest
from pathlib import Path

import zelmor_e2e as e2e


class StandardShadersTest(unittest.TestCase):
    def setUp(self):
        self.home = e2e.Home()
        self.addCleanup(self.home.cleanup)
        self.folder = self.home.data / "ovanti-zelmor" / "shaders" / "standard"

    def start(self, machine: str = "") -> e2e.ConsoleHub:
        osc, console = e2e.free_port("udp"), e2e.free_port("tcp")
        self.home.write_config(f"[osc]\nlisten_port = {osc}\n\n[console]\nport = {console}\n{machine}")
        return e2e.ConsoleHub.start(self, self.home, console)

    def test_installed_read_only_listed_and_left_alone_on_the_next_start(self):
        hub = self.start()
        files = sorted(p.name for p in self.folder.iterdir())
        self.assertEqual(len(files), 19)
        for name in files:
            path = self.folder / name
            self.assertEqual(os.stat(path).st_mode & 0o222, 0, name)
            text = path.read_text()
            header = json.loads(text[text.index("/*") + 2:text.index("*/")])
            self.assertEqual(header["CREDIT"], "zelmor standard shaders", name)
            self.assertEqual(header["CATEGORIES"][0], "Standard", name)
        listed = hub.ctl("list_shaders")
        standard = [lib for lib in listed["libraries"] if lib["name"] == "Standard"]
        self.assertEqual(len(standard), 1)
        self.assertEqual(standard[0]["path"], str(self.folder))
        self.assertEqual(sorted(os.path.basename(f) for f in standard[0]["files"]), files)
        self.assertTrue(standard[0]["read_only"])
        self.assertNotIn("depth", listed)

        # A hub that can never install it refuses, and `ctl` fails with it.
        self.assertEqual(hub.refusal("install_depth_model"),
                         "Error: install_depth_model: depth model: not set up on this hub")
        self.assertEqual(hub.ctl("list_shaders")["depth"],
                         {"state": "unsupported", "line": "depth model: not set up on this hub"})
        hub.stop()

        times = {p.name: p.stat().st_mtime_ns for p in self.folder.iterdir()}
        self.start()
        self.assertEqual({p.name: p.stat().st_mtime_ns for p in self.folder.iterdir()}, times)

    def test_a_depth_model_set_up_without_its_runtime_says_where_it_looked(self):
        if any(Path(folder, "libonnxruntime.so.1").exists() for folder in ("/usr/lib", "/usr/local/lib")) or \
                list(Path("/usr/lib").glob("*-linux-gnu/libonnxruntime.so.1")):
            self.skipTest("this machine has ONNX Runtime installed")
        missing = str(self.home.root / "nowhere" / "libonnxruntime.so.1")
        hub = self.start(f'\n[depth]\nlib = "{missing}"\nurl = "http://127.0.0.1:9/m"\n'
                         'files = [{ path = "model.onnx", size = 1, sha256 = "00" }]\n')
        line = ("depth model: ONNX Runtime (libonnxruntime.so.1) is not installed: install it or set [depth] lib; "
                f"looked in {missing}, /usr/lib/libonnxruntime.so.1")
        self.assertTrue(hub.refusal("install_depth_model").startswith("Error: install_depth_model: " + line))
        self.assertEqual(hub.ctl("list_shaders")["depth"]["state"], "unsupported")

    def test_an_install_that_fails_on_one_file_offers_no_standard_folder(self):
        # A folder where the first file goes leaves the folder empty; where
        # the last goes, the other eighteen written.
        for blocked, written in (("ascii.fs", 0), ("wipe.fs", 18)):
            with self.subTest(blocked=blocked):
                self.setUp()
                (self.folder / blocked).mkdir(parents=True)
                hub = self.start()
                self.assertIn(f"could not write the standard shaders into {self.folder}: ", hub.stderr)
                self.assertEqual(len([p for p in self.folder.iterdir() if p.is_file()]), written)
                listed = hub.ctl("list_shaders")
                self.assertEqual([lib["name"] for lib in listed.get("libraries", []) if lib["name"] == "Standard"], [])
                hub.stop()

    def test_a_plain_file_where_the_folder_goes_costs_only_a_warning(self):
        self.folder.parent.mkdir(parents=True)
        self.folder.write_text("in the way")
        hub = self.start()
        self.assertIn(f"could not write the standard shaders into {self.folder}: Not a directory", hub.stderr)
        self.assertTrue(hub.alive())
        self.assertEqual(self.folder.read_text(), "in the way")


if __name__ == "__main__":
    e2e.main()
