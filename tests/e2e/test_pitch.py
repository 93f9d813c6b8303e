"""A clip played through `main` to a device on a real sound server keeps its
pitch: a private PipeWire with a null sink, the hub playing a 440 Hz clip on
it, recorded from the sink's monitor with pw-record. With the hub paced by
the sink and by the host clock, at 48 kHz and with the sink's graph at
44.1 kHz."""

import json
import shutil
import struct
import subprocess
import time
import unittest
import wave
from pathlib import Path

import zelmor_e2e as e2e
from test_mix_edits import tone_clip_input

SINK = "Pitch Sink"
MISSING = e2e.missing_programs(*e2e.PIPEWIRE_PROGRAMS, "pw-record", "pw-metadata")
REALTIME = ["chrt", "-f", "20"] if shutil.which("chrt") else []


def heard(path: Path) -> tuple[int, list[int]]:
    """The rate and the left channel of a 16-bit recording."""
    with wave.open(str(path), "rb") as w:
        rate, channels, raw = w.getframerate(), w.getnchannels(), w.readframes(w.getnframes())
    samples = struct.unpack(f"<{len(raw) // 2}h", raw)
    return rate, list(samples[::channels])


def upward_crossings(samples: list[int], floor: int = 2000) -> list[float]:
    """Where the tone rises through zero, interpolated between samples; a
    crossing counts only after the tone went below -floor since the last, so
    that the faint ringing of a silent stretch adds none."""
    ups, armed = [], False
    for i in range(1, len(samples)):
        a, b = samples[i - 1], samples[i]
        if b < -floor:
            armed = True
        elif armed and a < 0 <= b:
            ups.append(i - 1 + (-a) / (b - a))
            armed = False
    return ups


def breaks_of(ups: list[float], rate: int, hz: float) -> list[float]:
    """The times (s) of the cycles whose length is off by more than 5 %: a
    gap, or a piece dropped or played twice, breaks the even spacing there."""
    cycle = rate / hz
    return [round(a / rate, 3) for a, b in zip(ups, ups[1:]) if abs((b - a) - cycle) > 0.05 * cycle]


