"""End-to-end harness: start the built ovanti-zelmor and talk to it as its users do.

Every test file ends with `zelmor_e2e.main()`. That call moves the whole test
process into a private network namespace where only loopback is up (with
multicast switched on and 224.0.0.0/4 routed to it), so nothing the program
sends -- beat-clock multicast, DNS-SD, OSC to a misconfigured host -- can leave
the machine. It then runs the file's unittest cases and prints a closing
summary.

Each program run gets a throwaway home (`Home`) with its own XDG folders and an
environment built from scratch: nothing of the caller's ZELMOR_* or coding-agent
variables leaks in, and the real-device switch is always set explicitly.

The program's path comes from the ZELMOR_BIN variable (ctest sets it).
"""

from __future__ import annotations

import base64
import ctypes
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import tomllib
import unittest
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Iterable

NETNS_MARK = "ZELMOR_E2E_NETNS"

# Variables that steer the program's real-device decision or its logging; a
# test states each one it wants, none is inherited from the caller.
STEERING_VARIABLES = (
    "ZELMOR_NO_REAL_IO",
    "ZELMOR_REAL_IO",
    "ZELMOR_UNDER_TEST",
    "PI_CODING_AGENT",
    "CLAUDECODE",
    "CODEX_SANDBOX",
    "GEMINI_CLI",
    "ZELMOR_LOG",
    "ZELMOR_LOG_STYLE",
    "RUST_LOG",
)


# ---------------------------------------------------------------------------
# The network namespace


def _ip_tool() -> str:
    found = shutil.which("ip") or next(
        (p for p in ("/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip") if os.path.exists(p)), None
    )
    if not found:
        raise SystemExit("e2e: the `ip` tool (iproute2) is missing; run scripts/setup")
    return found


def network_interfaces() -> list[str]:
    """The interfaces of this process's own network namespace (/sys shows the mounter's)."""
    with open("/proc/self/net/dev") as table:
        return sorted(line.split(":", 1)[0].strip() for line in table.readlines()[2:])


def isolate_network() -> None:
    """Re-executes this process inside `unshare --net` unless it already runs there.

    Inside, loopback is brought up with multicast on and a route for
    224.0.0.0/4; a namespace that shows any interface besides `lo` is refused,
    so a test can never run on the machine's real network.
    """
    if os.environ.get(NETNS_MARK) != "1":
        unshare = shutil.which("unshare") or "/usr/bin/unshare"
        command = [unshare, "--net"]
        if os.geteuid() != 0:
            command.append("--map-root-user")
        command += ["--", sys.executable, *sys.argv]
        env = dict(os.environ, **{NETNS_MARK: "1"})
        sys.stdout.flush()
        sys.stderr.flush()
        try:
            os.execve(unshare, command, env)
        except OSError as error:
            raise SystemExit(f"e2e: cannot enter a private network namespace ({error}); not running on the real network")
    ip = _ip_tool()
    for step in (["link", "set", "lo", "up"], ["link", "set", "lo", "multicast", "on"]):
        subprocess.run([ip, *step], check=True)
    # The route may already be there when a namespace is reused.
    subprocess.run([ip, "route", "replace", "224.0.0.0/4", "dev", "lo"], check=True)
    interfaces = network_interfaces()
    if interfaces != ["lo"]:
        raise SystemExit(f"e2e: the namespace has interfaces besides loopback: {interfaces}")


CLONE_NEWNET = 0x40000000
TEST_NET = Path(__file__).resolve().parent.parent / "support" / "test_net.sh"


class HubsInNet:
    """What a test of several hubs in a `TestNet` shares: each hub's `run`
    in its namespace, and `ctl` called there on the shipped console port.
    The test sets `net` (a `TestNet`) and `homes` (hub number to `Home`)."""

    CONSOLE = 9098  # the shipped configuration's, in each hub's own namespace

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

    def drop(self, hub: int, match: str, percent: int) -> None:
        """Hub `hub` drops `percent` % of what it receives that the nftables match takes."""
        self._script("drop", str(hub), match, str(percent))

    def close(self) -> None:
        self._script("down")
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self) -> "TestNet":
        return self

    def __exit__(self, *exc) -> None:
        self.close()


# ---------------------------------------------------------------------------
# Ports


def free_port(kind: str = "udp") -> int:
    """A port that is free on 127.0.0.1 right now (udp or tcp)."""
    sock_type = socket.SOCK_DGRAM if kind == "udp" else socket.SOCK_STREAM
    with socket.socket(socket.AF_INET, sock_type) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_udp_bound(port: int, timeout: float = 30.0) -> None:
    """Returns once a socket of this network namespace is bound to UDP `port`
    on any address (an outside receiver has started listening)."""
    suffix = f":{port:04X}"
    deadline = time.monotonic() + timeout
    while True:
        for table in ("/proc/net/udp", "/proc/net/udp6"):
            try:
                rows = Path(table).read_text().splitlines()[1:]
            except OSError:
                continue
            if any(row.split()[1].endswith(suffix) for row in rows if len(row.split()) > 1):
                return
        if time.monotonic() > deadline:
            raise AssertionError(f"nothing bound UDP port {port} within {timeout} s")
        time.sleep(0.02)


# ---------------------------------------------------------------------------
# A throwaway home


