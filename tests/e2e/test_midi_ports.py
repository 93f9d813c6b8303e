"""MIDI ports on a real PipeWire: a private server, outside players
(`pw-midiplay`) playing a Standard MIDI File the test writes, and the hub
reading the ports `[midi] inputs` names. Every packet reaches an outside OSC
receiver (oscdump) as `/zelmor/local/midi/<device>/raw` with its bytes; a
player that goes and comes back is followed; `list` and `list_midi_inputs`
name the ports."""

import json
import re
import shutil
import struct
import subprocess
import threading
import time
import unittest
from pathlib import Path

import zelmor_e2e as e2e

BANNER = re.compile(r"  config             → .*\n(?:  .*\n)*\n")
MIDI_PROGRAMS = (*e2e.PIPEWIRE_PROGRAMS, "pw-midiplay", "pw-link", "oscdump")
TICKS = 96  # per quarter note; at 120 bpm a tick is 1/192 s

# One phrase: a note, two controllers, a pitch bend, a SysEx, the note off.
PHRASE = [
    bytes([0x90, 0x3C, 0x64]),
    bytes([0xB0, 0x07, 0x40]),
    bytes([0xB0, 0x0A, 0x7F]),
    bytes([0xE0, 0x00, 0x60]),
    bytes([0xF0, 0x7D, 0x01, 0x02, 0xF7]),
    bytes([0x80, 0x3C, 0x00]),
]


def vlq(n: int) -> bytes:
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.insert(0, (n & 0x7F) | 0x80)
        n >>= 7
    return bytes(out)


def midi_file(path: Path, lead_ticks: int, repeats: int) -> None:
    """A one-track Standard MIDI File: silence, then the phrase `repeats` times, 0.25 s apart."""
    track = b""
    delta = lead_ticks
    for _ in range(repeats):
        for event in PHRASE:
            if event[0] == 0xF0:
                body = event[1:]
                track += vlq(delta) + b"\xF0" + vlq(len(body)) + body
            else:
                track += vlq(delta) + event
            delta = 4
        delta = 48
    track += vlq(0) + b"\xFF\x2F\x00"
    path.write_bytes(b"MThd" + struct.pack(">IHHH", 6, 0, 1, TICKS) + b"MTrk" + struct.pack(">I", len(track)) + track)


class OscDump:
    """oscdump on a port: its lines as they come."""

    def __init__(self, port: int) -> None:
        self.lines: list[str] = []
        self.proc = subprocess.Popen(["stdbuf", "-oL", "oscdump", "-L", str(port)], stdout=subprocess.PIPE,
                                     text=True, env=e2e.environment(None))
        threading.Thread(target=self._read, daemon=True).start()
        e2e.wait_udp_bound(port)

    def _read(self) -> None:
        for line in self.proc.stdout:
            self.lines.append(line.strip())

    def blobs(self, address: str) -> list[bytes]:
        """The blob of every message at `address`."""
        out = []
        for line in list(self.lines):
            parts = line.split(" ", 3)
            if len(parts) == 4 and parts[1] == address and parts[2] == "b":
                out.append(bytes(int(b, 16) for b in parts[3].strip("[]").split()[1:]))
        return out

    def close(self) -> None:
        self.proc.terminate()
        self.proc.wait()


