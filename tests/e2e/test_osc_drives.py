"""A look's setting driven by an OSC address moves in a running hub when a
device sends to that address: named by the device's short address, as the
device sends it, and by its canonical twin; a fixed value set again and
again is what the running engine draws with."""

import time
import unittest

import zelmor_e2e as e2e
from test_level_drives import write_stage
from test_ndi import NdiCase, STAND_IN
from test_video_gpu import lavapipe


class OscDrivesTest(NdiCase):
    def test_a_setting_follows_a_devices_short_address_and_its_twin(self):
        driver = lavapipe()
        if driver is None:
            self.skipTest("lavapipe is not installed (mesa-vulkan-drivers: scripts/setup)")
        _, osc_port, console = self.home.write_ports_config()
        (self.home.config_dir / "inputs").mkdir(parents=True, exist_ok=True)
        (self.home.config_dir / "inputs" / "default.toml").write_text(
            'format = 1\n\n[[input]]\nname = "local"\n\n[[input.channel]]\nname = "desk"\nkind = "osc"\n'
            f'\n[ndi]\nenabled = true\nsource = "Zelmor"\nlib = "{STAND_IN}"\n')
        write_stage(self.home)
        hub = e2e.ConsoleHub.start(self, self.home, console, real_io="on",
                                   env={**self.env, "VK_ICD_FILENAMES": driver, "VK_DRIVER_FILES": driver})
        sender = e2e.OscPeer()
        for slot, address in (("short", "/zelmor/fader/2"), ("twin", "/zelmor/local/dev/fader/3")):
            hub.ctl("add_shader", {"mix": "stage", "file": str(self.home.work / "pump.frag"), "slot": slot})
            hub.ctl("set_shader_param_source",
                    {"mix": "stage", "slot": slot, "param": "gain", "source": {"osc": address}})

        def gains() -> dict:
            answer = hub.ctl("list_shaders", {"mix": "stage"})
            return {look["name"]: param.get("now")
                    for chain in answer.get("chains", []) if chain["mix"] == "stage"
                    for look in chain.get("shaders", [])
                    for param in look.get("params", []) if param["name"] == "gain"}

        deadline, last = time.monotonic() + 30, None
        while time.monotonic() < deadline:
            sender.send(osc_port, "/zelmor/fader/2", 0.6)
            sender.send(osc_port, "/zelmor/fader/3", 0.3)
            last = gains()
            if all(g is not None and abs(g - want) < 0.01
                   for g, want in ((last.get("short"), 0.6), (last.get("twin"), 0.3))):
                break
            time.sleep(0.2)
        self.assertAlmostEqual(last.get("short") or 0, 0.6, places=2, msg=f"{last}\n--- hub\n{hub.stderr}")
        self.assertAlmostEqual(last.get("twin") or 0, 0.3, places=2, msg=f"{last}\n--- hub\n{hub.stderr}")

        # A fixed value set again and again: the first puts the setting on
        # the look, each after it reaches the running engine as the value.
        hub.ctl("add_shader", {"mix": "stage", "file": str(self.home.work / "pump.frag"), "slot": "fixed"})
        for value in (0.2, 0.7, 0.4):
            hub.ctl("set_shader_param", {"mix": "stage", "slot": "fixed", "param": "gain", "value": value})
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline:
                last = gains()
                if last.get("fixed") is not None and abs(last["fixed"] - value) < 0.01:
                    break
                time.sleep(0.1)
            self.assertAlmostEqual(last.get("fixed") or 0, value, places=2, msg=f"{last}\n--- hub\n{hub.stderr}")
        self.assertAlmostEqual(last.get("short") or 0, 0.6, places=2, msg="the other looks keep theirs")
        self.assertTrue(hub.alive())


if __name__ == "__main__":
    e2e.main()