class Home:
    """A temporary HOME with its own XDG config, music, state and data folders."""

    def __init__(self) -> None:
        self._dir = tempfile.TemporaryDirectory(prefix="zelmor-e2e-")
        self.root = Path(self._dir.name)
        self.home = self.root / "home"
        self.config = self.root / "config"
        self.music = self.root / "music"
        self.state = self.root / "state"
        self.data = self.root / "data"
        self.work = self.root / "work"  # the program's current folder
        for folder in (self.home, self.config, self.music, self.state, self.data, self.work):
            folder.mkdir()

    @property
    def config_dir(self) -> Path:
        """The folder of the user configuration (zelmor.toml and run/)."""
        return self.config / "zelmor"

    @property
    def logs_dir(self) -> Path:
        """The folder of the start and panic logs."""
        return self.state / "ovanti-zelmor"

    def write_config(self, text: str) -> Path:
        """Writes the user configuration (zelmor.toml) and gives its path."""
        self.config_dir.mkdir(parents=True, exist_ok=True)
        path = self.config_dir / "zelmor.toml"
        path.write_text(text)
        return path

    def write_ports_config(self) -> tuple[Path, int, int]:
        """A user configuration on free ports: (its path, OSC port, console port)."""
        osc, console = free_port("udp"), free_port("tcp")
        return self.write_config(f"[osc]\nlisten_port = {osc}\n\n[console]\nport = {console}\n"), osc, console

    def write_layers_config(self, routing: str, vibe: str | None = None) -> int:
        """A user configuration on free ports that runs the routing `routing`
        (and the vibe `vibe`) of the folders: its console port."""
        osc, console = free_port("udp"), free_port("tcp")
        layers = f'routing = "{routing}"\n' + (f'vibe = "{vibe}"\n' if vibe else "")
        self.write_config(f"[layers]\n{layers}\n[osc]\nlisten_port = {osc}\n\n[console]\nport = {console}\n")
        return console

    def write_static_destination(self, subscribe: str) -> int:
        """One static destination "out" on a free UDP port, subscribed to `subscribe`
        from the first signal on (no signal delay): its port."""
        port = free_port("udp")
        outputs = self.config_dir / "outputs"
        outputs.mkdir(parents=True, exist_ok=True)
        (outputs / "default.toml").write_text(
            "format = 1\n[sync]\nsignal_delay_ms = 0\ntd_round_trip_ms = 0\n"
            f'[[dest]]\nname = "out"\nhost = "127.0.0.1"\nport = {port}\n')
        routing = self.music / "ovanti.audio" / "zelmor" / "routing" / "default"
        routing.mkdir(parents=True, exist_ok=True)
        (routing / "routing.toml").write_text(f'format = 1\n[[dest]]\nname = "out"\nsubscribe = ["{subscribe}"]\n')
        return port

    def env(self) -> dict[str, str]:
        return {
            "HOME": str(self.home),
            "XDG_CONFIG_HOME": str(self.config),
            "XDG_MUSIC_DIR": str(self.music),
            "XDG_STATE_HOME": str(self.state),
            "XDG_DATA_HOME": str(self.data),
        }

    def cleanup(self) -> None:
        self._dir.cleanup()

    def __enter__(self) -> "Home":
        return self

    def __exit__(self, *exc) -> None:
        self.cleanup()


# What the hub says of NDI on a machine without its runtime (and without the
# runtime variables): the load error, up to the places it looked in.
NDI_NOT_INSTALLED_HEAD = ("the NDI runtime (libndi.so.6 or libndi.so.5) is not installed — get NDI Tools or the "
                          "NDI SDK from https://ndi.video/tools/, or set [ndi] lib; looked in ")


def ndi_places(home: "Home") -> str:
    """The standard places of the NDI runtime, as the load error lists them
    for a hub in `home`."""
    folders = ["/usr/lib/", "/usr/local/lib/", "/usr/lib/x86_64-linux-gnu/",
               f"{home.home}/NDI SDK for Linux/lib/x86_64-linux-gnu/"]
    return ", ".join(folder + name for folder in folders for name in ("libndi.so.6", "libndi.so.5"))


def ndi_not_installed(home: "Home") -> str:
    """The whole load error of a hub in `home` without the runtime."""
    return NDI_NOT_INSTALLED_HEAD + ndi_places(home)


def program() -> str:
    """The built program, given only to a process inside its private network."""
    path = os.environ.get("ZELMOR_BIN")
    if not path or not os.access(path, os.X_OK):
        raise SystemExit("e2e: set ZELMOR_BIN to the built ovanti-zelmor (ctest does)")
    if network_interfaces() != ["lo"]:
        raise SystemExit("e2e: the program runs only inside a private network namespace: end the test file "
                         "with e2e.main(), which enters one")
    return path


