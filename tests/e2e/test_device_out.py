"""What a device output plays beyond the mix, on a private PipeWire with a
null sink, recorded from the sink's monitor: the output's plug-in chain;
devices the system renames, found again by their id; and an output that
would play back into a channel's capture, refused from the start."""

import math
import os
import re
import subprocess
import sys
import time
import unittest
from pathlib import Path

import zelmor_e2e as e2e
from test_mix_edits import tone_clip_input
from test_pitch import REALTIME, heard

SINK = "Device Out Sink"
NODE = "zelmor-device-out-sink"
MISSING = e2e.missing_programs(*e2e.PIPEWIRE_PROGRAMS, "pw-record")
FIXTURES = Path(os.environ.get("ZELMOR_PLUGIN_FIXTURES", "/nonexistent"))
MIC = "zelmor-device-out-mic"


def node_props(name: str, description: str, media_class: str) -> str:
    return (f"{{ factory.name=support.null-audio-sink node.name={name} "
            f'node.description="{description}" media.class={media_class} object.linger=true '
            "audio.position=[FL FR] }")


def monitor_peak(server: e2e.PrivatePipeWire, node: str, seconds: float = 1.5) -> float:
    """The loudest sample the monitor of the sink `node` hears over `seconds`, full scale 1."""
    out = Path(server.runtime) / f"heard-{time.monotonic_ns()}.wav"
    rec = subprocess.Popen(
        [*REALTIME, "pw-record", "-P", "{ stream.capture.sink = true }", "--target", node,
         "--rate", "48000", "--channels", "2", "--format", "s16", str(out)],
        env=server.env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    time.sleep(seconds + 0.5)
    # A loaded machine may start the recorder late: it records until it holds
    # the whole stretch (48 kHz, two 16-bit channels), for at most 10 s more.
    whole, deadline = 48000 * 4 * (seconds + 0.5), time.monotonic() + 10
    while (not out.exists() or out.stat().st_size < whole) and time.monotonic() < deadline:
        time.sleep(0.1)
    rec.terminate()
    rec.wait(10)
    rate, left = heard(out)
    left = left[rate // 2:]  # the recorder's own start
    if len(left) <= rate // 2:
        raise AssertionError("too little was recorded")
    return max(abs(s) for s in left) / 32768


@unittest.skipIf(MISSING, f"{', '.join(MISSING)} missing: run scripts/setup")
class DeviceOutTest(unittest.TestCase):
    def start_hub(self, env: dict | None = None) -> e2e.ConsoleHub:
        """A hub playing a 0.25-peak 440 Hz clip through `main` to the sink as
        the destination "room"."""
        self.server, home, _, console = e2e.pipewire_home(self, NODE, SINK)
        config = home.config_dir
        tone_clip_input(home, 440.0, 0.25)
        (config / "outputs").mkdir(parents=True, exist_ok=True)
        (config / "outputs" / "default.toml").write_text(
            f'format = 1\n[[dest]]\nname = "room"\naudio_out = "{SINK}"\n')
        hub = e2e.ConsoleHub.start(self, home, console, real_io="on",
                                   env={"XDG_RUNTIME_DIR": str(self.server.runtime), **(env or {})})
        self.wait_log(hub, "dest room → audio out")
        # The start banner names each output playing on a device.
        self.assertRegex(hub.stdout, rf'\n  dest room → audio out "{SINK}" \(48000 Hz\), kind (device|engine)\n')
        return hub

    def wait_log(self, hub, text: str, timeout: float = 30, count: int = 1) -> None:
        deadline = time.monotonic() + timeout
        while hub.stderr.count(text) < count and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertGreaterEqual(hub.stderr.count(text), count, f"{text!r}\n{hub.stderr}")

    def peak(self, seconds: float = 1.5) -> float:
        """The loudest sample the sink's monitor hears over `seconds`, full scale 1."""
        return monitor_peak(self.server, NODE, seconds)

    def peak_until(self, low: float, high: float, what: str, hub, timeout: float = 30) -> None:
        deadline, seen = time.monotonic() + timeout, []
        while time.monotonic() < deadline:
            seen.append(round(self.peak(), 3))
            if low < seen[-1] < high:
                return
        self.fail(f"the sink never heard {what}: peaks {seen}\n--- hub\n{hub.stderr}")

    def test_an_output_s_plugin_chain_runs_on_its_device(self):
        gain = FIXTURES / "clap" / "gain.clap"
        if not gain.exists():
            self.skipTest(f"the test plug-ins are not built ({FIXTURES})")
        hub = self.start_hub()
        self.peak_until(0.2, 0.3, "the tone at its own level", hub)
        slot = hub.ctl("plugin_load", {"output": "room", "path": str(gain)})
        self.assertEqual(slot["status"], "ready")
        # Gain is 0..2: a quarter of the way is a factor of 0.5.
        hub.ctl("plugin_set_param", {"slot": slot["name"], "param": 1, "value": 0.25})
        self.wait_log(hub, "plays through its chain")
        self.peak_until(0.1, 0.15, "the tone through the output's gain", hub)
        # Bypassed, the chain does nothing: the output reads its mix again.
        hub.ctl("plugin_bypass", {"slot": slot["name"], "bypass": True})
        self.wait_log(hub, "plays its mixes (its chain is off)")
        self.peak_until(0.2, 0.3, "the tone with the gain bypassed", hub)

    def test_destinations_sharing_a_device_are_summed_and_one_removed_or_renamed_leaves_the_other(self):
        hub = self.start_hub()
        self.peak_until(0.2, 0.3, "main alone", hub)
        hub.ctl("add_destination", {"name": "booth", "target": {"host": "", "audio_out": SINK}})
        self.peak_until(0.45, 0.55, "main twice, room and booth summed", hub)
        hub.ctl("rename_destination", {"name": "booth", "to": "stage"})
        self.peak_until(0.45, 0.55, "main twice after the rename", hub)
        hub.ctl("remove_destination", {"name": "stage"})
        self.peak_until(0.2, 0.3, "main once more, stage gone", hub)
        # One stream all along: the device never closed under the room.
        self.assertNotIn(f'audio out: "{SINK}" closed', hub.stderr)

    def test_a_mix_an_output_stops_playing_fades_out_and_one_it_starts_fades_in(self):
        self.switch_mixes(chained=False)

    def test_an_output_playing_through_its_chain_fades_mixes_in_and_out_and_keeps_its_chain(self):
        self.switch_mixes(chained=True)

    def band_hub(self, mixes: list[str], booth: str = "") -> e2e.ConsoleHub:
        """A hub whose `band` holds a 1200 Hz tone at 0.4 that `main` mutes,
        `room` playing `mixes`; `booth`: the rest of the row of a second
        output on the sink, which plays the empty mix `rest`."""
        self.server, home, _, console = e2e.pipewire_home(self, NODE, SINK)
        tone_clip_input(home, 1200.0, 0.4)
        (home.config_dir / "outputs").mkdir(parents=True, exist_ok=True)
        more = f'[[dest]]\nname = "booth"\naudio_out = "{SINK}"\n{booth}' if booth else ""
        (home.config_dir / "outputs" / "default.toml").write_text(
            f'format = 1\n[[dest]]\nname = "room"\naudio_out = "{SINK}"\n{more}')
        folder = home.music / "ovanti.audio" / "zelmor" / "routing" / "default"
        folder.mkdir(parents=True)
        (folder / "routing.toml").write_text('format = 1\n[[mix]]\nname = "band"\n[[mix]]\nname = "rest"\n')
        hub = e2e.ConsoleHub.start(self, home, console, real_io="on",
                                   env={"XDG_RUNTIME_DIR": str(self.server.runtime)})
        hub.ctl("add_to_mix", {"mix": "band", "input": "local\u00b7tone"})
        hub.ctl("set_mix_mute", {"mix": "main", "input": "local\u00b7tone", "mute": True})
        if booth:
            hub.ctl("set_output_mixes", {"output": "booth", "mixes": [{"mix": "rest"}]})
        hub.ctl("set_output_mixes", {"output": "room", "mixes": [{"mix": m} for m in mixes]})
        self.peak_until(0.35, 0.45, "the band's tone", hub)
        return hub

    def through_gain(self, hub) -> None:
        """Puts a gain of 1 on `room`'s chain and waits until room plays through it."""
        gain = FIXTURES / "clap" / "gain.clap"
        if not gain.exists():
            self.skipTest(f"the test plug-ins are not built ({FIXTURES})")
        slot = hub.ctl("plugin_load", {"output": "room", "path": str(gain)})
        # Gain is 0..2: half way is a factor of 1, so levels stay as they are.
        hub.ctl("plugin_set_param", {"slot": slot["name"], "param": 1, "value": 0.5})
        self.wait_log(hub, "plays through its chain")
        self.peak_until(0.35, 0.45, "the band's tone through the chain", hub)

    def band_marks(self, steps) -> tuple[str, list[float], float]:
        """The band's tone as the sink plays it while `steps` run, 1.5 s apart:
        its level in windows of 2.5 ms (three whole periods), each window as
        the tone's level (H), quiet (L) or in between (M), and the largest
        step from one sample to the next against the tone's own."""
        out = Path(self.server.runtime) / f"band-{time.monotonic_ns()}.wav"
        rec = subprocess.Popen(
            [*REALTIME, "pw-record", "-P", "{ stream.capture.sink = true }", "--target", NODE,
             "--rate", "48000", "--channels", "2", "--format", "s16", str(out)],
            env=self.server.env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        time.sleep(1.5)
        for step in steps:
            step()
            time.sleep(1.5)
        rec.terminate()
        rec.wait(10)
        rate, left = heard(out)
        levels = []
        for i in range(rate // 2, len(left) - 120, 120):
            w = left[i:i + 120]
            levels.append(2 / 120 * abs(sum(v * complex(math.cos(a), -math.sin(a))
                                             for v, a in ((w[n], 2 * math.pi * 1200 * n / rate) for n in range(120))))
                          / 32768)
        steps = max(abs(left[i] - left[i - 1]) for i in range(rate // 2, len(left))) / 32768
        marks = "".join("H" if v > 0.36 else "L" if v < 0.04 else "M" for v in levels)
        return marks, levels, steps / (2 * 0.4 * math.sin(math.pi * 1200 / rate))

    def switch_mixes(self, chained: bool) -> None:
        """`room` plays `main` and `band`, through a gain when `chained`.
        Taking `band` out and putting it back ramps its tone over 10 ms, on
        the same readers: nothing is opened again."""
        hub = self.band_hub(["main", "band"])
        if chained:
            self.through_gain(hub)
        opened = hub.stderr.count("dest room \u2192 audio out")
        # The tone reaches quiet (gone for 100 ms) from its level through
        # several windows (a 10 ms ramp leaves three or four, a step one at
        # most), and from that quiet its level again likewise. A busy machine
        # may lose a stretch of the output where an edge falls (the device's
        # stream missed a callback, or the output read its mix late): the
        # output counts each such loss in its health, as late reads or a
        # moved read. An edge that missed its ramp where none was counted is
        # a step; one with a loss counted is tried again, on the same hub.
        judged: set[str] = set()
        lost: list[str] = []
        for _ in range(4):
            health = []
            marks, levels, _ = self.band_marks([
                lambda: (health.append(self.losses(hub)),
                         hub.ctl("set_output_mixes", {"output": "room", "mixes": [{"mix": "main"}]})),
                lambda: (health.append(self.losses(hub)),
                         hub.ctl("set_output_mixes", {"output": "room", "mixes": [{"mix": "main"}, {"mix": "band"}]}))])
            health.append(self.losses(hub))
            gone = marks.find("L" * 40)
            self.assertGreater(gone, 0, f"the band's tone never went: {marks}")
            back = gone + len(marks[gone:]) - len(marks[gone:].lstrip("L"))
            for edge, ramped, seen, during in (
                    ("band taken out", re.search(r"HM{2,}$", marks[:gone]), levels[gone - 8:gone], health[1] != health[0]),
                    ("band put back", re.match(r"^M{2,}H", marks[back:]), levels[back:back + 8], health[2] != health[1])):
                if edge in judged:
                    continue
                if ramped:
                    judged.add(edge)
                elif during:
                    lost.append(f"{edge}: {[round(v, 3) for v in seen]}, output lost {health}")
                else:
                    self.fail(f"{edge}: {[round(v, 3) for v in seen]} (no loss counted: {health})")
            if len(judged) == 2:
                break
        self.assertEqual(len(judged), 2, f"every try lost an edge: {lost}")
        if lost:
            print(f"tried again after a loss: {lost}", file=sys.stderr)
        self.assertEqual(hub.stderr.count("dest room \u2192 audio out"), opened, hub.stderr)

    @staticmethod
    def losses(hub) -> tuple[int, int]:
        """What `room`'s output has lost so far: its late reads, and the
        times its read moved (after a missed callback, or a new lead)."""
        rows = [d["output"]["health"] for d in hub.ctl("get_state")["destinations"] if d["name"] == "room"]
        return rows[0]["late_reads"], rows[0]["jumps"]

    def test_an_output_whose_mixes_go_live_or_back_or_whose_chain_comes_and_goes_reads_on(self):
        # `room` plays `band` alone, so it is live while `band` is. In time
        # with the room it is aligned with `booth`, half a period of the tone
        # slower (20 ms and 5/12); live, it is aligned alone: its read moves
        # by that much, crossfading, where a reader opened anew would jump
        # from one phase of the tone to its opposite. A chain that comes or
        # goes (a gain of 1, the fixture's own) hands the output over from its
        # mixes' tapes to its own and back, crossfading, where the output was
        # opened anew on the other tape and its sound broke off or doubled.
        # A hub for each row: past 20 s the lead starts to fall, moving the
        # read every 2 s.
        gain = FIXTURES / "clap" / "gain.clap"

        def live(hub):
            return [lambda: hub.ctl("set_mix_timing", {"mix": "band", "timing": "live"}),
                    lambda: hub.ctl("set_mix_timing", {"mix": "band", "timing": "room"})]

        def chain_on_and_off(hub):
            slot = {}

            def on():
                if not gain.exists():
                    self.skipTest(f"the test plug-ins are not built ({FIXTURES})")
                slot.update(hub.ctl("plugin_load", {"output": "room", "path": str(gain)}))
                self.wait_log(hub, "plays through its chain")

            def off():
                hub.ctl("plugin_unload", {"slot": slot["name"]})
                self.wait_log(hub, "plays its mixes (its chain is off)")
            return [on, off]

        def chain_on_and_off_with_mixes(hub):
            # The chain comes and goes while the output's mixes change: the
            # change of mixes finds it and hands the output over, and says so.
            slot = {}

            def on():
                if not gain.exists():
                    self.skipTest(f"the test plug-ins are not built ({FIXTURES})")
                slot.update(hub.ctl("plugin_load", {"output": "room", "path": str(gain)}))
                time.sleep(0.2)
                hub.ctl("set_output_mixes", {"output": "room", "mixes": [{"mix": "band"}, {"mix": "rest"}]})
                self.wait_log(hub, "plays through its chain")

            def off():
                hub.ctl("plugin_unload", {"slot": slot["name"]})
                time.sleep(0.2)
                hub.ctl("set_output_mixes", {"output": "room", "mixes": [{"mix": "band"}]})
                self.wait_log(hub, "plays its mixes (its chain is off)")
            return [on, off]

        def half_bypassed_and_unloaded(hub):
            # A gain that halves the tone, brought in by its bypass and taken
            # out by its unload: the chain fades the tone down and up again
            # as it comes and goes, where it stepped from one sample to the next.
            slot = {}

            def at_half():
                if not gain.exists():
                    self.skipTest(f"the test plug-ins are not built ({FIXTURES})")
                slot.update(hub.ctl("plugin_load", {"output": "room", "path": str(gain)}))
                self.wait_log(hub, "plays through its chain")
                hub.ctl("plugin_bypass", {"slot": slot["name"], "bypass": True})
                self.wait_log(hub, "plays its mixes (its chain is off)")
                hub.ctl("plugin_set_param", {"slot": slot["name"], "param": 1, "value": 0.25})

            def on():
                hub.ctl("plugin_bypass", {"slot": slot["name"], "bypass": False})
                self.wait_log(hub, "plays through its chain", count=2)

            def off():
                hub.ctl("plugin_unload", {"slot": slot["name"]})
                self.wait_log(hub, "plays its mixes (its chain is off)", count=2)
            return [at_half, on, off]

        for what, chained, steps in (("live and back", False, live),
                                     ("chain on and off", False, chain_on_and_off),
                                     ("chain on and off as its mixes change", False, chain_on_and_off_with_mixes),
                                     ("a gain of one half bypassed and unloaded", False, half_bypassed_and_unloaded),
                                     ("live and back through the chain", True, live)):
            # A step heard while the output counted a loss (a busy machine's)
            # is tried again on a new hub, as `switch_mixes` does.
            lost = []
            for _ in range(3):
                hub = self.band_hub(["band"], "offset_ms = 20.41667\n")
                if chained:
                    self.through_gain(hub)
                opened = hub.stderr.count("dest room \u2192 audio out")
                before = self.losses(hub)
                marks, levels, step = self.band_marks(steps(hub))
                worst = min(range(len(levels)), key=lambda i: levels[i])
                lowest = [round(v, 3) for v in levels[worst - 4:worst + 5]]
                if step >= 1.1 and self.losses(hub) != before:
                    lost.append(f"{what}: {lowest}, output lost {before} to {self.losses(hub)}")
                    hub.stop()
                    continue
                self.assertLess(step, 1.1, f"{what}: lowest {lowest} (no loss counted)")
                self.assertTrue(marks.endswith("H" * 40), f"{what}: {marks}")
                self.assertEqual(hub.stderr.count("dest room \u2192 audio out"), opened, what)
                hub.stop()
                break
            else:
                self.fail(f"every try lost: {lost}")
            if lost:
                print(f"tried again after a loss: {lost}", file=sys.stderr)

    def test_devices_the_system_renames_are_followed_by_their_id(self):
        self.server, home, _, console = e2e.pipewire_home(self, NODE, SINK)
        self.server.tool(["pw-cli", "create-node", "adapter", node_props(MIC, "Desk Mic", "Audio/Source/Virtual")])
        config = home.config_dir
        inputs, outputs = config / "inputs" / "default.toml", config / "outputs" / "default.toml"
        inputs.parent.mkdir(parents=True, exist_ok=True)
        inputs.write_text('format = 1\n[[input]]\nname = "local"\n'
                          '[[input.channel]]\nname = "mic"\nkind = "audio"\nsource = "Desk Mic"\n')
        outputs.parent.mkdir(parents=True, exist_ok=True)
        outputs.write_text(f'format = 1\n[[dest]]\nname = "room"\naudio_out = "{SINK}"\n')
        hub = e2e.ConsoleHub.start(self, home, console, real_io="on",
                                   env={"XDG_RUNTIME_DIR": str(self.server.runtime), "ZELMOR_LOG": "info"})
        self.wait_log(hub, "dest room → audio out")
        # Each device's id is remembered beside the name it was given.
        self.assertIn(f'device_uid = "{MIC}"', e2e.wait_text(inputs, lambda t: f'device_uid = "{MIC}"' in t))
        self.assertIn(f'device_uid = "{NODE}"', e2e.wait_text(outputs, lambda t: f'device_uid = "{NODE}"' in t))

        # The system shows both under new names; their ids stay.
        for name, description, media_class in ((NODE, "Studio Monitors", "Audio/Sink"),
                                                (MIC, "Studio Mic", "Audio/Source/Virtual")):
            self.server.tool(["pw-cli", "destroy", name])
            self.server.tool(["pw-cli", "create-node", "adapter", node_props(name, description, media_class)])
        self.wait_log(hub, f'audio: destination room\'s audio_out "{SINK}" is called "Studio Monitors" now; '
                           "playing on it by its new name")
        self.assertIn('audio_out = "Studio Monitors"',
                      e2e.wait_text(outputs, lambda t: 'audio_out = "Studio Monitors"' in t))
        self.assertIn('source = "Studio Mic"', e2e.wait_text(inputs, lambda t: 'source = "Studio Mic"' in t))
        state = hub.ctl("get_state")
        channels = {c["id"]: c for i in state["inputs"] for c in i["channels"]}
        self.assertEqual(channels["local·mic"]["source"], "mic · Studio Mic")
        rows = {d["name"]: d for d in state["destinations"]}
        self.assertEqual(rows["room"]["target"]["audio_out"], "Studio Monitors")

    def test_an_output_a_channel_taps_stays_shut_until_the_channel_goes(self):
        self.server, home, _, console = e2e.pipewire_home(self, NODE, SINK)
        tone_clip_input(home, 440.0, 0.25)
        inputs = home.config_dir / "inputs" / "default.toml"
        inputs.write_text(inputs.read_text() + f'[[input.channel]]\nname = "music"\nkind = "audio"\nsource = "{SINK}"\n')
        (home.config_dir / "outputs").mkdir(parents=True, exist_ok=True)
        (home.config_dir / "outputs" / "default.toml").write_text(
            f'format = 1\n[[dest]]\nname = "room"\naudio_out = "{SINK}"\n')
        hub = e2e.ConsoleHub.start(self, home, console, real_io="on",
                                   env={"XDG_RUNTIME_DIR": str(self.server.runtime), "ZELMOR_LOG": "info"})
        # local·music hears what the sink plays: the hub never plays into it,
        # not even before the plane first hands the destinations over.
        why = f'a feedback loop: local·music taps "{SINK}", which the monitor plays on: it would come back in'
        self.wait_log(hub, f'audio out "room": {why}')
        self.assertNotIn("dest room → audio out", hub.stderr)
        room = next(d for d in hub.ctl("get_state")["destinations"] if d["name"] == "room")
        self.assertEqual((room["output"]["status"], room["output"]["error"]), ("loop", why))
        self.assertLess(self.peak(), 0.01)
        # Without the tap the next hand-over opens it.
        hub.ctl("remove_input", {"input": "music"})
        self.wait_log(hub, "dest room → audio out")
        self.peak_until(0.2, 0.3, "the tone once nothing taps the sink", hub)


if __name__ == "__main__":
    e2e.main()
