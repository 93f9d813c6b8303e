"""Free ports on loopback and waiting for a receiver to bind one."""

from __future__ import annotations

import socket
import time
from pathlib import Path


# The ports handed out so far: a port is free again once its probe socket
# closes, and the system may give the same one to the next call, before
# anything binds the first (a test's sender and its hub's OSC port came out
# the same, and the hub set its inputs file aside).
_given: set[int] = set()


def free_port(kind: str = "udp") -> int:
    """A port that is free on 127.0.0.1 right now (udp or tcp), and that no
    earlier call of this process gave."""
    sock_type = socket.SOCK_DGRAM if kind == "udp" else socket.SOCK_STREAM
    held: list[socket.socket] = []
    try:
        while True:
            s = socket.socket(socket.AF_INET, sock_type)
            held.append(s)
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
            if port not in _given:
                _given.add(port)
                return port
    finally:
        for s in held:
            s.close()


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