def environment(home: Home | None, real_io: str | None = "off", extra: dict[str, str | None] | None = None) -> dict[str, str]:
    """The program's environment, built from scratch.

    real_io: "off" sets ZELMOR_NO_REAL_IO=1, "on" sets ZELMOR_REAL_IO=1, None
    sets neither (the test then states the variables itself in `extra`).
    A value of None in `extra` removes that variable.
    """
    env = {k: v for k, v in os.environ.items() if k not in STEERING_VARIABLES and not k.startswith("XDG_")}
    env.pop("HOME", None)
    env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
    env["NO_COLOR"] = "1"
    if home is not None:
        env.update(home.env())
    if real_io == "off":
        env["ZELMOR_NO_REAL_IO"] = "1"
    elif real_io == "on":
        env["ZELMOR_REAL_IO"] = "1"
    elif real_io is not None:
        raise ValueError(f"real_io must be 'off', 'on' or None, not {real_io!r}")
    for key, value in (extra or {}).items():
        if value is None:
            env.pop(key, None)
        else:
            env[key] = value
    return env


# ---------------------------------------------------------------------------
# Running the program


@dataclass
class Finished:
    """A finished run: its exit status (128+N after death by signal N), what it
    wrote, and the signal that killed it (None when it exited by itself)."""

    status: int
    stdout: str
    stderr: str
    killed_by: int | None = None


def run(
    args: Iterable[str],
    home: Home | None = None,
    real_io: str | None = "off",
    env: dict[str, str | None] | None = None,
    timeout: float = 90,
    cwd: str | os.PathLike | None = None,
) -> Finished:
    """Runs the program to its end and returns its status, stdout and stderr."""
    done = subprocess.run(
        [program(), *args],
        env=environment(home, real_io, env),
        cwd=cwd or (home.work if home else None),
        capture_output=True,
        timeout=timeout,
        stdin=subprocess.DEVNULL,
    )
    return Finished(
        _status(done.returncode),
        done.stdout.decode(errors="replace"),
        done.stderr.decode(errors="replace"),
        -done.returncode if done.returncode < 0 else None,
    )


def _status(returncode: int) -> int:
    # subprocess reports death by a signal as -N; a shell would say 128+N.
    return 128 - returncode if returncode < 0 else returncode


class _Collector:
    """Reads one pipe on a thread, so that a test can wait for text in it."""

    def __init__(self, pipe) -> None:
        self._pipe = pipe
        self._chunks: list[bytes] = []
        self._cond = threading.Condition()
        self._closed = False
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _read(self) -> None:
        while True:
            chunk = self._pipe.read1(65536) if hasattr(self._pipe, "read1") else self._pipe.read(65536)
            with self._cond:
                if not chunk:
                    self._closed = True
                    self._cond.notify_all()
                    return
                self._chunks.append(chunk)
                self._cond.notify_all()

    def text(self) -> str:
        with self._cond:
            return b"".join(self._chunks).decode(errors="replace")

    def wait_for(self, pattern: str | re.Pattern, timeout: float) -> re.Match | None:
        regex = re.compile(re.escape(pattern)) if isinstance(pattern, str) else pattern
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                found = regex.search(b"".join(self._chunks).decode(errors="replace"))
                if found or self._closed:
                    return found
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self._cond.wait(left)

    def join(self, timeout: float) -> None:
        self._thread.join(timeout)


class Running:
    """A program started in the background; a context manager that kills it on exit."""

    def __init__(
        self,
        args: Iterable[str],
        home: Home | None = None,
        real_io: str | None = "off",
        env: dict[str, str | None] | None = None,
        cwd: str | os.PathLike | None = None,
        wrap: list[str] | None = None,
    ) -> None:
        self.args = list(args)
        # `wrap` goes before the program: TestNet.in_hub runs it in a hub's namespace.
        self.process = subprocess.Popen(
            [*(wrap or []), program(), *self.args],
            env=environment(home, real_io, env),
            cwd=cwd or (home.work if home else None),
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
        )
        self._out = _Collector(self.process.stdout)
        self._err = _Collector(self.process.stderr)

    @property
    def pid(self) -> int:
        return self.process.pid

    @property
    def stdout(self) -> str:
        return self._out.text()

    @property
    def stderr(self) -> str:
        return self._err.text()

    def wait_stdout(self, pattern: str | re.Pattern, timeout: float = 60) -> re.Match:
        """Waits until stdout shows `pattern` (text or regex); fails the test otherwise."""
        found = self._out.wait_for(pattern, timeout)
        if not found:
            raise AssertionError(f"stdout never showed {pattern!r}\n--- stdout\n{self.stdout}\n--- stderr\n{self.stderr}"
                                 f"{self.stacks()}")
        return found

    def wait_stderr(self, pattern: str | re.Pattern, timeout: float = 60) -> re.Match:
        found = self._err.wait_for(pattern, timeout)
        if not found:
            raise AssertionError(f"stderr never showed {pattern!r}\n--- stdout\n{self.stdout}\n--- stderr\n{self.stderr}"
                                 f"{self.stacks()}")
        return found

    def stacks(self) -> str:
        """Where each thread of a process that is still running stands, when
        gdb is there to say: what a hub that hangs was waiting on."""
        if self.process.poll() is not None or not shutil.which("gdb"):
            return ""
        try:
            done = subprocess.run(["gdb", "-batch", "-nx", "-p", str(self.process.pid), "-ex", "thread apply all bt 30"],
                                  capture_output=True, text=True, timeout=60)
        except subprocess.TimeoutExpired:
            return "\n--- threads: gdb did not answer within 60 s"
        frames = [line for line in done.stdout.splitlines() if line.startswith(("Thread ", "#"))]
        return "\n--- threads\n" + "\n".join(frames[:600])

    def send_signal(self, sig: int) -> None:
        self.process.send_signal(sig)

    def wait(self, timeout: float = 60) -> Finished:
        """Waits for the end and gives the status (128+N after signal N) and both outputs."""
        try:
            code = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise AssertionError(f"{self.args} did not end within {timeout} s\n--- stderr\n{self.stderr}")
        self._out.join(5)
        self._err.join(5)
        return Finished(_status(code), self.stdout, self.stderr, -code if code < 0 else None)

    def stop(self, sig: int = signal.SIGINT, timeout: float = 60) -> Finished:
        """Sends `sig` and waits for the end."""
        if self.process.poll() is None:
            self.send_signal(sig)
        return self.wait(timeout)

    def alive(self) -> bool:
        return self.process.poll() is None

    def __enter__(self) -> "Running":
        return self

    def __exit__(self, *exc) -> None:
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        for pipe in (self.process.stdout, self.process.stderr):
            pipe.close()


