"""`run` sends `main` as RTP L16 to every destination with an RTP port, each at its offset."""

import json
import math
import re
import shutil
import signal
import socket
import struct
import subprocess
import threading
import time
import unittest

import zelmor_e2e as e2e

BANNER = re.compile(r"  config             → .*\n(?:  .*\n)*\n")


class Rtp:
    """One RTP L16 packet as a receiver reads it."""

    def __init__(self, data: bytes) -> None:
        first, self.payload_type, self.sequence, self.timestamp, self.ssrc = struct.unpack(">BBHII", data[:12])
        self.version = first >> 6
        self.samples = struct.unpack(f">{(len(data) - 12) // 2}h", data[12 : 12 + (len(data) - 12) // 2 * 2])


class ToneSender:
    """A player on the network: a stereo 16-bit tone as RTP L16 at 48 kHz, paced in real time."""

    def __init__(self, port: int, hz: float, amplitude: float) -> None:
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.port, self.hz, self.amplitude = port, hz, amplitude
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self) -> None:
        frames, rate = 240, 48000
        start, n, sequence = time.monotonic(), 0, 0
        while not self.stopped.is_set():
            samples = []
            for i in range(frames):
                v = int(round(self.amplitude * 32767 * math.sin(2 * math.pi * self.hz * (n + i) / rate)))
                samples += [v, v]
            header = struct.pack(">BBHII", 0x80, 96, sequence & 0xFFFF, n & 0xFFFFFFFF, 0x1234)
            self.sock.sendto(header + struct.pack(f">{len(samples)}h", *samples), ("127.0.0.1", self.port))
            n += frames
            sequence += 1
            delay = start + n / rate - time.monotonic()
            if delay > 0:
                time.sleep(delay)

    def close(self) -> None:
        self.stopped.set()
        self.thread.join()
        self.sock.close()


def whole_periods(samples: list[int]) -> list[tuple[int, int]]:
    """The spans [first, end) between upward zero crossings of one channel
    that last about as long as most do: a period a gap or a seam broke (a
    sender a loaded machine held back) is not among them."""
    ups = [i for i in range(1, len(samples)) if samples[i - 1] < 0 <= samples[i]]
    spans = list(zip(ups, ups[1:]))
    if len(spans) < 2:
        return []
    middle = sorted(b - a for a, b in spans)[len(spans) // 2]
    return [(a, b) for a, b in spans if abs(b - a - middle) <= middle / 4]


def tone_of(samples: list[int], rate: int) -> tuple[float, float]:
    """The frequency (from the whole periods) and the peak (0..1) of one channel."""
    whole = whole_periods(samples)
    hz = len(whole) * rate / sum(b - a for a, b in whole) if whole else 0.0
    return hz, max(abs(s) for s in samples) / 32768


def level_of(samples: list[int]) -> float:
    """The tone's level (0..1): the middle of its whole periods' peaks. Where
    the sound stops short (a block a starved mix played silent) the resampler
    rings over the edge; that broken period is left out."""
    peaks = sorted(max(abs(s) for s in samples[a:b]) for a, b in whole_periods(samples))
    return peaks[len(peaks) // 2] / 32768 if peaks else 0.0


class AudioSendTest(unittest.TestCase):
    def setUp(self):
        self.home = e2e.Home()
        self.addCleanup(self.home.cleanup)

    def start(self, dests: list[tuple[str, int, float]], extra: str = "", inputs: str | None = None):
        _, _, self.console = self.home.write_ports_config()
        outputs = self.home.config_dir / "outputs"
        outputs.mkdir(parents=True, exist_ok=True)
        if inputs is not None:
            (self.home.config_dir / "inputs").mkdir(parents=True, exist_ok=True)
            (self.home.config_dir / "inputs" / "default.toml").write_text("format = 1\n" + inputs)
        text = "format = 1\n"
        for name, port, offset in dests:
            text += f'[[dest]]\nname = "{name}"\nhost = "127.0.0.1"\nrtp_port = {port}\noffset_ms = {offset}\n'
        (outputs / "default.toml").write_text(text + extra)
        hub = e2e.Running(["run"], home=self.home, env={"ZELMOR_LOG": "info"})
        self.addCleanup(hub.__exit__)
        hub.wait_stdout(BANNER)
        return hub

    def receiver(self) -> socket.socket:
        return e2e.udp_receiver(self)

    def test_main_arrives_as_consecutive_l16_packets_of_one_stream(self):
        speakers = self.receiver()
        hub = self.start([("speakers", speakers.getsockname()[1], 0)])
        packets = [Rtp(speakers.recv(65536)) for _ in range(20)]
        self.assertTrue(hub.alive())
        first = packets[0]
        self.assertEqual((first.version, first.payload_type), (2, 96))
        # The shipped [audio]: 256 frames of 2 channels a packet.
        self.assertEqual(len(first.samples), 512)
        for before, after in zip(packets, packets[1:]):
            self.assertEqual(after.ssrc, first.ssrc)
            self.assertEqual((after.sequence - before.sequence) % 65536, 1)
            self.assertEqual((after.timestamp - before.timestamp) % 2**32, 256)
        # Nothing feeds the mix: silence.
        self.assertTrue(all(s == 0 for p in packets for s in p.samples))

    def test_static_streams_have_their_own_ssrcs(self):
        program, first, second = self.receiver(), self.receiver(), self.receiver()
        statics = "".join(
            f'[[dest]]\nname = "{name}"\nhost = "127.0.0.1"\nrtp_port = {sock.getsockname()[1]}\n'
            for name, sock in (("first", first), ("second", second))
        )
        # The mix a destination plays is the routing's to say.
        folder = self.home.music / "ovanti.audio" / "zelmor" / "routing" / "default"
        folder.mkdir(parents=True)
        (folder / "routing.toml").write_text(
            'format = 1\n[[dest]]\nname = "first"\nmix = "replays"\n[[dest]]\nname = "second"\nmix = "replays"\n'
        )
        self.start([("program", program.getsockname()[1], 0)], statics)
        ssrcs = [Rtp(sock.recv(65536)).ssrc for sock in (program, first, second)]
        self.assertEqual(len(set(ssrcs)), 3, ssrcs)
        # A static destination hears its own stream only.
        self.assertEqual({Rtp(first.recv(65536)).ssrc for _ in range(20)}, {ssrcs[1]})

    def test_a_static_streams_rate_and_refusal_show_in_the_destinations_status(self):
        heard = self.receiver()
        gone = self.receiver()
        gone_port = gone.getsockname()[1]
        gone.close()  # nobody listens there any more
        statics = "".join(
            f'[[dest]]\nname = "{name}"\nhost = "127.0.0.1"\nrtp_port = {port}\n'
            for name, port in (("heard", heard.getsockname()[1]), ("gone", gone_port))
        )
        folder = self.home.music / "ovanti.audio" / "zelmor" / "routing" / "default"
        folder.mkdir(parents=True)
        (folder / "routing.toml").write_text(
            'format = 1\n[[dest]]\nname = "heard"\nmix = "main"\n[[dest]]\nname = "gone"\nmix = "main"\n'
        )
        self.start([], statics)
        Rtp(heard.recv(65536))

        def rows(message: dict) -> dict:
            return {row["name"]: row for row in message.get("list", [])} if message["t"] == "dest_status" else {}

        def settled(message: dict) -> bool:
            r = rows(message)
            return ("heard" in r and r["heard"].get("rtp", {}).get("rate", 0) > 100
                    and "gone" in r and r["gone"]["state"] == "error")

        with e2e.ConsoleSocket(self.console, origin=f"http://127.0.0.1:{self.console}") as page:
            status = rows(page.recv_until(settled, timeout=30))
        # 48000 Hz in blocks of 256 frames: 187.5 packets a second, give or
        # take what a busy machine makes of a one-second window.
        self.assertLess(status["heard"]["rtp"]["rate"], 300)
        self.assertEqual(status["heard"]["rtp"]["port"], heard.getsockname()[1])
        self.assertNotIn("error", status["heard"]["rtp"])
        self.assertEqual(status["gone"]["rtp"]["error"], f"nobody listening on port {gone_port}")
        self.assertEqual(status["gone"]["detail"], f"audio: nobody listening on port {gone_port}")

    def test_the_programs_sends_show_in_the_destinations_status(self):
        # Without a mix of its own a destination is sent `main` on the
        # program's shared socket: what that socket took shows as sending.
        heard = self.receiver()
        self.start([("plain", heard.getsockname()[1], 0.0)])
        Rtp(heard.recv(65536))

        def rows(message: dict) -> dict:
            return {row["name"]: row for row in message.get("list", [])} if message["t"] == "dest_status" else {}

        def settled(message: dict) -> bool:
            return rows(message).get("plain", {}).get("rtp", {}).get("rate", 0) > 100

        with e2e.ConsoleSocket(self.console, origin=f"http://127.0.0.1:{self.console}") as page:
            status = rows(page.recv_until(settled, timeout=30))["plain"]
        self.assertEqual((status["state"], status["detail"]), ("ok", "sending; no error reported"), status)
        self.assertLess(status["rtp"]["rate"], 300)
        self.assertEqual(status["rtp"]["port"], heard.getsockname()[1])

    def test_sends_the_hub_was_held_back_from_are_said_dropped_in_the_destinations_status_for_ten_seconds(self):
        # Sent 100 ms after they are mixed: the blocks mixed just before the
        # hub is held still for 300 ms fall due meanwhile, and are more than
        # 50 ms late when it runs again. They are dropped, and the row says so
        # until it has run clean for ten seconds.
        heard = self.receiver()
        hub = self.start([("later", heard.getsockname()[1], 100.0)])
        Rtp(heard.recv(65536))

        def row(message: dict) -> dict:
            rows = {r["name"]: r for r in message.get("list", [])} if message["t"] == "dest_status" else {}
            return rows.get("later", {})

        with e2e.ConsoleSocket(self.console, origin=f"http://127.0.0.1:{self.console}") as page:
            clean = row(page.recv_until(lambda m: row(m).get("rtp", {}).get("rate", 0) > 100, timeout=30))
            self.assertEqual(clean["detail"], "sending; no error reported", clean)
            hub.send_signal(signal.SIGSTOP)
            time.sleep(0.3)
            resumed = time.monotonic()
            hub.send_signal(signal.SIGCONT)
            said = row(page.recv_until(lambda m: "packets dropped" in row(m).get("detail", ""), timeout=30))
            self.assertRegex(said["detail"], r"^sending; no error reported · audio: [1-9]\d* packets dropped$", said)
            # Every drop is stamped after the hub ran again, and said while it
            # is under ten seconds old; a machine that holds the hub back
            # again meanwhile makes more, said as long again.
            details = [said["detail"]]

            def clean(message: dict) -> bool:
                if detail := row(message).get("detail"):
                    details.append(detail)
                return detail is not None and "packets dropped" not in detail
            again = row(page.recv_until(clean, timeout=60))
            clean_after = time.monotonic() - resumed
        self.assertEqual(again["detail"], "sending; no error reported", details)
        self.assertGreater(clean_after, 10.0, details)

    def test_a_destination_given_a_mix_while_running_gets_a_stream_of_its_own(self):
        program, pa = self.receiver(), self.receiver()
        folder = self.home.music / "ovanti.audio" / "zelmor" / "routing" / "default"
        folder.mkdir(parents=True)
        (folder / "routing.toml").write_text('format = 1\n[[mix]]\nname = "band"\n')
        self.start([("program", program.getsockname()[1], 0), ("pa", pa.getsockname()[1], 0)])
        first = Rtp(program.recv(65536)).ssrc
        self.assertEqual(Rtp(pa.recv(65536)).ssrc, first)

        def ctl(method: str, params: dict) -> None:
            done = e2e.run(["ctl", method, json.dumps(params), "--console", f"127.0.0.1:{self.console}"],
                           home=self.home)
            self.assertEqual(done.status, 0, done.stderr)

        ctl("update_destination", {"name": "pa", "mix": "band"})
        # From its next blocks on, `pa` hears its own stream and no longer the program's.
        deadline, run = time.monotonic() + 30, 0
        while run < 20 and time.monotonic() < deadline:
            run = run + 1 if Rtp(pa.recv(65536)).ssrc != first else 0
        self.assertEqual(run, 20)
        self.assertEqual(Rtp(program.recv(65536)).ssrc, first)

    def test_a_destination_with_an_offset_hears_the_stream_that_much_later(self):
        near, far = self.receiver(), self.receiver()
        self.start([("near", near.getsockname()[1], 0), ("far", far.getsockname()[1], 400)])
        near.recv(65536)
        heard_near = time.monotonic()
        far.recv(65536)
        # Both targets were handed over together; the far one waits its offset.
        self.assertGreater(time.monotonic() - heard_near, 0.3)

    def test_an_output_device_that_is_missing_is_said_and_the_sends_go_on(self):
        speakers = self.receiver()
        hub = self.start(
            [("speakers", speakers.getsockname()[1], 0)],
            '[[dest]]\nname = "desk"\naudio_out = "Desk Speakers"\n',
        )
        # A hub without real devices refuses the device, in its own words.
        hub.wait_stderr('audio out "desk": this hub runs without real devices: audio output "Desk Speakers" '
                        'refused (ZELMOR_NO_REAL_IO is set)')
        self.assertEqual(Rtp(speakers.recv(65536)).version, 2)

    @unittest.skipUnless(shutil.which("gst-launch-1.0"), "gst-launch-1.0 missing: run scripts/setup")
    def test_a_sample_clock_an_outputs_file_names_is_put_in_force_when_it_lands(self):
        # Switched to while the hub runs, the outputs file's clock is tried at
        # once (this hub has no devices, so it says it won't open), and
        # switched away from, the outputs' own devices pace again.
        _, _, console = self.home.write_ports_config()
        outputs = self.home.config_dir / "outputs"
        outputs.mkdir(parents=True, exist_ok=True)
        (outputs / "default.toml").write_text("format = 1\n")
        (outputs / "studio.toml").write_text('format = 1\n[audio]\nsample_clock = "Studio Clock"\n')
        hub = e2e.ConsoleHub.start(self, self.home, console)
        switched = hub.ctl("layer_switch", {"layer": "outputs", "name": "studio"})
        self.assertNotIn("[audio] changed: it takes effect when the hub restarts", switched.get("skipped", []))
        self.assertIn("sample clock", [c["kind"] for c in switched["changes"]], switched)
        hub.wait_stderr('audio: the sample clock "Studio Clock" won\'t open', timeout=15)
        hub.ctl("layer_switch", {"layer": "outputs", "name": "default"})
        hub.wait_stderr("audio: the sample clock is to be the device main plays on", timeout=15)

    def test_an_outside_receiver_decodes_the_stream_from_the_hubs_sdp(self):
        port = e2e.free_port("udp")
        sdp = e2e.run(["sdp", "--to", f"127.0.0.1:{port}"], home=self.home)
        self.assertEqual(sdp.status, 0, sdp.stderr)
        rate, channels = map(int, re.search(r"a=rtpmap:96 L16/(\d+)/(\d+)", sdp.stdout).groups())
        raw = self.home.root / "heard.raw"
        caps = f"application/x-rtp,media=audio,clock-rate={rate},encoding-name=L16,channels={channels},payload=96"
        receiver = subprocess.Popen(
            ["gst-launch-1.0", "-q", "udpsrc", f"port={port}", "num-buffers=40", f"caps={caps}", "!",
             "rtpL16depay", "!", "audioconvert", "!", "audio/x-raw,format=S16LE", "!",
             "filesink", f"location={raw}"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: receiver.poll() is None and receiver.kill())
        e2e.wait_udp_bound(port)  # the receiver listens before the hub sends
        self.start([("speakers", port, 0)])
        _, errors = receiver.communicate(timeout=30)
        self.assertEqual(receiver.returncode, 0, errors)
        # 40 packets of 256 stereo frames, 16-bit.
        self.assertEqual(raw.stat().st_size, 40 * 256 * channels * 2)

    @unittest.skipUnless(shutil.which("gst-launch-1.0"), "gst-launch-1.0 missing: run scripts/setup")
    def test_a_tone_into_a_network_input_reaches_an_outside_receiver_at_its_frequency_and_level(self):
        source = e2e.free_port("udp")
        player = ToneSender(source, 1000.0, 0.5)
        self.addCleanup(player.close)
        port = e2e.free_port("udp")
        sdp = e2e.run(["sdp", "--to", f"127.0.0.1:{port}"], home=self.home)
        self.assertEqual(sdp.status, 0, sdp.stderr)
        rate, channels = map(int, re.search(r"a=rtpmap:96 L16/(\d+)/(\d+)", sdp.stdout).groups())
        raw = self.home.root / "heard.raw"
        caps = f"application/x-rtp,media=audio,clock-rate={rate},encoding-name=L16,channels={channels},payload=96"
        # 3.2 s of the hub's `main`; the tone is in it once the input has locked on.
        receiver = subprocess.Popen(
            ["gst-launch-1.0", "-q", "udpsrc", f"port={port}", "num-buffers=600", f"caps={caps}", "!",
             "rtpL16depay", "!", "audioconvert", "!", "audio/x-raw,format=S16LE", "!",
             "filesink", f"location={raw}"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: receiver.poll() is None and receiver.kill())
        e2e.wait_udp_bound(port)  # the receiver listens before the hub sends
        inputs = f'[[input]]\nname = "local"\n[[input.channel]]\nname = "drums"\nkind = "audio"\nsource = "rtp:{source}"\n'
        hub = self.start([("speakers", port, 0)], inputs=inputs)
        _, errors = receiver.communicate(timeout=60)
        self.assertEqual(receiver.returncode, 0, errors)
        data = raw.read_bytes()
        frames = struct.unpack(f"<{len(data) // 2}h", data)
        # The last second, left channel.
        left = list(frames[-rate * channels :: channels])
        hz, peak = tone_of(left, rate)
        self.assertAlmostEqual(hz, 1000.0, delta=5.0, msg=hub.stderr)
        self.assertAlmostEqual(peak, 0.5, delta=0.03, msg=hub.stderr)
        # The meters the console reads show the tone on its channel and in `main`.
        done = e2e.run(["ctl", "levels", "--console", f"127.0.0.1:{self.console}"], home=self.home)
        self.assertEqual(done.status, 0, done.stderr)
        levels = json.loads(done.stdout)
        drums = [c for c in levels["channels"] if c["channel"] == "local\u00b7drums"]
        self.assertEqual(len(drums), 1, levels)
        self.assertAlmostEqual(drums[0]["peak"], 0.5, delta=0.1, msg=levels)
        main = [m for m in levels["mixes"] if m["mix"] == "main"]
        self.assertEqual(len(main), 1, levels)
        self.assertGreater(main[0]["peak"], 0.3, levels)


if __name__ == "__main__":
    e2e.main()
