"""Controllers through `ctl` against a running hub: the hub's own `local` and
an OSC input `td` play their defaults until mapped; a mapping is checked,
written to the running set's folder before the answer, played at once
(`oscsend` in, `oscdump` out), undone and redone with its file, and read
again after a restart; a file that cannot be written is named in the answer;
and `list_actions` labels what a control can drive. Every answer is checked
against the catalogue's result schema."""

import json
import os
import re
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

import zelmor_e2e as e2e

try:
    import jsonschema
except ImportError:  # the set-up installs it; without it the schemas are not checked
    jsonschema = None

SCHEMAS = os.environ.get("ZELMOR_API_SCHEMAS", "")
HEADER = ("# What each control of td does (zelmor's controller mapping).\n"
          "# Set from the window's Control tab or `set_controller_mapping`.\n\n")
TD_ROW = {"control": "/slider/1", "action": "osc/#1/x", "range": [1.0, 0.0]}
LOCAL_ROW = {"control": "/zelmor/local/audio/main/level", "action": "mix/main/channel/drums/gain"}


class OscDump:
    """`oscdump` on a free port, its lines kept as they come."""

    def __init__(self) -> None:
        self.port = e2e.free_port("udp")
        self.proc = subprocess.Popen(["oscdump", "-L", str(self.port)], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        self.lines: list[str] = []
        import threading
        threading.Thread(target=self._read, daemon=True).start()
        e2e.wait_udp_bound(self.port)

    def _read(self) -> None:
        for line in self.proc.stdout:
            self.lines.append(line.strip())

    def wait(self, pattern: str, timeout: float = 30) -> str | None:
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for line in list(self.lines):
                if re.search(pattern, line):
                    return line
            time.sleep(0.05)
        return None

    def close(self) -> None:
        self.proc.kill()
        self.proc.wait()


@unittest.skipIf(e2e.missing_programs("oscsend", "oscdump"), "oscsend or oscdump is missing")
class ControllersTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.schemas = None
        if SCHEMAS and jsonschema is not None:
            cls.schema_dir = tempfile.TemporaryDirectory()
            subprocess.run([SCHEMAS, cls.schema_dir.name], check=True)
            cls.schemas = Path(cls.schema_dir.name)

    def setUp(self):
        self.home = e2e.Home()
        self.addCleanup(self.home.cleanup)
        self.dump = OscDump()
        self.addCleanup(self.dump.close)
        self.td_port = e2e.free_port("udp")
        path, _, self.console = self.home.write_ports_config()
        config = self.home.config_dir
        (config / "inputs").mkdir(parents=True, exist_ok=True)
        (config / "inputs" / "default.toml").write_text(
            'format = 1\n[[input]]\nname = "local"\n'
            '[[input.channel]]\nname = "mic"\nkind = "audio"\nsource = "rtp:9310"\n'
            '[[input.channel]]\nname = "bass"\nkind = "audio"\nsource = "rtp:9312"\n'
            '[[input.channel]]\nname = "drums"\nkind = "audio"\nsource = "rtp:9314"\n'
            f'[[input.channel]]\nname = "td"\nkind = "osc"\nport = {self.td_port}\n')
        (config / "outputs").mkdir(parents=True, exist_ok=True)
        (config / "outputs" / "default.toml").write_text(
            'format = 1\n[sync]\nsignal_delay_ms = 0\ntd_round_trip_ms = 0\n'
            f'[[dest]]\nname = "td"\nhost = "127.0.0.1"\nport = {self.dump.port}\n'
            '[[dest]]\nname = "X"\naudio_out = ""\n')
        routing = self.home.music / "ovanti.audio" / "zelmor" / "routing" / "default"
        routing.mkdir(parents=True, exist_ok=True)
        (routing / "routing.toml").write_text(
            'format = 1\n[[mix]]\nname = "band"\nin = ["local·drums"]\n')
        self.set = path.parent / "mappings" / "default"
        self.hub = self.start()

    def start(self) -> e2e.ConsoleHub:
        return e2e.ConsoleHub.start(self, self.home, self.console)

    def call(self, method: str, params: dict | None = None):
        answer = self.hub.ctl(method, params)
        if self.schemas is not None:
            schema = json.loads((self.schemas / f"{method}.result.json").read_text())
            jsonschema.Draft202012Validator(schema).validate(answer)
        return answer

    def refusal(self, method: str, params: dict) -> str:
        """The refusal's own sentence, without `ctl`'s "Error: <method>: "."""
        said = self.hub.refusal(method, params)
        prefix = f"Error: {method}: "
        self.assertTrue(said.startswith(prefix), said)
        return said[len(prefix):]

    def mapping(self, controller: str) -> dict:
        return self.call("get_controller_mapping", {"controller": controller})

    def text(self, name: str) -> str | None:
        file = self.set / f"{name}.toml"
        return file.read_text() if file.exists() else None

    def played(self, value: float, expected: str) -> None:
        """`/slider/1` sent to td until oscdump shows `/x` at `expected`."""
        self.dump.lines.clear()
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            subprocess.run(["oscsend", "127.0.0.1", str(self.td_port), "/slider/1", "f", str(value)], check=True)
            if self.dump.wait(rf" /x f {re.escape(expected)}0*$", 0.3):
                return
        self.fail(f"no /x {expected} at oscdump: {self.dump.lines}\n{self.hub.stderr}")

    def test_a_mapping_is_checked_written_played_undone_and_read_again(self):
        for name, model in (("local", "local"), ("td", "osc")):
            self.assertEqual(self.mapping(name), {"controller": name, "model": model, "default": True, "rows": []})
        self.assertEqual(self.refusal("get_controller_mapping", {"controller": "x"}),
                         'no controller "x"; this machine knows: none')

        # Set: the file is there with its header before the answer, and plays.
        self.call("set_controller_mapping", {"controller": "td", "rows": [TD_ROW]})
        written = self.text("td")
        self.assertIsNotNone(written)
        self.assertTrue(written.startswith(HEADER + 'model = "osc"\n'), written)
        self.assertEqual(self.mapping("td"), {"controller": "td", "model": "osc", "default": False, "rows": [TD_ROW]})
        self.played(0.25, "0.75")
        self.call("set_controller_mapping", {"controller": "local", "rows": [LOCAL_ROW]})
        self.assertFalse(self.mapping("local")["default"])

        listed = self.call("list_controllers")["controllers"]
        self.assertEqual([c["name"] for c in listed], ["local", "td"])
        td = listed[1]
        self.assertTrue(td["connected"])
        self.assertEqual([(c["control"], c["kind"], c["actions"]) for c in td["controls"]],
                         [("/slider/1", "address", ["osc/#1/x"])])
        self.assertEqual(self.refusal("set_controller_mapping", {"controller": "x", "rows": []}),
                         'no controller "x"; this machine knows: local, td')
        self.assertEqual(self.refusal("set_controller_encoders", {"controller": "td", "encoders": "absolute"}),
                         "td (osc) has no encoder setting: only a Midi Fighter Twister's can be set either way")

        # Two wrong rows: both said, joined, and nothing written.
        wrong = [{"control": "slider", "action": "osc/#1/x"}, {"control": "/a", "action": "no such thing"}]
        said = self.refusal("set_controller_mapping", {"controller": "td", "rows": wrong})
        self.assertIn("row 1 (slider → osc/#1/x): an OSC input's control is an address pattern", said)
        self.assertIn("; row 2 (/a → no such thing): ", said)
        self.assertEqual(self.text("td"), written)

        # Reset removes the file; undo and redo put it back and take it away.
        self.call("set_controller_mapping", {"controller": "td", "rows": [], "reset": True})
        self.assertIsNone(self.text("td"))
        self.assertTrue(self.mapping("td")["default"])
        self.call("undo")
        self.assertEqual(self.text("td"), written)
        self.assertFalse(self.mapping("td")["default"])
        self.call("redo")
        self.assertIsNone(self.text("td"))
        self.call("undo")
        self.assertEqual(self.text("td"), written)
        self.played(0.5, "0.5")

        # A file that cannot be written: the edit plays all the same, and the
        # answer and the log say it will not outlive the run.
        blocker = self.set / "td.toml.saving"
        blocker.mkdir()
        (blocker / "keep").write_text("")
        patch = self.call("set_controller_mapping", {"controller": "td", "rows": [{**TD_ROW, "range": [0.0, 1.0]}]})
        self.assertEqual(len(patch["skipped"]), 1, patch)
        self.assertTrue(patch["skipped"][0].startswith("controllers: td not saved: "), patch)
        self.hub.wait_stderr("controllers: td not saved: ")
        self.assertEqual(self.text("td"), written)
        self.played(0.25, "0.25")
        (blocker / "keep").unlink()
        blocker.rmdir()

        # After a restart the hub plays what the files hold.
        self.hub.stop()
        self.hub = self.start()
        self.assertEqual(self.mapping("td"), {"controller": "td", "model": "osc", "default": False, "rows": [TD_ROW]})
        self.assertEqual(self.mapping("local")["rows"], [LOCAL_ROW])
        self.played(0.25, "0.75")

    def test_the_actions_are_labelled(self):
        answer = self.call("list_actions")
        what = {a["action"]: a["what"] for a in answer["actions"]}
        self.assertEqual(what["mix/main/channel/drums/gain"], "Gain of drums in main (#3)")
        self.assertEqual(what["latch"],
                         "Latch: while on, a press holds what its control drives where the press put it, "
                         "until pressed again")
        self.assertEqual(what["osc/td"], "Send to td (#1): append the address")
        self.assertEqual(what["out/X/mute"], "Mute of output X (#1), live")
        self.assertEqual(what["mix/band/channel/drums/gain"], "Gain of drums in band")
        self.assertNotIn("mix/band/channel/drums/solo", what)
        self.assertEqual(answer.get("deaf", []), [])
        # The engine's entries first, in the order the list is built.
        order = [a["action"] for a in answer["actions"]]
        self.assertLess(order.index("latch"), order.index("osc/td"))
        self.assertLess(order.index("out/X/mute"), order.index("mix/band/channel/drums/gain"))

        # A channel muted in main keeps its place among the strips `#n` counts.
        self.call("set_mix_mute", {"mix": "main", "input": "local\u00b7bass", "mute": True})
        what = {a["action"]: a["what"] for a in self.call("list_actions")["actions"]}
        self.assertEqual(what["mix/main/channel/bass/gain"], "Gain of bass in main (#2)")
        self.assertEqual(what["mix/main/channel/drums/gain"], "Gain of drums in main (#3)")


if __name__ == "__main__":
    e2e.main()