# The start banner `run` prints once the hub listens.
BANNER = re.compile(r"  config             → .*\n(?:  .*\n)*\n")


def wait_take_frames(folder: Path, frames: int, timeout: float = 30.0) -> None:
    """Until the take in `folder` holds `frames` frames by its take.toml, or
    `timeout` runs out (a loaded machine may lock an input on late)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        time.sleep(0.5)
        meta = folder / "take.toml"
        if meta.exists() and tomllib.loads(meta.read_text()).get("frames", 0) >= frames:
            return


def wait_text(path: Path, accept: Callable[[str], bool], timeout: float = 30.0) -> str:
    """The file's text once `accept` takes it (empty while the file is
    missing), or as it is when `timeout` runs out."""
    deadline = time.monotonic() + timeout
    while True:
        text = path.read_text() if path.exists() else ""
        if accept(text) or time.monotonic() > deadline:
            return text
        time.sleep(0.05)


class ConsoleHub(Running):
    """A hub started with `run` in `home`, listening on its console port, and
    called as its users call it: through `ctl`."""

    def __init__(self, home: Home, console: int, env: dict[str, str | None] | None = None,
                 real_io: str | None = "off") -> None:
        super().__init__(["run"], home=home, real_io=real_io, env={"ZELMOR_LOG": "info", **(env or {})})
        self.home = home
        self.console = console

    @classmethod
    def start(cls, case: unittest.TestCase, home: Home, console: int, **kwargs) -> "ConsoleHub":
        """Starts the hub for `case`, stopped when the case ends, and waits
        until it is up."""
        hub = cls(home, console, **kwargs)
        case.addCleanup(hub.__exit__)
        hub.wait_stdout(BANNER)
        return hub

    def call(self, method: str, params: dict | str | None = None) -> Finished:
        """One `ctl` call; `params` as a dict, as JSON text, or none."""
        args = ["ctl", method]
        if params is not None:
            args.append(params if isinstance(params, str) else json.dumps(params))
        return run([*args, "--console", f"127.0.0.1:{self.console}"], home=self.home)

    def ctl(self, method: str, params: dict | str | None = None):
        """The answer of a call that must succeed, as JSON (None when empty)."""
        done = self.call(method, params)
        if done.status != 0:
            raise AssertionError(f"ctl {method} answered {done.status}\n--- stderr\n{done.stderr}")
        return json.loads(done.stdout) if done.stdout.strip() else None

    def refusal(self, method: str, params: dict | str | None = None) -> str:
        """The message of a call that must be refused."""
        done = self.call(method, params)
        if done.status != 1:
            raise AssertionError(f"ctl {method} answered {done.status}, not a refusal\n--- stdout\n{done.stdout}")
        return done.stderr.strip()

    def state_until(self, accept: Callable[[dict], bool], timeout: float = 30.0) -> dict:
        """The state once `accept` takes it, or as it is when `timeout` runs out."""
        return self.answer_until("get_state", accept, timeout=timeout)

    def answer_until(self, method: str, accept: Callable, params: dict | None = None, timeout: float = 30.0):
        """The answer of `method` once `accept` takes it, or as it is when `timeout` runs out."""
        deadline = time.monotonic() + timeout
        while True:
            answer = self.ctl(method, params)
            if accept(answer) or time.monotonic() > deadline:
                return answer
            time.sleep(0.2)


# ---------------------------------------------------------------------------
# Windows: a private X server, a session bus per test, and the app


class XServer:
    """Xvfb on a display number of its own choosing, with openbox."""

    TOOLS = ("Xvfb", "openbox", "xprop", "xwininfo", "xdotool")

    def __init__(self, size: str = "1280x720x24") -> None:
        self.processes: list[subprocess.Popen] = []
        read, write = os.pipe()
        server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", size,
                                   "-nolisten", "tcp", "-noreset"], pass_fds=(write,),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        self.processes.append(server)
        with os.fdopen(read) as out:
            number = out.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = f":{number}"
        self.start(["openbox", "--sm-disable"])
        self.until(lambda: "_NET_CLIENT_LIST_STACKING(WINDOW)" in self.tool(["xprop", "-root"]))

    @classmethod
    def missing(cls, *more: str) -> list[str]:
        """The tools this machine lacks for a test that needs them and `more`."""
        return [t for t in (*cls.TOOLS, *more) if not shutil.which(t)]

    def env(self) -> dict[str, str]:
        return {**os.environ, "DISPLAY": self.display}

    def start(self, args: list[str], env: dict[str, str] | None = None, **kwargs) -> subprocess.Popen:
        kwargs.setdefault("stdout", subprocess.DEVNULL)
        kwargs.setdefault("stderr", subprocess.DEVNULL)
        p = subprocess.Popen(args, env={**self.env(), **(env or {})}, **kwargs)
        self.processes.append(p)
        return p

    def tool(self, args: list[str], env: dict[str, str] | None = None) -> str:
        return subprocess.run(args, env={**self.env(), **(env or {})}, capture_output=True, text=True,
                              timeout=30).stdout

    @staticmethod
    def until(done, timeout: float = 10) -> bool:
        deadline = time.monotonic() + timeout
        while not done():
            if time.monotonic() > deadline:
                return False
            time.sleep(0.1)
        return True

    def windows_of(self, class_name: str) -> list[str]:
        """The ids of the windows of that X class, as xdotool finds them."""
        return self.tool(["xdotool", "search", "--class", f"^{class_name}$"]).split()

    def info(self, window: str) -> dict[str, str]:
        """xwininfo's fields of the window ("Width", "Map State", …)."""
        fields = {}
        for line in self.tool(["xwininfo", "-id", window]).splitlines():
            key, sep, value = line.strip().partition(": ")
            if sep:
                fields[key] = value.strip()
        return fields

    def screenshot(self, window: str, path: Path) -> Path:
        """The window's picture as ImageMagick's `import` takes it."""
        subprocess.run(["import", "-window", window, str(path)], env=self.env(), check=True, timeout=30,
                       capture_output=True)
        return path

    def close(self) -> None:
        for p in reversed(self.processes):
            if p.poll() is None:
                p.terminate()
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


