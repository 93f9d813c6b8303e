"""A private sound server and hubs that play through it."""

from __future__ import annotations

import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
from dataclasses import dataclass
from pathlib import Path

from .home import Home
from .running import BANNER, Running


PIPEWIRE_PROGRAMS = ("pipewire", "wireplumber", "dbus-run-session", "pw-cli")
# A shell loop that ends once the daemon in $XDG_RUNTIME_DIR listens, or after 20 s.
WHEN_LISTENING = 'i=0; while [ ! -S "$XDG_RUNTIME_DIR/pipewire-0" ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done; '


def missing_programs(*programs: str) -> list[str]:
    """The programs of the list that are not installed."""
    return [p for p in programs if not shutil.which(p)]


class PrivatePipeWire:
    """PipeWire and its session manager in a runtime folder of their own, with a
    null sink and no hardware; nothing reaches the user's own sound server.

    Give the hub `runtime` as its XDG_RUNTIME_DIR. `start` says why the server
    could not be had (the test then skips), or None once the sink is there.
    """

    def __init__(self, sink: str = "zelmor-test-sink", description: str = "Test Sink") -> None:
        self.sink = sink
        self.description = description
        self._dir = tempfile.TemporaryDirectory(prefix="zelmor-pw-")
        self.runtime = Path(self._dir.name)
        os.chmod(self.runtime, 0o700)
        self.env = {k: v for k, v in os.environ.items() if not k.startswith(("PIPEWIRE_", "XDG_RUNTIME_DIR"))}
        self.env["XDG_RUNTIME_DIR"] = str(self.runtime)
        # The session manager remembers where streams played: here, not in the user's home.
        self.env["XDG_STATE_HOME"] = str(self.runtime / "state")
        self.players: list[subprocess.Popen] = []
        log = open(self.runtime / "daemon.log", "wb")
        # WirePlumber needs a session bus, or it stops at once and nothing
        # links; it also stops when the daemon is not listening yet, so it
        # starts once the daemon's socket is there (at most 20 s).
        self.daemons = subprocess.Popen(
            ["dbus-run-session", "--", "sh", "-c", "pipewire & " + WHEN_LISTENING + "wireplumber & wait"],
            env=self.env, stdout=log, stderr=log, stdin=subprocess.DEVNULL, start_new_session=True)
        log.close()

    def start(self) -> str | None:
        deadline = time.monotonic() + 30
        while not (self.runtime / "pipewire-0").exists():
            if time.monotonic() > deadline or self.daemons.poll() is not None:
                return "the private PipeWire daemon did not start"
            time.sleep(0.05)
        made = subprocess.run(
            ["pw-cli", "create-node", "adapter",
             f"{{ factory.name=support.null-audio-sink node.name={self.sink} "
             f'node.description="{self.description}" media.class=Audio/Sink object.linger=true '
             "audio.position=[FL FR] }"],
            env=self.env, capture_output=True, timeout=30)
        if made.returncode != 0:
            return "pw-cli could not create the null sink: " + made.stderr.decode(errors="replace")
        return None

    def tool(self, args: list[str]) -> str:
        """Runs a tool of the server (an argument list, never a shell line) and gives its output."""
        done = subprocess.run(args, env=self.env, capture_output=True, text=True, timeout=30)
        if done.returncode != 0:
            raise AssertionError(f"{args[0]} failed: {done.stderr}")
        return done.stdout

    def play(self, program: str, wav: Path) -> subprocess.Popen:
        """Starts `program` (pw-cat or a copy of it) playing `wav` into the sink; stopped at close."""
        player = subprocess.Popen([program, "--playback", "--target", self.sink, str(wav)],
                                  env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  stdin=subprocess.DEVNULL)
        self.players.append(player)
        return player

    def close(self) -> None:
        for player in self.players:
            if player.poll() is None:
                player.terminate()
            player.wait()
        if self.daemons.poll() is None:
            os.killpg(self.daemons.pid, signal.SIGTERM)
            try:
                self.daemons.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.daemons.pid, signal.SIGKILL)
                self.daemons.wait()
        # The group's leader is gone, but a daemon it started may still be
        # writing its files on the way out: none is left to, and the folder
        # goes once the last has ended.
        try:
            os.killpg(self.daemons.pid, signal.SIGKILL)
        except OSError:
            pass  # none of the group is left
        deadline = time.monotonic() + 10
        while True:
            try:
                self._dir.cleanup()
                return
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.1)


@dataclass
class PipeWireHub:
    """A hub run with real devices on a private PipeWire: the server, the
    home, the console port, the hub and this machine's outputs file."""

    server: PrivatePipeWire
    home: Home
    console: int
    hub: Running
    outputs: Path


def pipewire_home(case: unittest.TestCase, sink: str, description: str) -> tuple[PrivatePipeWire, Home, int, int]:
    """Starts a private PipeWire whose null sink `sink` is shown as
    `description`, and makes a home whose configuration listens on free
    ports: (the server, the home, the OSC port, the console port). Both end
    with the case, which skips when no server can be had."""
    server = PrivatePipeWire(sink, description)
    case.addCleanup(server.close)
    why = server.start()
    if why:
        case.skipTest(why)
    home = Home()
    case.addCleanup(home.cleanup)
    _, osc, console = home.write_ports_config()
    return server, home, osc, console


def pipewire_hub(case: unittest.TestCase, sink: str, description: str, outputs: str) -> PipeWireHub:
    """A private PipeWire as `pipewire_home` makes it, and a hub on it whose
    outputs file is `outputs`; all of it ends with the case."""
    server, home, _, console = pipewire_home(case, sink, description)
    path = home.config_dir / "outputs" / "default.toml"
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(outputs)
    hub = Running(["run"], home=home, real_io="on",
                  env={"ZELMOR_LOG": "info", "XDG_RUNTIME_DIR": str(server.runtime)})
    case.addCleanup(hub.__exit__)
    hub.wait_stdout(BANNER)
    return PipeWireHub(server, home, console, hub, path)