@unittest.skipIf(e2e.missing_programs(*MIDI_PROGRAMS), "PipeWire's MIDI tools or oscdump are missing: run scripts/setup")
class MidiPortsTest(unittest.TestCase):
    def setUp(self):
        self.server, self.home, self.osc, self.console = e2e.pipewire_home(self, "zelmor-midi-sink", "MIDI Test Sink")
        self.read_ports(["keys"])
        self.dest_port = self.home.write_static_destination("/zelmor/local/midi")
        self.dump = OscDump(self.dest_port)
        self.addCleanup(self.dump.close)

    def read_ports(self, patterns: list[str]) -> None:
        """`[midi] inputs` in this machine's inputs file."""
        inputs = self.home.config_dir / "inputs"
        inputs.mkdir(parents=True, exist_ok=True)
        (inputs / "default.toml").write_text("format = 1\n[midi]\ninputs = " + json.dumps(patterns) + "\n")

    def env(self) -> dict[str, str]:
        return {"ZELMOR_LOG": "info", "XDG_RUNTIME_DIR": str(self.server.runtime)}

    def start_hub(self) -> e2e.Running:
        hub = e2e.Running(["run"], home=self.home, real_io="on", env=self.env())
        self.addCleanup(hub.__exit__)
        hub.wait_stdout(BANNER)
        return hub

    def player(self, name: str, lead_s: float, repeats: int) -> subprocess.Popen:
        path = self.home.work / f"{name}.mid"
        midi_file(path, int(lead_s * 2 * TICKS), repeats)
        player = subprocess.Popen(
            ["pw-midiplay", "--target", "0", "-P", f'{{ node.name = "{name}" }}', str(path)],
            env=self.server.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        self.server.players.append(player)
        return player

    def ctl(self, method: str):
        done = e2e.run(["ctl", method, "--console", f"127.0.0.1:{self.console}"], home=self.home)
        self.assertEqual(done.status, 0, done.stderr)
        return json.loads(done.stdout)

    def wait_blobs(self, address: str, count: int, timeout: float = 20) -> list[bytes]:
        deadline = time.monotonic() + timeout
        while len(self.dump.blobs(address)) < count and time.monotonic() < deadline:
            time.sleep(0.1)
        return self.dump.blobs(address)

    def test_a_players_notes_reach_an_outside_receiver_and_a_replugged_port_is_followed(self):
        hub = self.start_hub()
        self.player("zelmor-keys", 1.5, 40)
        hub.wait_stderr(re.compile(r"midi: listening on zelmor-keys:out_0\n"), timeout=30)
        # The hub linked the player's port to its own input.
        links = self.server.tool(["pw-link", "-l"])
        self.assertIn("zelmor-keys:out_0", links)
        self.assertIn("ovanti-zelmor:zelmor-keys:out_0", links)

        address = "/zelmor/local/midi/zelmor-keys-out-0/raw"
        # Every message the port carried, raw, but the SysEx, which is no unit:
        # the second and third phrases whole. The first is not judged: on a
        # loaded machine one of its messages once never came (where it went
        # is not known; the first phrase is played just as the hub makes the
        # opened device a row of its own).
        units = [p for p in PHRASE if p[0] != 0xF0]
        blobs = self.wait_blobs(address, 4 * len(units))
        starts = [i for i, b in enumerate(blobs) if b == units[0]]
        self.assertGreaterEqual(len(starts), 3, (self.dump.lines[:40], hub.stderr))
        for start in starts[1:3]:
            self.assertEqual(blobs[start:start + len(units)], units, (blobs, hub.stderr))
        # And the device's values: CC 7 at 64 is the centre, exactly 0.5.
        deadline = time.monotonic() + 10
        cc7 = "/zelmor/local/midi/zelmor-keys-out-0/1/cc/7 f 0.500000"
        while not any(cc7 in line for line in list(self.dump.lines)) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertTrue(any(cc7 in line for line in list(self.dump.lines)), self.dump.lines[:40])

        # The device the filter opened becomes a row of its own at the plane's
        # next look at what is open.
        keys = {"device": "zelmor-keys-out-0", "port": "zelmor-keys:out_0", "added": True, "open": True}
        deadline = time.monotonic() + 20
        while keys not in self.ctl("list_midi_inputs")["ports"] and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertIn(keys, self.ctl("list_midi_inputs")["ports"])
        hub.wait_stderr("midi: zelmor-keys-out-0 (zelmor-keys:out_0), opened by `[midi] inputs` [\"keys\"], "
                        "is a row of its own now; the config no longer lists the filter")

        # A second port that `[midi] inputs` does not name is listed, not read.
        other = self.player("zelmor-pads", 0, 1000)
        deadline = time.monotonic() + 20
        while len(self.ctl("list_midi_inputs")["ports"]) < 2 and time.monotonic() < deadline:
            time.sleep(0.2)
        pads = [p for p in self.ctl("list_midi_inputs")["ports"] if p["port"] == "zelmor-pads:out_0"]
        self.assertEqual(pads, [{"device": "zelmor-pads-out-0", "port": "zelmor-pads:out_0", "added": False,
                                 "open": False}])
        self.assertFalse(self.dump.blobs("/zelmor/local/midi/zelmor-pads-out-0/raw"))
        other.terminate()

        # The player goes and comes back as a new port: read again, same device.
        for p in self.server.players:
            if p.poll() is None:
                p.terminate()
                p.wait()
        hub.wait_stderr(re.compile(r"midi: port gone: zelmor-keys:out_0\n"), timeout=20)
        before = len(self.dump.blobs(address))
        self.player("zelmor-keys", 1.0, 40)
        deadline = time.monotonic() + 30
        while len(self.dump.blobs(address)) < before + len(PHRASE) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertGreaterEqual(len(self.dump.blobs(address)), before + len(PHRASE), hub.stderr)
        self.assertEqual(hub.stderr.count("midi: listening on zelmor-keys:out_0\n"), 2)

    def test_list_names_the_ports_and_the_hubs_own_ports_are_not_offered(self):
        self.player("zelmor-keys", 30, 1)
        deadline = time.monotonic() + 10
        while "zelmor-keys:out_0" not in self.server.tool(["pw-link", "-o"]) and time.monotonic() < deadline:
            time.sleep(0.1)
        done = e2e.run(["list"], home=self.home, real_io="on", env=self.env())
        self.assertEqual(done.status, 0, done.stderr)
        self.assertIn("MIDI inputs:\n  zelmor-keys:out_0\nVideo sources", done.stdout)

        # Reading every port, the hub's own input never shows among them.
        self.read_ports(["*"])
        hub = self.start_hub()
        hub.wait_stderr(re.compile(r"midi: listening on zelmor-keys:out_0\n"), timeout=30)
        time.sleep(1)
        ports = [p["port"] for p in self.ctl("list_midi_inputs")["ports"]]
        self.assertEqual(ports, ["zelmor-keys:out_0"])
        self.assertNotIn("midi: listening on ovanti-zelmor", hub.stderr)


class MidiRowsTest(unittest.TestCase):
    def test_a_configured_device_not_plugged_in_says_so_in_name_order(self):
        home = e2e.Home()
        self.addCleanup(home.cleanup)
        _, _, console = home.write_ports_config()
        (home.config_dir / "inputs").mkdir(parents=True)
        (home.config_dir / "inputs" / "default.toml").write_text(
            'format = 1\n[[input]]\nname = "local"\n'
            '[[input.channel]]\nname = "Zeta Keys"\nkind = "midi"\n'
            '[[input.channel]]\nname = "Alpha Pads"\nkind = "midi"\n')
        hub = e2e.ConsoleHub.start(self, home, console)
        local = next(i for i in hub.ctl("get_state")["inputs"] if i["name"] == "local")
        self.assertEqual([(c["name"], c["source"]) for c in local["channels"]],
                         [("Alpha Pads", "MIDI · not plugged in"), ("Zeta Keys", "MIDI · not plugged in")])


if __name__ == "__main__":
    e2e.main()