def differing_pixels(a: Path, b: Path, fuzz: str = "10%") -> int:
    """How many pixels of two pictures differ by more than `fuzz`
    (ImageMagick's `compare`)."""
    done = subprocess.run(["compare", "-metric", "AE", "-fuzz", fuzz, str(a), str(b), "null:"],
                          capture_output=True, text=True, timeout=60)
    return int(float(done.stderr.split()[0]))


def words_in(picture: Path) -> str:
    """The words tesseract reads in the picture, enlarged first so the
    window's small type reads well."""
    big = picture.with_suffix(".big.png")
    subprocess.run(["convert", str(picture), "-resize", "200%", "-negate", str(big)], check=True, timeout=60)
    done = subprocess.run(["tesseract", str(big), "-", "--psm", "6"], capture_output=True, text=True, timeout=120)
    return done.stdout


class SessionBus:
    """A session bus of its own (dbus-run-session), ended with the test."""

    def __init__(self) -> None:
        self.process = subprocess.Popen(
            ["dbus-run-session", "--", "sh", "-c", 'echo "$DBUS_SESSION_BUS_ADDRESS"; exec cat'],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.process.stdout.readline().strip()
        if not self.address:
            raise RuntimeError("dbus-run-session gave no bus")

    def env(self) -> dict[str, str]:
        return {"DBUS_SESSION_BUS_ADDRESS": self.address}

    def send(self, *args: str, reply: bool = True) -> subprocess.CompletedProcess:
        """One dbus-send call on this bus."""
        head = ["dbus-send", f"--bus={self.address}", "--type=method_call"]
        if reply:
            head.append("--print-reply")
        return subprocess.run([*head, *args], capture_output=True, text=True, timeout=30)

    def close(self) -> None:
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class AppHub(Running):
    """`app` with real devices allowed, in `home`, on `x`'s display and the
    given bus (none: no session bus at all)."""

    def __init__(self, home: Home, console: int, x: XServer | None, bus: SessionBus | None,
                 env: dict[str, str | None] | None = None, args: Iterable[str] = ()) -> None:
        env = {"ZELMOR_LOG": "info", "DISPLAY": x.display if x else None,
               "DBUS_SESSION_BUS_ADDRESS": bus.address if bus else None, "XDG_RUNTIME_DIR": None, **(env or {})}
        super().__init__(["app", *args], home=home, real_io="on", env=env)
        self.home = home
        self.console = console

    call = ConsoleHub.call
    ctl = ConsoleHub.ctl
    state_until = ConsoleHub.state_until
    answer_until = ConsoleHub.answer_until


def port_free(port: int) -> bool:
    """Whether a TCP listener could take 127.0.0.1:`port` now (as servers
    do, past connections that closed a moment ago)."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            return False
    return True


# ---------------------------------------------------------------------------
# OSC: a small encoder and decoder for tests


@dataclass(frozen=True)
class Arg:
    """One OSC argument with its type tag, for values whose tag a plain Python value can't say."""

    tag: str
    value: object = None


@dataclass
class Message:
    address: str
    args: list[Arg] = field(default_factory=list)

    def values(self) -> list[object]:
        return [a.value for a in self.args]

    def tags(self) -> str:
        return "".join(a.tag for a in self.args)


@dataclass
class Bundle:
    timetag: int
    elements: list  # of Message and Bundle


def _pad(data: bytes) -> bytes:
    return data + b"\0" * (4 - len(data) % 4)


def _osc_string(text: str) -> bytes:
    return _pad(text.encode())


def _blob(data: bytes) -> bytes:
    body = struct.pack(">i", len(data)) + data
    return body + b"\0" * (-len(body) % 4)


def _as_arg(value: object) -> Arg:
    if isinstance(value, Arg):
        return value
    if value is True:
        return Arg("T", True)
    if value is False:
        return Arg("F", False)
    if value is None:
        return Arg("N", None)
    if isinstance(value, int):
        return Arg("i", value)
    if isinstance(value, float):
        return Arg("f", value)
    if isinstance(value, str):
        return Arg("s", value)
    if isinstance(value, (bytes, bytearray)):
        return Arg("b", bytes(value))
    raise TypeError(f"no OSC type for {value!r}")


def encode_message(address: str, *values: object) -> bytes:
    """An OSC message: int→i, float→f, str→s, bytes→b, True/False→T/F, None→N; Arg(tag, value) for others (h, d, t, c, m, S, I)."""
    args = [_as_arg(v) for v in values]
    out = [_osc_string(address), _osc_string("," + "".join(a.tag for a in args))]
    for a in args:
        if a.tag == "i":
            out.append(struct.pack(">i", a.value))
        elif a.tag == "f":
            out.append(struct.pack(">f", a.value))
        elif a.tag in "sS":
            out.append(_osc_string(a.value))
        elif a.tag == "b":
            out.append(_blob(a.value))
        elif a.tag == "h":
            out.append(struct.pack(">q", a.value))
        elif a.tag == "t":
            out.append(struct.pack(">Q", a.value))
        elif a.tag == "d":
            out.append(struct.pack(">d", a.value))
        elif a.tag == "c":
            out.append(struct.pack(">I", ord(a.value)))
        elif a.tag in ("r", "m"):
            out.append(bytes(a.value))
        elif a.tag in "TFNI":
            pass
        else:
            raise ValueError(f"unknown OSC tag {a.tag!r}")
    return b"".join(out)


def encode_bundle(timetag: int, *elements: bytes) -> bytes:
    """A bundle of already encoded elements (messages or bundles); timetag 1 means now."""
    out = [b"#bundle\0", struct.pack(">Q", timetag)]
    for element in elements:
        out.append(struct.pack(">i", len(element)) + element)
    return b"".join(out)


def _read_string(data: bytes, at: int) -> tuple[str, int]:
    end = data.find(b"\0", at)
    after = (end + 4) & ~3
    if end < 0 or after > len(data):
        raise ValueError("string without its NUL padding")
    return data[at:end].decode(), after


def decode(data: bytes) -> Message | Bundle:
    """Decodes one packet; raises ValueError on malformed input."""
    try:
        if data.startswith(b"#bundle\0"):
            (timetag,) = struct.unpack_from(">Q", data, 8)
            at, elements = 16, []
            while at < len(data):
                (size,) = struct.unpack_from(">i", data, at)
                if size < 0 or at + 4 + size > len(data):
                    raise ValueError("bundle element size past the end")
                elements.append(decode(data[at + 4 : at + 4 + size]))
                at += 4 + size
            return Bundle(timetag, elements)
        address, at = _read_string(data, 0)
        if at >= len(data):
            return Message(address)
        tags, at = _read_string(data, at)
        if not tags.startswith(","):
            raise ValueError(f"type tags without a comma: {tags!r}")
        args = []
        for tag in tags[1:]:
            if tag == "i":
                args.append(Arg("i", struct.unpack_from(">i", data, at)[0]))
                at += 4
            elif tag == "f":
                args.append(Arg("f", struct.unpack_from(">f", data, at)[0]))
                at += 4
            elif tag in "sS":
                text, at = _read_string(data, at)
                args.append(Arg(tag, text))
            elif tag == "b":
                (size,) = struct.unpack_from(">i", data, at)
                if size < 0 or at + 4 + size > len(data):
                    raise ValueError("blob size past the end")
                args.append(Arg("b", data[at + 4 : at + 4 + size]))
                at += 4 + size + (-size % 4)
            elif tag in "ht":
                args.append(Arg(tag, struct.unpack_from(">q" if tag == "h" else ">Q", data, at)[0]))
                at += 8
            elif tag == "d":
                args.append(Arg("d", struct.unpack_from(">d", data, at)[0]))
                at += 8
            elif tag == "c":
                args.append(Arg("c", chr(struct.unpack_from(">I", data, at)[0])))
                at += 4
            elif tag in "rm":
                args.append(Arg(tag, data[at : at + 4]))
                at += 4
            elif tag in "TF":
                args.append(Arg(tag, tag == "T"))
            elif tag in "NI":
                args.append(Arg(tag, None))
            else:
                raise ValueError(f"unknown OSC tag {tag!r}")
        return Message(address, args)
    except (struct.error, UnicodeDecodeError) as error:
        raise ValueError(f"malformed OSC packet: {error}") from error


def messages_of(packet: Message | Bundle) -> list[Message]:
    """Every message in a packet, bundles flattened in order."""
    if isinstance(packet, Message):
        return [packet]
    out: list[Message] = []
    for element in packet.elements:
        out.extend(messages_of(element))
    return out


class OscPeer:
    """A UDP socket on 127.0.0.1 (port 0 unless given) that sends and receives OSC."""

    def __init__(self, port: int = 0, host: str = "127.0.0.1") -> None:
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((host, port))
        self.port = self.sock.getsockname()[1]

    def send(self, port: int, address: str, *values: object, host: str = "127.0.0.1") -> None:
        self.sock.sendto(encode_message(address, *values), (host, port))

    def send_raw(self, port: int, data: bytes, host: str = "127.0.0.1") -> None:
        self.sock.sendto(data, (host, port))

    def recv_raw(self, timeout: float = 15) -> tuple[bytes, tuple[str, int]] | None:
        self.sock.settimeout(max(timeout, 0.001))
        try:
            return self.sock.recvfrom(65536)
        except socket.timeout:
            return None

    def recv(self, timeout: float = 15) -> Message | Bundle | None:
        got = self.recv_raw(timeout)
        return decode(got[0]) if got else None

    def collect(self, seconds: float) -> list[Message]:
        """Every message that arrives within `seconds`."""
        deadline = time.monotonic() + seconds
        out: list[Message] = []
        while (left := deadline - time.monotonic()) > 0:
            packet = self.recv(left)
            if packet is not None:
                out.extend(messages_of(packet))
        return out

    def recv_until(self, accept: Callable[[Message], bool], timeout: float = 15) -> Message | None:
        """The first message that `accept` takes, or None after `timeout`."""
        deadline = time.monotonic() + timeout
        while (left := deadline - time.monotonic()) > 0:
            packet = self.recv(left)
            if packet is None:
                return None
            for message in messages_of(packet):
                if accept(message):
                    return message
        return None

    def close(self) -> None:
        self.sock.close()

    def __enter__(self) -> "OscPeer":
        return self

    def __exit__(self, *exc) -> None:
        self.close()


# ---------------------------------------------------------------------------
# The console: HTTP and its WebSocket, spoken as a page or a script does


def http_get(port: int, path: str, headers: dict[str, str] | None = None, method: str = "GET") -> tuple[int, dict[str, str], bytes]:
    """One request to the console on 127.0.0.1: (status, headers by lower-case name, body)."""
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        lines = [f"{method} {path} HTTP/1.1", f"Host: 127.0.0.1:{port}"]
        lines += [f"{k}: {v}" for k, v in (headers or {}).items()]
        s.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        data = b""
        while chunk := s.recv(65536):
            data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    status_line, *header_lines = head.decode().split("\r\n")
    fields = {k.strip().lower(): v.strip() for k, _, v in (h.partition(":") for h in header_lines)}
    return int(status_line.split()[1]), fields, body


class ConsoleSocket:
    """A WebSocket on the console's "/ws": JSON messages in and out."""

    def __init__(self, port: int, path: str = "/ws", origin: str | None = None) -> None:
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        key = base64.b64encode(os.urandom(16)).decode()
        lines = [f"GET {path} HTTP/1.1", f"Host: 127.0.0.1:{port}", "Upgrade: websocket", "Connection: Upgrade",
                 f"Sec-WebSocket-Key: {key}", "Sec-WebSocket-Version: 13"]
        if origin is not None:
            lines.append(f"Origin: {origin}")
        self.sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(1)
            if not chunk:
                break
            head += chunk
        self.status = int(head.split(b" ", 2)[1]) if head else 0
        self._buffer = b""

    def send(self, message: dict | str) -> None:
        data = (message if isinstance(message, str) else json.dumps(message)).encode()
        mask = os.urandom(4)
        header = bytes([0x81])
        if len(data) < 126:
            header += bytes([0x80 | len(data)])
        elif len(data) < 65536:
            header += bytes([0x80 | 126]) + struct.pack(">H", len(data))
        else:
            header += bytes([0x80 | 127]) + struct.pack(">Q", len(data))
        self.sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def _read(self, n: int, deadline: float) -> bytes:
        while len(self._buffer) < n:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("no message from the console")
            self.sock.settimeout(left)
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("the console closed the connection")
            self._buffer += chunk
        out, self._buffer = self._buffer[:n], self._buffer[n:]
        return out

    def recv_frame(self, timeout: float = 15) -> tuple[int, bytes]:
        """The next frame, whatever its kind: (opcode, payload); 1 text, 2 binary, 8 close."""
        deadline = time.monotonic() + timeout
        b0, b1 = self._read(2, deadline)
        length = b1 & 0x7F
        if length == 126:
            length = struct.unpack(">H", self._read(2, deadline))[0]
        elif length == 127:
            length = struct.unpack(">Q", self._read(8, deadline))[0]
        return b0 & 0x0F, self._read(length, deadline)

    def recv(self, timeout: float = 15) -> dict:
        """The next text message, as JSON."""
        deadline = time.monotonic() + timeout
        while True:
            opcode, payload = self.recv_frame(max(0.0, deadline - time.monotonic()))
            if opcode == 0x1:
                return json.loads(payload)
            if opcode == 0x8:
                raise ConnectionError("the console closed the WebSocket")

    def recv_until(self, accept: Callable[[dict], bool], timeout: float = 15) -> dict:
        deadline = time.monotonic() + timeout
        while True:
            message = self.recv(max(0.01, deadline - time.monotonic()))
            if accept(message):
                return message

    def close(self) -> None:
        try:
            self.sock.sendall(bytes([0x88, 0x80]) + os.urandom(4))
        except OSError:
            pass
        self.sock.close()

    def __enter__(self) -> "ConsoleSocket":
        return self

    def __exit__(self, *exc) -> None:
        self.close()


# ---------------------------------------------------------------------------
# Running a test file


def main() -> None:
    """Isolates the network, runs the calling file's tests and prints a closing summary."""
    isolate_network()
    program()  # fail early, with the reason, when the program is not given
    name = Path(sys.argv[0]).stem
    runner = unittest.TextTestRunner(verbosity=2)
    test = unittest.main(module="__main__", testRunner=runner, exit=False, argv=[sys.argv[0], *sys.argv[1:]])
    result = test.result
    failed = [t.id() for t, _ in result.failures + result.errors + [(u, "") for u in result.unexpectedSuccesses]]
    print(
        f"\n{name}: {result.testsRun} run, {len(result.failures)} failed, {len(result.errors)} errors, "
        f"{len(result.skipped)} skipped",
        file=sys.stderr,
    )
    for test_id in failed:
        print(f"  not passed: {test_id}", file=sys.stderr)
    sys.exit(0 if result.wasSuccessful() else 1)


# ---------------------------------------------------------------------------
# A Link peer beside the hubs, and clock signals with their receive times

import queue  # noqa: E402  (kept with the helpers that use them)
import select  # noqa: E402


def link_peer_program() -> str:
    """The test Link peer (ovanti-link-peer): from ZELMOR_LINK_PEER, else beside the program's build."""
    path = os.environ.get("ZELMOR_LINK_PEER") or str(Path(program()).parent.parent / "ovanti-link" / "ovanti-link-peer")
    if not os.access(path, os.X_OK):
        raise SystemExit("e2e: set ZELMOR_LINK_PEER to the built ovanti-link-peer (ctest does)")
    return path


class LinkPeer:
    """ovanti-link-peer driven one command a line: found, tempo, play, stop, state, leave, quit.

    It joins Link as soon as it starts; `node` is its node id, which is also
    the id of a session it founds.
    """

    def __init__(self, timeout: float = 10, wrap: list[str] | None = None) -> None:
        # `wrap`: the words that run it elsewhere, as TestNet.in_hub gives them.
        self.process = subprocess.Popen(
            [*(wrap or []), link_peer_program()],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
            bufsize=1,
        )
        self._lines: "queue.Queue[str | None]" = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        ready = self._next(timeout)
        if not ready.startswith("ready "):
            raise AssertionError(f"the Link peer did not start: {ready!r} {self.process.stderr.read()}")
        self.node = ready[len("ready ") :]

    def _read(self) -> None:
        for line in self.process.stdout:
            self._lines.put(line.rstrip("\n"))
        self._lines.put(None)

    def _next(self, timeout: float) -> str:
        try:
            line = self._lines.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError("the Link peer did not answer") from None
        if line is None:
            self.process.wait(5)
            raise AssertionError(f"the Link peer ended: {self.process.stderr.read().strip()}")
        return line

    def ask(self, command: str, timeout: float = 15) -> str:
        """Sends one command and gives its one-line answer."""
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()
        return self._next(timeout)

    def state(self) -> dict[str, str]:
        """The session as the peer sees it: status, peers, session, tempo, beat, playing, at."""
        return dict(pair.split("=", 1) for pair in self.ask("state").split())

    def close(self) -> None:
        if self.process.poll() is None:
            try:
                self.process.stdin.write("quit\n")
                self.process.stdin.flush()
                self.process.wait(5)
            except (OSError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()
        for pipe in (self.process.stdin, self.process.stdout, self.process.stderr):
            pipe.close()

    def __enter__(self) -> "LinkPeer":
        return self

    def __exit__(self, *exc) -> None:
        self.close()


def collect_timed(peers: list[OscPeer], seconds: float) -> list[list[tuple[float, Message]]]:
    """Every message each peer receives within `seconds`, with its monotonic receive time.

    The peers are read together, so that no socket waits while another is read
    and every receive time is taken as the datagram arrives.
    """
    out: list[list[tuple[float, Message]]] = [[] for _ in peers]
    deadline = time.monotonic() + seconds
    while (left := deadline - time.monotonic()) > 0:
        ready, _, _ = select.select([p.sock for p in peers], [], [], left)
        for sock in ready:
            data = sock.recv(65536)
            at = time.monotonic()
            index = next(i for i, p in enumerate(peers) if p.sock is sock)
            out[index].extend((at, m) for m in messages_of(decode(data)))
    return out


# ---------------------------------------------------------------------------
# A private sound server


PIPEWIRE_PROGRAMS = ("pipewire", "wireplumber", "dbus-run-session", "pw-cli")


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
        # WirePlumber needs a session bus, or it stops at once and nothing links.
        self.daemons = subprocess.Popen(
            ["dbus-run-session", "--", "sh", "-c", "pipewire & sleep 0.5; wireplumber & wait"],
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
        self._dir.cleanup()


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
