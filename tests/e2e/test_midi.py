"""`run --fake-midi` plays a deterministic fake controller into the hub: a
device that announces itself with `oscsend … /zelmor/hub/hello` hears, through
`oscdump`, the device come up, its four knobs every 50 ms (each unit's bytes
before its value) and the refresh every 500 ms, and two runs play the same
stream. A take recorded meanwhile starts with the knobs' state at its first
instant, and its replay sends their values again."""

import re
import shutil
import struct
import subprocess
import threading
import time
import unittest
from pathlib import Path

import zelmor_e2e as e2e

DEVICE = "/zelmor/local/midi/fake-midi/"
KNOBS = (1, 7, 10, 74)


class OscDump:
    """oscdump on a port: (arrival, address, the rest of the line). It is
    listening when made, so that nothing sent after is lost."""

    def __init__(self, port: int) -> None:
        self.lines: list[tuple[float, str, str]] = []
        self.proc = subprocess.Popen(["oscdump", "-L", str(port)], stdout=subprocess.PIPE, text=True,
                                     env=e2e.environment(None))
        threading.Thread(target=self._read, daemon=True).start()
        e2e.wait_udp_bound(port)

    def _read(self) -> None:
        for line in self.proc.stdout:
            parts = line.strip().split(" ", 2)
            if len(parts) == 3 and parts[1].startswith("/"):
                self.lines.append((time.monotonic(), parts[1], parts[2]))

    def until(self, accept, timeout: float = 20.0) -> list[tuple[float, str, str]]:
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and not accept(list(self.lines)):
            time.sleep(0.1)
        return list(self.lines)

    def close(self) -> None:
        self.proc.terminate()
        self.proc.wait(5)


def blob(rest: str) -> bytes:
    """The bytes of oscdump's "b [3b 0xb0 0x1 0x4e]"."""
    found = re.fullmatch(r"b \[\d+b((?: 0x[0-9a-f]+)*)\]", rest)
    assert found, rest
    return bytes(int(x, 16) for x in found.group(1).split())


def knob_units(lines) -> list[bytes]:
    """The raw control changes heard, in order."""
    return [blob(rest) for _, a, rest in lines if a == DEVICE + "raw" and blob(rest)[0] == 0xB0]


def take_records(folder: Path) -> list[tuple[int, e2e.Message]]:
    """(take time in µs, message) of every OSC record of a take's events.bin."""
    data = (folder / "events.bin").read_bytes()
    assert data.startswith(b"ZELMTAKE"), data[:10]
    at, out = 10, []
    while at + 4 <= len(data):
        (length,) = struct.unpack_from("<I", data, at)
        if length < 9 or at + 4 + length > len(data):
            break
        kind, t = data[at + 4], struct.unpack_from("<Q", data, at + 5)[0]
        if kind == 1:  # an OSC record: the origin id, then the message
            out.append((t, e2e.decode(data[at + 15: at + 4 + length])))
        at += 4 + length
    return out


