"""Running the program: to its end, or in the background with its output
read as it comes; a hub called through `ctl`."""

from __future__ import annotations

import json
import os
import queue
import re
import shutil
import signal
import subprocess
import threading
import time
import tomllib
import unittest
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Iterable

from .home import environment, Home, program


def end(process: subprocess.Popen, timeout: float = 10) -> None:
    """Asks `process` to end and waits for it; killed when it has not ended
    within `timeout` seconds."""
    if process.poll() is None:
        process.terminate()
    try:
        process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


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


class Lines:
    """The lines a process writes to its standard output (opened as text),
    read on a thread of their own: a wait for the next one ends, saying what
    it waited for, when none comes in time or the process has ended."""

    def __init__(self, process: subprocess.Popen, what: str) -> None:
        self.process, self.what = process, what
        self._lines: "queue.Queue[str | None]" = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self) -> None:
        for line in self.process.stdout:
            self._lines.put(line.rstrip("\n"))
        self._lines.put(None)

    def next(self, timeout: float = 20) -> str:
        try:
            line = self._lines.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError(f"{self.what} wrote no line within {timeout:g} s") from None
        if line is None:
            self._lines.put(None)  # every later wait ends at once too
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                pass
            said = self.process.stderr.read().strip() if self.process.stderr else ""
            raise AssertionError(f"{self.what} ended: {said}" if said else f"{self.what} ended")
        return line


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
