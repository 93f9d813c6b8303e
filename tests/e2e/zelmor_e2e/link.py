"""A Link peer beside the hubs, and clock signals with their receive times."""

from __future__ import annotations

import os
import select
import subprocess
import time
from pathlib import Path

from .home import program
from .osc import decode, Message, messages_of, OscPeer
from .running import Lines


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
        self._lines = Lines(self.process, "the Link peer")
        ready = self._lines.next(timeout)
        if not ready.startswith("ready "):
            raise AssertionError(f"the Link peer did not start: {ready!r} {self.process.stderr.read()}")
        self.node = ready[len("ready ") :]

    def ask(self, command: str, timeout: float = 15) -> str:
        """Sends one command and gives its one-line answer."""
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()
        return self._lines.next(timeout)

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
