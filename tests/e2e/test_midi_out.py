"""MIDI destinations on a real PipeWire: a private server with `pw-mididump`
reading a port, and a hub whose destination names that port. OSC an outside
client sends reaches the port as the exact MIDI events; the fake controller's
knobs pass as their own bytes; `list_midi_outputs` says which destination
plays on which port; and a destination clocked from the Link session sends
Song Position, Start and 24 clocks a beat once a Link peer plays."""

import json
import re
import subprocess
import threading
import time
import unittest

import zelmor_e2e as e2e

BANNER = re.compile(r"  config             → .*\n(?:  .*\n)*\n")
MIDI_PROGRAMS = (*e2e.PIPEWIRE_PROGRAMS, "pw-mididump", "pw-link")


class MidiDump:
    """pw-mididump on the private server: its event lines as they come."""

    def __init__(self, server) -> None:
        self.lines: list[str] = []
        self.proc = subprocess.Popen(["stdbuf", "-oL", "pw-mididump"], env=server.env, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, text=True)
        server.players.append(self.proc)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self) -> None:
        for line in self.proc.stdout:
            self.lines.append(line.strip())

    def events(self) -> list[str]:
        """Each event line without pw-mididump's leading time stamp."""
        out = []
        for line in list(self.lines):
            found = re.search(r"track: \d+ sec:[\d.]+ (.+)$", line)
            if found:
                out.append(" ".join(found.group(1).split()))
        return out

    def until(self, accept, timeout: float = 20.0) -> list[str]:
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and not accept(self.events()):
            time.sleep(0.1)
        return self.events()


