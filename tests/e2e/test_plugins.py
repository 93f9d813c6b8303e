"""The hub's plug-ins, reached through `ctl` on a running hub: the scan lists
the test plug-ins `ZELMOR_PLUGIN_PATH` names and this machine's installed
ones (Debian's zam-plugins, where installed)."""

import os
import unittest
from pathlib import Path

import zelmor_e2e as e2e

FIXTURES = Path(os.environ.get("ZELMOR_PLUGIN_FIXTURES", "/nonexistent"))
ZAM_EQ = Path("/usr/lib/clap/ZamEQ2.clap")


class PluginScanTest(unittest.TestCase):
    def start(self, only: bool):
        gain = FIXTURES / "clap" / "gain.clap"
        bundle = FIXTURES / "vst3" / "halvo-gain.vst3"
        if not gain.exists() or not bundle.exists():
            self.skipTest(f"the test plug-ins are not built ({FIXTURES})")
        self.home = e2e.Home()
        self.addCleanup(self.home.cleanup)
        _, _, console = self.home.write_ports_config()
        env = {"ZELMOR_PLUGIN_PATH": f"{gain}:{bundle}/", "ZELMOR_PLUGIN_PATH_ONLY": "1" if only else None}
        self.gain, self.bundle = str(gain), f"{bundle}/"
        return e2e.ConsoleHub.start(self, self.home, console, env=env)

    def test_the_scan_lists_the_named_bundles_and_the_installed_plugins(self):
        hub = self.start(only=False)
        listed = hub.ctl("plugin_scan", {})
        by_path = {(p["format"], p["id"]): p["path"] for p in listed["plugins"]}
        self.assertEqual(by_path[("clap", "org.halvo.test.gain")], self.gain)
        self.assertIn(self.bundle, {p["path"] for p in listed["plugins"] if p["format"] == "vst3"})
        if ZAM_EQ.exists():
            self.assertEqual(by_path[("clap", "com.zamaudio.ZamEQ2")], str(ZAM_EQ))
            self.assertIn("/usr/lib/vst3/ZamEQ2.vst3", {p["path"].rstrip("/") for p in listed["plugins"]})
        names = [(p.get("name") or p["id"]).lower() for p in listed["plugins"]]
        self.assertEqual(names, sorted(names), "sorted by the lower-cased name")

    def test_only_the_named_bundles_with_the_switch(self):
        hub = self.start(only=True)
        listed = hub.ctl("plugin_scan", {"retry": True})
        self.assertEqual({p["path"] for p in listed["plugins"]}, {self.gain, self.bundle})
        self.assertEqual(listed["failures"], [])


if __name__ == "__main__":
    e2e.main()
