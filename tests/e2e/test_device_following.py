"""Outputs that follow the machine's devices, on a private PipeWire with null
sinks the test makes, renames, removes and makes the default, heard from
each sink's monitor."""

import json
import time
import unittest

import zelmor_e2e as e2e
from test_device_out import monitor_peak, node_props
from test_mix_edits import tone_clip_input

MISSING = e2e.missing_programs(*e2e.PIPEWIRE_PROGRAMS, "pw-record", "pw-metadata")


@unittest.skipIf(MISSING, f"{', '.join(MISSING)} missing: run scripts/setup")
class DeviceFollowingTest(unittest.TestCase):
    def start_hub(self, outputs: str | None) -> e2e.ConsoleHub:
        """Two sinks, "Alpha Out" (the default) and "Beta Out", and a hub
        playing a 0.25-peak tone through `main` to the destinations of
        `outputs` (None: no outputs file, as on a first run)."""
        self.server, home, _, console = e2e.pipewire_home(self, "zelmor-alpha", "Alpha Out")
        self.server.tool(["pw-cli", "create-node", "adapter", node_props("zelmor-beta", "Beta Out", "Audio/Sink")])
        self.make_default("zelmor-alpha")
        tone_clip_input(home, 440.0, 0.25)
        if outputs is not None:
            (home.config_dir / "outputs").mkdir(parents=True, exist_ok=True)
            (home.config_dir / "outputs" / "default.toml").write_text(outputs)
        self.home = home
        return e2e.ConsoleHub.start(self, home, console, real_io="on",
                                    env={"XDG_RUNTIME_DIR": str(self.server.runtime)})

    def make_default(self, node: str) -> None:
        self.server.tool(["pw-metadata", "0", "default.audio.sink", json.dumps({"name": node})])

    def heard_on(self, hub, loud: str, quiet: str, what: str, timeout: float = 30) -> None:
        """Waits until the tone is heard on `loud` and nothing on `quiet`."""
        deadline, seen = time.monotonic() + timeout, []
        while time.monotonic() < deadline:
            seen.append((round(monitor_peak(self.server, loud), 3), round(monitor_peak(self.server, quiet, 1.0), 3)))
            if 0.2 < seen[-1][0] < 0.3 and seen[-1][1] < 0.01:
                return
        self.fail(f"{what}: (peak on {loud}, on {quiet}) {seen}\n--- hub\n{hub.stderr}")

    def output_row(self, hub, dest: str, device: str) -> dict:
        """The output row of `dest` once it plays on `device`."""
        def row(state):
            return next(d for d in state["destinations"] if d["name"] == dest)["output"]
        found = row(hub.state_until(lambda s: row(s).get("name") == device))
        self.assertEqual(found.get("name"), device, f"{found}\n--- hub\n{hub.stderr}")
        return found

    def test_an_output_on_the_default_output_moves_with_the_default(self):
        hub = self.start_hub('format = 1\n[[dest]]\nname = "speakers"\naudio_out = ""\n')
        row = self.output_row(hub, "speakers", "Alpha Out")
        self.assertEqual((row["status"], row["device"]), ("playing", ""))
        self.heard_on(hub, "zelmor-alpha", "zelmor-beta", "the tone on the first default")

        self.make_default("zelmor-beta")
        row = self.output_row(hub, "speakers", "Beta Out")
        self.assertEqual((row["status"], row["device"]), ("playing", ""), row)
        self.heard_on(hub, "zelmor-beta", "zelmor-alpha", "the tone on the new default")
        hub.wait_stderr('dest speakers → audio out "Beta Out"')

    def test_a_first_run_plays_main_on_the_default_output(self):
        hub = self.start_hub(None)
        row = self.output_row(hub, "speakers", "Alpha Out")
        self.assertEqual((row["status"], row["device"]), ("playing", ""))
        self.heard_on(hub, "zelmor-alpha", "zelmor-beta", "the first run's tone")
        self.assertFalse((self.home.config_dir / "outputs" / "default.toml").exists(),
                         "the first run's output is written nowhere until an edit")


if __name__ == "__main__":
    e2e.main()