@unittest.skipIf(e2e.missing_programs(*MIDI_PROGRAMS), "PipeWire's MIDI tools are missing: run scripts/setup")
class MidiOutTest(unittest.TestCase):
    def setUp(self):
        self.server, self.home, self.osc, self.console = e2e.pipewire_home(self, "zelmor-midi-sink", "MIDI Test Sink")
        self.dump = MidiDump(self.server)
        deadline = time.monotonic() + 10
        while "midi-dump" not in self.server.tool(["pw-link", "-i"]) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.port = next(line.strip() for line in self.server.tool(["pw-link", "-i"]).splitlines()
                         if "midi-dump" in line)

    def destination(self, clock: str, subscribe: str, rewrite: str = "") -> None:
        outputs = self.home.config_dir / "outputs"
        outputs.mkdir(parents=True, exist_ok=True)
        (outputs / "default.toml").write_text(
            "format = 1\n[sync]\nsignal_delay_ms = 0\ntd_round_trip_ms = 0\n"
            f'[[dest]]\nname = "synth"\nmidi = {{ port = "{self.port}", clock = "{clock}" }}\n')
        routing = self.home.music / "ovanti.audio" / "zelmor" / "routing" / "default"
        routing.mkdir(parents=True, exist_ok=True)
        (routing / "routing.toml").write_text(
            f'format = 1\n[[dest]]\nname = "synth"\nsubscribe = ["{subscribe}"]\n{rewrite}')

    def start_hub(self, *args: str) -> e2e.Running:
        env = {"ZELMOR_LOG": "info", "XDG_RUNTIME_DIR": str(self.server.runtime)}
        hub = e2e.Running(["run", *args], home=self.home, real_io="on", env=env)
        self.addCleanup(hub.__exit__)
        hub.wait_stdout(BANNER)
        hub.wait_stderr(re.compile(r"midi out synth: playing on .*midi-dump.*\n"), timeout=20)
        return hub

    def switch_synth_off_and_on(self) -> MidiDump:
        """The synth's port goes, then comes back as a new port of the same name."""
        self.dump.proc.terminate()
        self.dump.proc.wait()
        deadline = time.monotonic() + 10
        while "midi-dump" in self.server.tool(["pw-link", "-i"]) and time.monotonic() < deadline:
            time.sleep(0.1)
        return MidiDump(self.server)

    def ctl(self, method: str):
        done = e2e.run(["ctl", method, "--console", f"127.0.0.1:{self.console}"], home=self.home)
        self.assertEqual(done.status, 0, done.stderr)
        return json.loads(done.stdout)

    def test_osc_from_a_client_plays_the_exact_events_and_the_output_is_listed(self):
        # The phone's messages arrive on this machine's OSC channel as
        # /zelmor/local/dev/…; the destination gives them a MIDI address.
        self.destination("off", "/zelmor/local/dev/phone/midi",
                         '[[dest.rewrite]]\nfrom = "/zelmor/local/dev/phone/"\nto = "/zelmor/phone/"\n')
        hub = self.start_hub()
        client = e2e.OscPeer()
        self.addCleanup(client.close)
        base = "/zelmor/phone/midi/keys/"
        client.send(self.osc, base + "1/cc/7", 0.5)
        client.send(self.osc, base + "1/cc/7", 0.5)  # the same value again: nothing
        client.send(self.osc, base + "2/note/60", 1.0)
        client.send(self.osc, base + "2/note/60", 0.0)
        client.send(self.osc, base + "1/program", 5.0)
        events = self.dump.until(lambda e: len(e) >= 4)
        time.sleep(0.5)  # nothing more comes: the repeated value was kept off the wire
        self.assertEqual(self.dump.events(), [
            "Controller (channel 1): controller 7 (Volume (coarse)), value 64",
            "Note On (channel 2): note C4, velocity 127",
            "Note Off (channel 2): note C4, velocity 64",
            "Program (channel 1): program 5 (Electric Piano 2)",
        ], hub.stderr)

        # A burst bigger than a reading port takes in one cycle reaches it whole.
        burst = [e2e.encode_message(base + f"{1 + i // 128}/cc/{i % 128}", 1.0) for i in range(300)]
        client.send_raw(self.osc, e2e.encode_bundle(1, *burst))
        events = self.dump.until(lambda e: len(e) >= 4 + 300)
        self.assertEqual(len([e for e in events[4:] if e.endswith("value 127")]), 300, (len(events), hub.stderr))

        listed = self.ctl("list_midi_outputs")["ports"]
        mine = [p for p in listed if p.get("dest") == "synth"]
        self.assertEqual(len(mine), 1, listed)
        self.assertEqual(mine[0]["state"], "open")
        self.assertIn(self.port, mine[0]["name"])
        self.assertEqual(mine[0]["protocols"], ["midi1"])

    def test_a_midi_destinations_status_names_its_port_and_says_when_it_is_missing(self):
        self.destination("off", "/zelmor/local/dev/phone/midi")
        outputs = self.home.config_dir / "outputs" / "default.toml"
        outputs.write_text(outputs.read_text() + '[[dest]]\nname = "nope"\nmidi = { port = "Nope" }\n')
        self.start_hub()
        deadline = time.monotonic() + 20
        while True:
            rows = {r["name"]: r for r in self.ctl("destination_status")["list"]}
            if rows.get("nope", {}).get("state") == "error" or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        listed = {p.get("dest"): p for p in self.ctl("list_midi_outputs")["ports"]}
        self.assertEqual((rows["nope"]["target"], rows["nope"]["state"], rows["nope"]["detail"]),
                         ('MIDI "Nope"', "error", "MIDI: " + listed["nope"]["error"]), rows)
        self.assertEqual(listed["nope"]["error"], "Nope not found")
        self.assertEqual(rows["synth"]["target"], f'MIDI "{self.port}"')
        self.assertNotEqual(rows["synth"]["state"], "error", rows)
        self.assertIsNone(rows["synth"]["addr"])

    def test_a_port_that_goes_and_comes_back_is_played_again(self):
        self.destination("off", "/zelmor/local/dev/phone/midi",
                         '[[dest.rewrite]]\nfrom = "/zelmor/local/dev/phone/"\nto = "/zelmor/phone/"\n')
        hub = self.start_hub()
        # The synth is switched off and on: a new port of the same name.
        again = self.switch_synth_off_and_on()
        client = e2e.OscPeer()
        self.addCleanup(client.close)
        deadline = time.monotonic() + 20
        value = 0
        while not again.events() and time.monotonic() < deadline:
            client.send(self.osc, "/zelmor/phone/midi/keys/1/cc/7", value / 127)
            value = (value + 1) % 128
            time.sleep(0.1)
        self.assertTrue(again.events(), hub.stderr)
        self.assertRegex(again.events()[0], r"^Controller \(channel 1\): controller 7 ")

    def test_the_fake_controllers_knobs_pass_as_their_own_bytes(self):
        self.destination("off", "/zelmor/local/midi")
        hub = self.start_hub("--fake-midi")
        events = self.dump.until(lambda e: len([x for x in e if "ontroller" in x]) >= 8)
        knobs = [x for x in events if "ontroller" in x]
        self.assertGreaterEqual(len(knobs), 8, (events[:20], hub.stderr))
        # Only the device's raw bytes are forwarded: each knob turn once.
        numbers = {int(m.group(1)) for m in (re.search(r"(?i)controller\D*(\d+)", x) for x in knobs) if m}
        self.assertLessEqual(numbers, {1, 7, 10, 74})

    def test_a_link_clocked_destination_starts_on_the_bar(self):
        self.destination("link", "/zelmor/nothing")
        hub = self.start_hub()
        with e2e.LinkPeer() as peer:
            self.assertEqual(peer.ask("found 120"), "ok")
            self.assertEqual(peer.ask("play"), "ok")
            events = self.dump.until(lambda e: sum("lock" in x for x in e) >= 48, timeout=30)
            self.assertTrue(any(re.search(r"(?i)song ?pos", x) for x in events), (events[:10], hub.stderr))
            start = next(i for i, x in enumerate(events) if re.search(r"(?i)\bstart\b", x))
            self.assertTrue(re.search(r"(?i)song ?pos", events[start - 1]), events[:10])
            self.assertGreaterEqual(sum("lock" in x for x in events[start + 1:]), 48)
            self.assertEqual(peer.ask("stop"), "ok")
            self.dump.until(lambda e: any(re.search(r"(?i)\bstop\b", x) for x in e), timeout=10)
            self.assertTrue(any(re.search(r"(?i)\bstop\b", x) for x in self.dump.events()))

    def test_a_synth_switched_on_again_while_the_clock_runs_starts_on_the_next_bar(self):
        self.destination("link", "/zelmor/nothing")
        self.start_hub()
        # The hub's own beat plays: the synth follows its clock.
        self.dump.until(lambda e: sum("lock" in x for x in e) >= 24)
        # Switched off and on again: it hears Song Position and Start on a
        # bar line before any pulse, or it would never start.
        again = self.switch_synth_off_and_on()
        started = lambda e: any(re.search(r"(?i)\bstart\b", x) for x in e)  # noqa: E731
        events = again.until(lambda e: started(e) and sum("lock" in x for x in e) >= 24, timeout=20)
        self.assertTrue(started(events), events[:10])
        start = next(i for i, x in enumerate(events) if re.search(r"(?i)\bstart\b", x))
        self.assertTrue(re.search(r"(?i)song ?pos", events[start - 1]), events[:10])
        self.assertFalse(any("lock" in x for x in events[:start]), events[:10])


if __name__ == "__main__":
    e2e.main()