def pitch_of(ups: list[float], rate: int) -> float:
    """The frequency from the median cycle: a break moves the first-to-last
    count, the median not."""
    cycles = sorted(b - a for a, b in zip(ups, ups[1:]))
    return rate / cycles[len(cycles) // 2] if cycles else 0.0


@unittest.skipIf(MISSING, f"{', '.join(MISSING)} missing: run scripts/setup")
class PitchTest(unittest.TestCase):
    def start_hub(self, graph_rate: int | None, clock: str | None):
        """A private PipeWire whose graph runs at `graph_rate` (its own when
        None) and a hub playing a 440 Hz clip through `main` on its sink,
        paced by the sink or (`clock` naming no device) by the host clock:
        (the server, the home, the console port, the hub)."""
        server, home, _, console = e2e.pipewire_home(self, "zelmor-pitch-sink", SINK)
        if graph_rate is not None:
            server.tool(["pw-metadata", "-n", "settings", "0", "clock.force-rate", str(graph_rate)])
        config = home.config_dir
        # One bar at 120 BPM holds 880 whole cycles: the loop's seam is seamless.
        tone_clip_input(home, 440.0, 0.25)
        pace = f'[audio]\nsample_clock = "{clock}"\n' if clock is not None else ""
        (config / "outputs").mkdir(parents=True, exist_ok=True)
        (config / "outputs" / "default.toml").write_text(
            f'format = 1\n{pace}[[dest]]\nname = "room"\naudio_out = "{SINK}"\n')
        hub = e2e.Running(["run"], home=home, real_io="on",
                          env={"ZELMOR_LOG": "info", "XDG_RUNTIME_DIR": str(server.runtime)})
        self.addCleanup(hub.__exit__)
        hub.wait_stdout(e2e.BANNER)
        deadline = time.monotonic() + 30
        paced = f"the sample clock is \"{SINK}\"'s" if clock is None else "the host clock paces the mix"
        while paced not in hub.stderr and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertIn(paced, hub.stderr)
        # The stream runs at the device's own rate; the mix is resampled to it.
        self.assertIn(f'"{SINK}" opened ({graph_rate or 48000} Hz', hub.stderr)
        return server, home, console, hub

    def health(self, home, console: int) -> dict:
        """The output's health as the state shows it."""
        done = e2e.run(["ctl", "get_state", "--console", f"127.0.0.1:{console}"], home=home, timeout=30)
        self.assertEqual(done.status, 0, done.stderr)
        return next(d for d in json.loads(done.stdout)["destinations"] if d["name"] == "room")["output"]["health"]

    def record(self, server, home) -> tuple[float, list[float]]:
        """4 s of the sink's monitor: (the pitch, the times of broken cycles)."""
        out = home.root / "heard.wav"
        # The recorder runs real-time, as the hub's audio threads do: on a
        # busy machine a recorder at the normal policy misses cycles itself.
        rec = subprocess.Popen(
            [*REALTIME, "pw-record", "-P", "{ stream.capture.sink = true }", "--target", "zelmor-pitch-sink",
             "--rate", "48000", "--channels", "2", "--format", "s16", str(out)],
            env=server.env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        time.sleep(4.0)
        rec.terminate()
        rec.wait(10)
        rate, left = heard(out)
        # The first half second may still hold the recorder's own start.
        left = left[rate // 2:]
        self.assertGreater(len(left), rate * 2, "too little was recorded")
        ups = upward_crossings(left)
        return pitch_of(ups, rate), breaks_of(ups, rate, 440.0)

    def check(self, graph_rate: int | None, clock: str | None) -> None:
        server, home, console, hub = self.start_hub(graph_rate, clock)
        time.sleep(2.0)  # past the output's first splice onto its lead
        # The hub's own faults show in its output's health: no read moves
        # (each crossfades, which breaks the tone), none short, no silence.
        counted = ("jumps", "late_reads", "silent_frames")
        # A machine loaded past its cores may hold a real-time thread back a
        # whole cycle, on the server's side as well as the hub's (the sink
        # then plays a buffer of silence), or the worker past the output's
        # lead (the lead grows, and the read moves once): up to five more
        # windows are listened to, and one of them must be whole.
        for _ in range(6):
            before = self.health(home, console)
            hz, breaks = self.record(server, home)
            after = self.health(home, console)
            self.assertAlmostEqual(hz, 440.0, delta=2.0, msg=f"heard {hz:.1f} Hz\n--- hub\n{hub.stderr}")
            moved = {k: after[k] - before[k] for k in counted}
            # Past 20 s without a shortfall the lead falls by 1 ms every 2 s,
            # each fall a read move the output makes on purpose: only moves
            # beyond those are the hub's faults.
            falls = round(before["lead_ms"] - after["lead_ms"])
            if falls > 0:
                moved["jumps"] = max(0, moved["jumps"] - falls)
            if not breaks and not any(moved.values()):
                break
        self.assertEqual(moved, {k: 0 for k in counted}, f"{after}\n--- hub\n{hub.stderr}")
        self.assertEqual(breaks, [], f"the tone breaks at these seconds\n--- hub\n{hub.stderr}")

    def test_a_clip_keeps_its_pitch_with_the_sink_pacing_the_hub(self):
        self.check(None, None)

    def test_a_clip_keeps_its_pitch_with_the_host_clock_pacing_the_hub(self):
        self.check(None, "no such device")

    def test_a_clip_keeps_its_pitch_on_a_sink_at_44_1_khz(self):
        self.check(44100, None)

    def test_a_clip_keeps_its_pitch_on_a_sink_at_44_1_khz_with_the_host_clock(self):
        self.check(44100, "no such device")


if __name__ == "__main__":
    e2e.main()