@unittest.skipUnless(shutil.which("oscdump") and shutil.which("oscsend"), "liblo-tools is not installed")
class FakeMidiTest(unittest.TestCase):
    def setUp(self):
        self.home = e2e.Home()
        self.addCleanup(self.home.cleanup)
        _, self.osc_port, self.console = self.home.write_ports_config()

    def start(self, *args: str) -> e2e.Running:
        hub = e2e.Running(["run", "--fake-midi", *args], home=self.home, env={"ZELMOR_LOG": "info"})
        self.addCleanup(hub.__exit__)
        hub.wait_stdout(e2e.BANNER)
        return hub

    def dump(self, port: int) -> OscDump:
        dump = OscDump(port)
        self.addCleanup(dump.close)
        return dump

    def with_static_destination(self) -> int:
        """A destination that takes everything from the first signal on."""
        return self.home.write_static_destination("/")

    def test_an_announced_device_hears_the_knobs_and_the_refresh(self):
        hub = self.start()
        self.assertIn("midi: listening on fake MIDI (--fake-midi)", hub.stderr)
        self.assertNotIn("--fake-midi` is not available", hub.stderr)
        port = e2e.free_port("udp")
        dump = self.dump(port)
        subprocess.run(["oscsend", "localhost", str(self.osc_port), "/zelmor/hub/hello", "sis", "dump", str(port),
                        "/zelmor/local/midi/"], check=True, env=e2e.environment(None))
        lines = dump.until(lambda got: sum(a == DEVICE + "active" for _, a, _ in got) >= 5)
        hub.stop()

        active = [(at, rest) for at, a, rest in lines if a == DEVICE + "active"]
        self.assertGreaterEqual(len(active), 5, lines[:20])
        self.assertEqual({rest for _, rest in active}, {"f 1.000000"})
        # Every 500 ms, on average over what was heard: a loaded machine may
        # hold one arrival back and bring the next one closer.
        every = (active[-1][0] - active[0][0]) / (len(active) - 1)
        self.assertTrue(0.35 < every < 0.75, [b[0] - a[0] for a, b in zip(active, active[1:])])

        # Each knob's unit comes as its bytes, then its value on channel 1 when
        # the value changed; a value never comes without its bytes.
        addresses = [a for _, a, _ in lines]
        for i in range(1, len(lines)):
            if not re.fullmatch(re.escape(DEVICE) + r"1/cc/\d+", addresses[i]) or addresses[i - 1] != DEVICE + "raw":
                continue
            unit = blob(lines[i - 1][2])
            self.assertEqual(addresses[i], f"{DEVICE}1/cc/{unit[1]}", lines[i - 1: i + 1])
            value = float(lines[i][2].split()[1])
            self.assertAlmostEqual(value, unit[2] / 128 if unit[2] <= 64 else 0.5 + (unit[2] - 64) / 126, places=5)
        # The device may join in the middle of a tick: what it hears before the
        # first unit's bytes belongs to that tick.
        first_unit = addresses.index(DEVICE + "raw")
        knob_values = [i for i, a in enumerate(addresses)
                       if i > first_unit and re.fullmatch(re.escape(DEVICE) + r"1/cc/\d+", a)]
        unrefreshed = [i for i in knob_values if addresses[i - 1] != DEVICE + "raw" and "active" not in addresses[i - 1]
                       and not re.fullmatch(re.escape(DEVICE) + r"1/cc/\d+", addresses[i - 1])]
        self.assertEqual(unrefreshed, [], lines[:40])
        units = knob_units(lines)
        self.assertEqual({u[1] for u in units}, set(KNOBS))
        # Four knobs every 50 ms: about 80 units a second over what was heard.
        heard_for = lines[-1][0] - lines[0][0]
        self.assertGreater(len(units), 40 * heard_for, (len(units), heard_for))

    def test_two_runs_play_the_same_stream(self):
        port = self.with_static_destination()
        streams = []
        for _ in range(2):
            dump = self.dump(port)
            hub = self.start()
            lines = dump.until(lambda got: len(knob_units(got)) >= 40)
            hub.stop()
            dump.close()
            streams.append(knob_units(lines)[:40])
        self.assertEqual(len(streams[0]), 40)
        self.assertEqual(streams[0], streams[1])
        self.assertEqual([u[1] for u in streams[0][:8]], [*KNOBS, *KNOBS])

    def test_a_take_starts_from_the_knobs_and_replays_their_values(self):
        port = self.with_static_destination()
        hub = self.start()
        time.sleep(0.8)  # the knobs move before the take starts
        ctl = ["--console", f"127.0.0.1:{self.console}"]
        started = e2e.run(["ctl", "record_start", '{"name":"knobs"}', *ctl], home=self.home)
        self.assertEqual(started.status, 0, started.stderr)
        time.sleep(1.0)
        stopped = e2e.run(["ctl", "record_stop", *ctl], home=self.home)
        self.assertEqual(stopped.status, 0, stopped.stderr)
        hub.stop()
        folders = list((self.home.music / "ovanti.audio" / "zelmor" / "takes").glob("*knobs*"))
        self.assertEqual(len(folders), 1, (started.stdout, list(self.home.music.rglob("*"))[:20]))

        records = take_records(folders[0])
        at_start = [m for t, m in records if t == 0 and m.address == DEVICE + "raw"]
        seeded = [m.values()[0] for m in at_start]
        # Every knob once, in the order each was last moved (a take may begin
        # between two knobs of one tick).
        self.assertEqual(sorted(u[1] for u in seeded if u[0] == 0xB0), sorted(KNOBS), seeded)
        self.assertTrue(any(t > 0 and m.address == DEVICE + "raw" for t, m in records))
        # What the hub derives again is not recorded twice.
        self.assertFalse(any(m.address.startswith(DEVICE + "1/") for _, m in records))

        dump = self.dump(port)
        replay = e2e.Running(["replay", folders[0].name, "--replay-link", "off"], home=self.home,
                             env={"ZELMOR_LOG": "info"})
        self.addCleanup(replay.__exit__)
        lines = dump.until(lambda got: sum(a == DEVICE + "1/cc/7" for _, a, _ in got) >= 10)
        done = replay.stop()
        self.assertNotIn("panic", done.stderr)
        values = [rest for _, a, rest in lines if a == DEVICE + "1/cc/7"]
        self.assertGreaterEqual(len(values), 10, done.stderr)
        # The first is the seeded knob's, as it stood when the take began.
        first = seeded[[u[1] for u in seeded].index(7)][2]
        expected = first / 128 if first <= 64 else 0.5 + (first - 64) / 126
        self.assertAlmostEqual(float(values[0].split()[1]), expected, places=5)


if __name__ == "__main__":
    e2e.main()
