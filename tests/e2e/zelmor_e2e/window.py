"""Windows: a private X server, a session bus per test, and the app."""

from __future__ import annotations

import fcntl
import os
import shutil
import subprocess
import tempfile
import time
from pathlib import Path
from typing import IO, Iterable, Iterator

from .home import Home
from .running import ConsoleHub, Running, end


# How much longer than on a quiet machine a window waits for what it
# waits for: the window's files run beside each other and the rest of the
# suite, where a sanitized hub draws a frame many times slower.
PATIENCE = float(os.environ.get("ZELMOR_E2E_PATIENCE", "3"))

# The picture tools (tesseract, ImageMagick) read small pictures on one
# thread each: their OpenMP threads spin while they wait, and a few readers
# side by side then take every core for minutes.
os.environ.setdefault("OMP_THREAD_LIMIT", "1")


def claims() -> Iterator[tuple[int, IO]]:
    """Display numbers no other test's server holds, each with its claim (a
    lock held while the file stays open). Xvfb's own choice (-displayfd
    alone) is not enough while servers start and end side by side: a number
    whose server is still ending looks free to the next, and the ending one
    then takes the next one's socket with its own."""
    folder = Path(tempfile.gettempdir()) / "zelmor-e2e-displays"
    folder.mkdir(exist_ok=True)
    first = os.getpid() % 800
    for n in range(800):
        number = 200 + (first + n) % 800
        if Path(f"/tmp/.X{number}-lock").exists():
            continue
        claim = open(folder / f"{number}.lock", "w")
        try:
            fcntl.flock(claim, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            claim.close()
            continue
        yield number, claim


class XServer:
    """Xvfb on a display number of its own choosing, with openbox. Its keys
    do not repeat: on a loaded machine xdotool can be kept from its core
    between a key's press and its release for longer than the repeat's
    delay, and the server would type the key again."""

    TOOLS = ("Xvfb", "openbox", "xprop", "xwininfo", "xdotool")

    def __init__(self, size: str = "1280x720x24") -> None:
        self.processes: list[subprocess.Popen] = []
        self.claim = None
        why = ""
        for number, claim in claims():
            read, write = os.pipe()
            server = subprocess.Popen(["Xvfb", f":{number}", "-displayfd", str(write), "-screen", "0", size,
                                       "-nolisten", "tcp", "-noreset", "-r"], pass_fds=(write,),
                                      stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            os.close(write)
            with os.fdopen(read) as out:
                ready = out.readline().strip()
            if ready:
                self.claim = claim
                break
            # A server from outside the tests holds the number.
            why = server.communicate(timeout=30)[1]
            claim.close()
        else:
            raise RuntimeError(f"Xvfb did not start: {why.strip()}")
        # Its messages are not read from here on: nothing may fill the pipe.
        server.stderr.close()
        self.processes.append(server)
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
        """Polls `done` until it holds, for `timeout` seconds times PATIENCE."""
        deadline = time.monotonic() + timeout * PATIENCE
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
            end(p)
        # Only once the server is gone: it removes its socket and lock as it
        # ends, and would remove those of a next server on its number.
        if self.claim:
            self.claim.close()
            self.claim = None


def differing_pixels(a: Path, b: Path, fuzz: str = "10%") -> int:
    """How many pixels of two pictures differ by more than `fuzz`
    (ImageMagick's `compare`)."""
    done = subprocess.run(["compare", "-metric", "AE", "-fuzz", fuzz, str(a), str(b), "null:"],
                          capture_output=True, text=True, timeout=60)
    return int(float(done.stderr.split()[0]))


def words_in(picture: Path, psm: int = 6) -> str:
    """The words tesseract reads in the picture, enlarged first so the
    window's small type reads well; `psm` 11 looks for words anywhere, where
    a page's columns and wires break the one block of text 6 reads."""
    big = picture.with_suffix(".big.png")
    subprocess.run(["convert", str(picture), "-resize", "200%", "-negate", str(big)], check=True, timeout=60)
    done = subprocess.run(["tesseract", str(big), "-", "--psm", str(psm)], capture_output=True, text=True, timeout=120)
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
