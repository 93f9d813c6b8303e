"""The mesh's test network of hub namespaces bridged by a wire namespace,
and hubs run and called inside it."""

from __future__ import annotations

import ctypes
import json
import os
import shutil
import subprocess
import tempfile
import threading
import time
from pathlib import Path
from typing import Callable, Iterable

from .home import environment, Home, program
from .running import BANNER, Finished, run, Running


CLONE_NEWNET = 0x40000000
TEST_NET = Path(__file__).resolve().parent.parent.parent / "support" / "test_net.sh"


class HubsInNet:
    """What a test of several hubs in a `TestNet` shares: each hub's `run`
    in its namespace, and `ctl` called there on the shipped console port.
    The test sets `net` (a `TestNet`) and `homes` (hub number to `Home`)."""

    CONSOLE = 9098  # the shipped configuration's, in each hub's own namespace

    def overlay_hubs(self, hubs: int, mesh: str = "", edit: Callable[[Home, str], str] | None = None) -> None:
        """Sets `net` to a `TestNet` of `hubs` hubs and `homes` to a home for
        each, its configuration made by `config init` with the mesh on over
        the overlay at the hub's address, `mesh` added to its `[mesh]` table
        ("{hub}" in it the hub's number); `edit` (the home and the text) may
        change the text first."""
        self.net = TestNet(hubs)
        self.addCleanup(self.net.close)
        self.homes = {}
        for hub in range(1, hubs + 1):
            home = Home()
            self.addCleanup(home.cleanup)
            self.assertEqual(run(["config", "init"], home=home).status, 0)
            config = home.config_dir / "zelmor.toml"
            text = config.read_text()
            if edit:
                text = edit(home, text)
            config.write_text(text + '\n[mesh]\nenabled = true\n' + mesh.replace("{hub}", str(hub))
                              + f'transport = "overlay"\n'
                              f'listen = "{TestNet.address(hub)}"\n')
            self.homes[hub] = home

    def kelp_hubs(self, *names: str, mesh: str = "") -> None:
        """Sets `net` to a `TestNet` of one hub a name and `homes` to a home
        for each, its configuration made by `config init` with the mesh on
        over kelp (the default transport) under that name, `mesh` added to
        its `[mesh]` table ("{address}" in it the hub's address)."""
        self.net = TestNet(len(names))
        self.addCleanup(self.net.close)
        self.homes = {}
        for hub, name in enumerate(names, start=1):
            home = self.homes[hub] = Home()
            self.addCleanup(home.cleanup)
            self.assertEqual(run(["config", "init"], home=home).status, 0)
            config = home.config_dir / "zelmor.toml"
            config.write_text(config.read_text() + '\n[mesh]\nenabled = true\n'
                              + mesh.replace("{address}", TestNet.address(hub)) + f'name = "{name}"\n')

    def start(self, hub: int) -> "Running":
        running = Running(["run"], home=self.homes[hub], env={"ZELMOR_LOG": "info"}, wrap=self.net.in_hub(hub))
        self.addCleanup(running.__exit__)
        running.wait_stdout(BANNER)
        return running

    def call(self, hub: int, method: str, params: dict | None = None) -> "Finished":
        home = self.homes[hub]
        args = [*self.net.in_hub(hub), program(), "ctl", method, *([json.dumps(params)] if params else [])]
        done = subprocess.run([*args, "--console", f"127.0.0.1:{self.CONSOLE}"], env=environment(home),
                              cwd=home.work, capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL)
        return Finished(done.returncode, done.stdout, done.stderr, None)

    def ctl(self, hub: int, method: str, params: dict | None = None):
        done = self.call(hub, method, params)
        self.assertEqual(done.status, 0, f"{method}: {done.stderr}")
        return json.loads(done.stdout) if done.stdout.strip() else None

    def until(self, what: str, get: Callable[[], object], accept: Callable[[object], bool], timeout: float = 30.0):
        """What `get` gives, asked again until `accept` takes it; the test
        fails with `what` and the last answer once `timeout` seconds have
        passed."""
        deadline = time.monotonic() + timeout
        while True:
            got = get()
            if accept(got):
                return got
            self.assertLess(time.monotonic(), deadline, f"{what}: {got}")
            time.sleep(0.2)

    def peers_until(self, hub: int, accept: Callable[[dict], bool], timeout: float = 10.0) -> dict:
        """The hub's `mesh_peers`, asked again until `accept` takes it; the
        test fails with the last answer once `timeout` seconds have passed."""
        deadline = time.monotonic() + timeout
        while True:
            peers = self.ctl(hub, "mesh_peers")
            if accept(peers):
                return peers
            self.assertLess(time.monotonic(), deadline, json.dumps(peers))
            time.sleep(0.2)


