"""Control surfaces on a real PipeWire: a node of the test's own stands in
for a Launch Control XL (a MIDI output and input port named as the device
names them). The running hub claims it (the peer hears the claim and the
first render's LEDs), its moves reach an outside OSC receiver (oscdump) as
`/zelmor/local/surface/launch-control-xl/…`, the MIDI input thread leaves its
port alone, and SIGTERM gives the device its own mode back. A device that
leaves its page or template and comes back is lit again at once, though no
light changed meanwhile."""

import os
import re
import signal
import subprocess
import threading
import time
import unittest

import zelmor_e2e as e2e
from test_midi_ports import BANNER, OscDump

PEER = os.environ.get("ZELMOR_SURFACE_PEER", "")
PROGRAMS = (*e2e.PIPEWIRE_PROGRAMS, "oscdump")
CLAIM = "in F0 00 20 29 02 11 77 08 F7"
RELEASE = "in B8 00 00"
LEDS = "in F0 00 20 29 02 11 78 08 "


class Peer:
    """The test's surface node: "send <hex>" lines in, "in <hex>" lines out."""

    def __init__(self, env: dict[str, str], name: str) -> None:
        self.lines: list[str] = []
        self.proc = subprocess.Popen([PEER, name], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self) -> None:
        for line in self.proc.stdout:
            self.lines.append(line.strip())

    def send(self, hex_bytes: str) -> None:
        self.proc.stdin.write(f"send {hex_bytes}\n")
        self.proc.stdin.flush()

    def wait(self, accept, timeout: float = 30) -> bool:
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if accept(list(self.lines)):
                return True
            time.sleep(0.05)
        return accept(list(self.lines))

    def close(self) -> None:
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


