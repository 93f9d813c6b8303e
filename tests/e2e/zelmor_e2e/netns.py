"""The private network namespace every test file runs in: entered by
re-executing the file under `unshare --net`, loopback the only interface."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys



NETNS_MARK = "ZELMOR_E2E_NETNS"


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
