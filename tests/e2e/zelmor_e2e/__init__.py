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

import subprocess  # noqa: F401  (tests reach it as e2e.subprocess)
import sys
import unittest
from pathlib import Path

from .netns import (
    _ip_tool,
    isolate_network,
    NETNS_MARK,
    network_interfaces,
)
from .ports import (
    free_port,
    port_free,
    wait_udp_bound,
)
from .home import (
    environment,
    Home,
    ndi_not_installed,
    NDI_NOT_INSTALLED_HEAD,
    ndi_places,
    program,
    STEERING_VARIABLES,
)
from .running import (
    BANNER,
    ConsoleHub,
    Finished,
    Lines,
    run,
    Running,
    wait_take_frames,
    wait_text,
)
from .mesh_net import (
    CLONE_NEWNET,
    HubsInNet,
    TEST_NET,
    TestNet,
)
from .window import (
    AppHub,
    differing_pixels,
    SessionBus,
    words_in,
    XServer,
)
from .osc import (
    Arg,
    Bundle,
    decode,
    encode_bundle,
    encode_message,
    Message,
    messages_of,
    OscPeer,
)
from .sound import udp_receiver, write_wav
from .console import (
    ConsoleSocket,
    http_get,
)
from .link import (
    collect_timed,
    link_peer_program,
    LinkPeer,
)
from .pipewire import (
    missing_programs,
    pipewire_home,
    pipewire_hub,
    PIPEWIRE_PROGRAMS,
    PipeWireHub,
    PrivatePipeWire,
)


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


# What the tests reach as `e2e.X` (and `from zelmor_e2e import X`).
__all__ = [
    "main",
    "udp_receiver",
    "NETNS_MARK",
    "_ip_tool",
    "network_interfaces",
    "isolate_network",
    "free_port",
    "wait_udp_bound",
    "port_free",
    "STEERING_VARIABLES",
    "Home",
    "NDI_NOT_INSTALLED_HEAD",
    "ndi_places",
    "ndi_not_installed",
    "program",
    "environment",
    "Finished",
    "Lines",
    "run",
    "Running",
    "BANNER",
    "wait_take_frames",
    "wait_text",
    "ConsoleHub",
    "CLONE_NEWNET",
    "TEST_NET",
    "HubsInNet",
    "TestNet",
    "XServer",
    "differing_pixels",
    "words_in",
    "SessionBus",
    "AppHub",
    "Arg",
    "Message",
    "Bundle",
    "encode_message",
    "encode_bundle",
    "decode",
    "messages_of",
    "OscPeer",
    "http_get",
    "ConsoleSocket",
    "link_peer_program",
    "LinkPeer",
    "collect_timed",
    "PIPEWIRE_PROGRAMS",
    "missing_programs",
    "PrivatePipeWire",
    "PipeWireHub",
    "pipewire_home",
    "pipewire_hub",
]