@unittest.skipIf(not PEER or e2e.missing_programs(*PROGRAMS), "the surface peer, PipeWire or oscdump are missing")
class SurfacesTest(unittest.TestCase):
    def setUp(self):
        self.server, self.home, self.osc, self.console = e2e.pipewire_home(self, "zelmor-surface-sink", "Surface Test Sink")
        inputs = self.home.config_dir / "inputs"
        inputs.mkdir(parents=True, exist_ok=True)
        # The MIDI input thread would read every port; the surface's stays the host's.
        (inputs / "default.toml").write_text('format = 1\n[midi]\ninputs = ["*"]\n')
        self.dump = OscDump(self.home.write_static_destination("/zelmor/local/surface"))
        self.addCleanup(self.dump.close)

    def start(self, device: str) -> tuple[Peer, e2e.Running]:
        """The peer standing in for `device`, then a hub on the same PipeWire."""
        peer = Peer(self.server.env, device)
        self.addCleanup(peer.close)
        self.assertTrue(peer.wait(lambda lines: "ready" in lines), "the peer did not start")
        hub = e2e.Running(["run"], home=self.home, real_io="on",
                          env={"ZELMOR_LOG": "info", "XDG_RUNTIME_DIR": str(self.server.runtime)})
        self.addCleanup(hub.__exit__)
        hub.wait_stdout(BANNER)
        return peer, hub

    def test_a_surface_is_claimed_lit_read_and_released(self):
        peer, hub = self.start("Launch Control XL")
        hub.wait_stderr("surface launch-control-xl: claimed Launch Control XL (novation.launch-control-xl)",
                        timeout=30)

        # The claim, then the first render: all 48 LEDs in one message.
        self.assertTrue(peer.wait(lambda lines: CLAIM in lines and any(l.startswith(LEDS) for l in lines)),
                        (peer.lines, hub.stderr))
        self.assertIn(RELEASE, peer.lines)
        leds = next(l for l in peer.lines if l.startswith(LEDS)).split()[1:]
        self.assertEqual(len(leds), 8 + 2 * 48 + 1)

        # A knob turned to its centre reaches the outside receiver as 0.5.
        knob = "/zelmor/local/surface/launch-control-xl/knob/1/1 f 0.500000"
        deadline = time.monotonic() + 30
        while not any(knob in line for line in list(self.dump.lines)) and time.monotonic() < deadline:
            peer.send("B0 0D 40")
            time.sleep(0.3)
        self.assertTrue(any(knob in line for line in list(self.dump.lines)), (self.dump.lines[:20], hub.stderr))
        hub.wait_stderr("surface launch-control-xl: reading Launch Control XL", timeout=10)
        # The MIDI input thread read other ports, never the surface's.
        self.assertNotIn("midi: listening on Launch Control XL", hub.stderr)
        self.assertFalse([l for l in self.dump.lines if "/zelmor/local/midi/" in l])

        # SIGTERM: the device gets its own mode back before the hub ends.
        releases = peer.lines.count(RELEASE)
        hub.send_signal(signal.SIGTERM)
        hub.wait(60)
        self.assertTrue(peer.wait(lambda lines: lines.count(RELEASE) > releases, timeout=10), (peer.lines, hub.stderr))

    def test_a_changed_setting_gives_the_device_back_before_claiming_it_again(self):
        peer, hub = self.start("Midi Fighter Twister")
        # The claim's bank message, then the first render: four messages for each of the 64 encoders.
        self.assertTrue(peer.wait(lambda lines: len(lines) >= 2 + 256), (len(peer.lines), hub.stderr))
        self.assertEqual(peer.lines[1], "in B3 00 7F")
        mark = len(peer.lines)
        done = e2e.run(["ctl", "set_controller_encoders", '{"controller":"midi-fighter-twister","encoders":"absolute"}',
                        "--console", f"127.0.0.1:{self.console}"], home=self.home)
        self.assertEqual(done.status, 0, done.stderr)
        hub.wait_stderr("surface midi-fighter-twister: its settings changed: claiming it again", timeout=20)
        # The release, all of it, then the claim.
        self.assertTrue(peer.wait(lambda lines: "in B3 00 7F" in lines[mark:]), (peer.lines[mark:], hub.stderr))
        self.assertEqual(peer.lines[mark:mark + 4], ["in B0 00 00", "in B1 00 00", "in B2 00 2F", "in B5 00 5F"])
        self.assertEqual(peer.lines[mark + 256], "in B3 00 7F")
        # Claimed again with the new setting: an encoder at its centre reads as a position.
        move = "/zelmor/local/surface/midi-fighter-twister/encoder/1/2/2 f 0.500000"
        deadline = time.monotonic() + 20
        while not any(move in line for line in list(self.dump.lines)) and time.monotonic() < deadline:
            peer.send("B0 05 40")
            time.sleep(0.3)
        self.assertTrue(any(move in line for line in list(self.dump.lines)), (self.dump.lines[-10:], hub.stderr))

    def test_a_device_back_on_its_page_or_template_is_lit_again(self):
        """The Launch Control XL switched to user template 0, and the Launch
        Control XL 3 sent to its page 3 and back to its DAW page: its driver
        forgets what its LEDs show, and the host draws them again without
        waiting for a light to change."""
        def lcxl_lit(lines: list[str]) -> bool:
            return any(l.startswith(LEDS) for l in lines)

        def lcxl_lit_on_template_0(lines: list[str]) -> bool:
            return any(l.startswith("in F0 00 20 29 02 11 78 00 ") for l in lines)

        # The Launch Control XL 3 lights its 24 knobs, 16 row buttons and 9
        # named buttons one message each; a whole render names all 49.
        lcxl3_led = "in F0 00 20 29 02 15 01 53 "

        def lcxl3_lit(lines: list[str]) -> bool:
            return len({l.split()[9] for l in lines if l.startswith(lcxl3_led)}) == 49

        cases = [
            ("Launch Control XL", ["F0 00 20 29 02 11 77 00 F7"], lcxl_lit, lcxl_lit_on_template_0),
            ("LCXL3 1 DAW", ["B6 1E 03", "B6 1E 01"], lcxl3_lit, lcxl3_lit),
        ]
        for device, switch, first_render, lit_again in cases:
            with self.subTest(device=device):
                peer, hub = self.start(device)
                try:
                    self.assertTrue(peer.wait(first_render), (peer.lines, hub.stderr))
                    drawn = len(peer.lines)
                    for message in switch:
                        peer.send(message)
                    self.assertTrue(peer.wait(lambda lines: lit_again(lines[drawn:]), timeout=10),  # noqa: B023
                                    (peer.lines[drawn:], hub.stderr))
                finally:
                    hub.stop()
                    peer.close()

if __name__ == "__main__":
    e2e.main()