class TestNet:
    """The mesh's test network (tests/support/test_net.sh) inside this private
    namespace: hub namespaces 1..hubs at 10.77.0.1, 10.77.0.2, … on a wire
    namespace that bridges them. A context manager that takes it down on exit.
    """

    def __init__(self, hubs: int = 2, nat: bool = False) -> None:
        """nat: each hub behind a home router of its own instead (test_net.sh nat)."""
        self.hubs = hubs
        self.dir = Path(tempfile.mkdtemp(prefix="zelmor-net-"))
        self._script("nat" if nat else "up", str(hubs))

    def _script(self, *args: str) -> None:
        subprocess.run(["sh", str(TEST_NET), args[0], str(self.dir), *args[1:]], check=True, stdin=subprocess.DEVNULL)

    @staticmethod
    def address(hub: int) -> str:
        return f"10.77.0.{hub}"

    def in_wire(self) -> list[str]:
        """The words that run a command in the wire namespace, to put before it."""
        return ["sh", str(TEST_NET), "wire", str(self.dir)]

    def nat_udp(self, on: bool) -> None:
        """Whether the home routers forward UDP between them."""
        self._script("nat-udp", "on" if on else "off")

    def in_hub(self, hub: int) -> list[str]:
        """The words that run a command in hub `hub`'s namespace, to put before it."""
        return ["sh", str(TEST_NET), "hub", str(self.dir), str(hub)]

    def popen(self, hub: int, args: Iterable[str], **kwargs) -> subprocess.Popen:
        """Starts a command inside hub `hub`'s namespace."""
        return subprocess.Popen([*self.in_hub(hub), *args], **kwargs)

    def inside(self, hub: int, make: Callable[[], object]) -> object:
        """What `make` gives, called on a thread inside hub `hub`'s namespace:
        a socket it opens there stays there, whichever thread reads it."""
        made: list[object] = []

        def run() -> None:
            libc = ctypes.CDLL(None, use_errno=True)
            with open(self.dir / f"hub{hub}.pid") as holder:
                pid = holder.read().strip()
            fd = os.open(f"/proc/{pid}/ns/net", os.O_RDONLY)
            try:
                if libc.setns(fd, CLONE_NEWNET) != 0:
                    raise OSError(ctypes.get_errno(), f"setns into hub {hub}'s namespace")
            finally:
                os.close(fd)
            made.append(make())

        thread = threading.Thread(target=run)
        thread.start()
        thread.join()
        if not made:
            raise AssertionError(f"nothing was made in hub {hub}'s namespace")
        return made[0]

    def impair(self, delay_ms: int, jitter_ms: int, loss_pct: int, dup_pct: int = 0) -> None:
        """Hub 1 behind vde-wirefilter from the other hubs, each way."""
        self._script("impair", str(delay_ms), str(jitter_ms), str(loss_pct), str(dup_pct))

    def clean(self) -> None:
        self._script("clean")

    def drop(self, hub: int, match: str, percent: int, both: bool = False) -> None:
        """Hub `hub` drops `percent` % of what it receives (and, `both`, of
        what it sends) that the nftables match takes."""
        self._script("drop-both" if both else "drop", str(hub), match, str(percent))

    def close(self) -> None:
        self._script("down")
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self) -> "TestNet":
        return self

    def __exit__(self, *exc) -> None:
        self.close()
