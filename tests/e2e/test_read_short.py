"""A channel whose frames stop coming for a moment is shown as read short: a
hub on a private PipeWire captures the null sink's monitor; the sound server
is held still for half a second, and `ctl get_state` shows the channel's
`read_short` count, gone again ten seconds after the last short block."""

import json
import os
import signal
import time
import unittest
from pathlib import Path

import zelmor_e2e as e2e

SINK = "Short Sink"


def server_pids(session: int, name: str) -> list[int]:
    """The processes called `name` in the session `session` leads."""
    pids = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        comm = stat[stat.index("(") + 1 : stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2 :].split()
        if comm == name and int(fields[3]) == session:
            pids.append(int(entry.name))
    return pids


@unittest.skipIf(e2e.missing_programs(*e2e.PIPEWIRE_PROGRAMS), "PipeWire is not installed: run scripts/setup")
class ReadShortTest(unittest.TestCase):
    def channel(self) -> dict:
        done = e2e.run(["ctl", "get_state", "--console", f"127.0.0.1:{self.console}"], home=self.home, timeout=30)
        self.assertEqual(done.status, 0, done.stderr)
        local = next(i for i in json.loads(done.stdout)["inputs"] if i["name"] == "local")
        return next(c for c in local["channels"] if c["name"] == "room mic")

    def wait_channel(self, accept, timeout: float) -> dict:
        deadline = time.monotonic() + timeout
        row = self.channel()
        while not accept(row) and time.monotonic() < deadline:
            time.sleep(0.25)
            row = self.channel()
        return row

    def test_a_channel_whose_frames_stopped_a_moment_shows_read_short_for_ten_seconds(self):
        server, self.home, _, self.console = e2e.pipewire_home(self, "zelmor-short-sink", SINK)
        config = self.home.config_dir
        (config / "inputs").mkdir(parents=True, exist_ok=True)
        (config / "inputs" / "default.toml").write_text(
            'format = 1\n[[input]]\nname = "local"\n[[input.channel]]\n'
            f'name = "room mic"\nkind = "audio"\nsource = "{SINK}"\n')
        hub = e2e.Running(["run"], home=self.home, real_io="on",
                          env={"ZELMOR_LOG": "info", "XDG_RUNTIME_DIR": str(server.runtime)})
        self.addCleanup(hub.__exit__)
        hub.wait_stdout(e2e.BANNER)
        hub.wait_stderr("audio: mix input", timeout=30)
        # The capture's first seconds may come late on a loaded machine (the
        # count is honest then too): the case starts from a clear channel.
        time.sleep(2.0)
        settled = self.wait_channel(lambda c: "read_short" not in c, 40)
        self.assertNotIn("read_short", settled, hub.stderr)

        # The server held still: no frames reach the capture meanwhile, so
        # every block played short of them is mixed after `held`.
        daemons = server_pids(server.daemons.pid, "pipewire")
        self.assertTrue(daemons, "no PipeWire daemon found")
        held = time.monotonic()
        for pid in daemons:
            os.kill(pid, signal.SIGSTOP)
        try:
            time.sleep(0.5)
        finally:
            for pid in daemons:
                os.kill(pid, signal.SIGCONT)
        shown = self.wait_channel(lambda c: "read_short" in c, 10)
        self.assertGreater(shown.get("read_short", 0), 0, f"{shown}\n--- hub\n{hub.stderr}")
        seen = time.monotonic() - held

        # Gone ten seconds after the last short block (later on a machine so
        # loaded that the capture comes late again meanwhile). The hub's
        # clock is this one, so the time is counted from the stall: a `ctl`
        # run can take seconds on a busy machine, and the moment this side
        # first saw the count may lie most of those ten seconds after it.
        gone = self.wait_channel(lambda c: "read_short" not in c, 40)
        self.assertNotIn("read_short", gone, hub.stderr)
        self.assertGreaterEqual(
            time.monotonic() - held, 10.0,
            f"read short seen {seen:.2f} s after the stall began, gone {time.monotonic() - held:.2f} s after it"
            f"\n--- hub\n{hub.stderr}")


if __name__ == "__main__":
    e2e.main()
