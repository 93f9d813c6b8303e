"""Two hubs linked over the overlay hear each other, on the test network:
each peer's program is an input row of the other's state with one channel
"audio", `mesh_peers` names that row and the codec; a tone in one hub's main
comes out of the other's RTP output at its pitch, on the clean wire and
through a slow, lossy one, where the lost units are counted on both sides;
the row refuses being switched off or renamed, and leaves when its hub
stops. A member on a jittery link, its packets free to overtake one
another, is heard whole."""

import json
import math
import re
import subprocess
import sys
import time
import unittest
from pathlib import Path

import zelmor_e2e as e2e

HERE = Path(__file__).resolve().parent
# A sine of peak 0.5: its RMS level.
TONE_DB = 20 * math.log10(0.5 / math.sqrt(2))
STARTED = re.compile(r"mesh default: (\S+) \(([0-9a-f]{12})\) over overlay at 10\.77\.0\.1:(\d+), sends L16")

# The sending half of a player: packets made beforehand (`payloads`, one
# packet of 240 frames each), round and round as RTP L16 into the hub's
# input at 5006, packet n at the wall clock's `due(n)`, at real-time
# priority where the machine grants it, while `going()`.
SEND = """
def send_all(payloads, due, going, ssrc):
    try:
        os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(10))
    except OSError:
        pass
    send = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    n = 0
    while going():
        wait = due(n) - time.time()
        if wait > 0:
            time.sleep(wait)
        send.sendto(struct.pack(">BBHII", 0x80, 96, n & 0xFFFF, n * 240 & 0xFFFFFFFF, ssrc) + payloads[n % len(payloads)],
                    ("127.0.0.1", 5006))
        n += 1
"""

# A player in a hub's namespace: a stereo tone (0.5) of the frequency given
# as RTP L16 into the hub's input at 5006. It sends packets made beforehand
# (the tone comes round after a whole number of them) on the clock's
# schedule, at real-time priority where the machine grants it: a player
# starved by a busy machine sends in bursts, or slower for seconds, and the
# hub's input then reads short, moves its read, or takes it for a sender at
# another rate, which is the player's doing, not the hub's. Given a number
# of seconds too, it falls behind on SIGUSR1: for that long it sends a
# packet every 7.5 ms where one is due every 5, then catches up.
PLAYER = """
import fractions, math, os, signal, socket, struct, sys, time
hz, frames, rate = float(sys.argv[2]), 240, 48000
behind = float(sys.argv[3]) if len(sys.argv) > 3 else 0.0
packets = fractions.Fraction(frames * hz / rate).limit_denominator(4800).denominator
told = []
signal.signal(signal.SIGUSR1, lambda *_: told.append(time.time()))


def payload(p):
    samples = []
    for f in range(p * frames, (p + 1) * frames):
        v = round(0.5 * 32767 * math.sin(2 * math.pi * hz * f / rate))
        samples += [v, v]
    return struct.pack(f">{len(samples)}h", *samples)


start = time.time()


def due(n):
    at = start + n * frames / rate
    if told and time.time() < told[0] + behind:
        at = told[0] + (at - told[0]) * 1.5
    return at

""" + SEND + """
send_all([payload(p) for p in range(packets)], due, lambda: True, 0x1234)
"""

# A receiver in a hub's namespace: the hub's RTP output at 5004, one line
# per second of it: when that second ended (the kernel's stamp of its last
# packet, on the monotonic clock: this process falling behind in reading
# does not move it), and its left channel's frequency, peak and RMS level in
# dB (a faded gap leaves the peak as it was, but not the level), and the
# largest step between two samples on the left (the tone of 0.5 alone
# moves at most 0.029 a sample; one across a packet this reader lost is
# none the hub played, so none is taken there). The frequency is taken from the periods between upward
# zero crossings that swing at least half as far as the loudest: a wire that
# loses units leaves faded gaps, and what a gap's edges ring with is no
# period of the tone.
RECEIVER = """
import json, math, socket, struct, sys, time
sys.path.insert(0, sys.argv[1])
from test_audio_send import Rtp
SO_TIMESTAMPNS = 35
sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 22)
sock.bind(("127.0.0.1", 5004))
left, last, expect, step = [], None, None, 0
while True:
    data, extra, _, _ = sock.recvmsg(65536, 64)
    stamp = next((struct.unpack("qq", d[:16]) for level, kind, d in extra
                  if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS), None)
    at = stamp[0] + stamp[1] / 1e9 - time.time() + time.monotonic() if stamp else time.monotonic()
    packet = Rtp(data)
    lefts = list(packet.samples[::2])
    if packet.sequence != expect:
        last = None
    expect = (packet.sequence + 1) & 0xFFFF
    if lefts:
        run = ([last] if last is not None else []) + lefts
        step = max([step] + [abs(b - a) for a, b in zip(run, run[1:])])
        last = lefts[-1]
    left += lefts
    if len(left) < 48000:
        continue
    second, left = left[:48000], left[48000:]
    peak = max(abs(s) for s in second)
    ups = [i for i in range(1, len(second)) if second[i - 1] < 0 <= second[i]]
    periods = sorted(b - a for a, b in zip(ups, ups[1:]) if 2 * max(map(abs, second[a:b])) >= peak)
    hz = 0.0
    if periods:
        middle = periods[len(periods) // 2]
        whole = [p for p in periods if abs(p - middle) <= middle / 4]
        hz = len(whole) * 48000 / sum(whole)
    rms = math.sqrt(sum(s * s for s in second) / len(second)) / 32768
    print(json.dumps({"at": at, "hz": hz, "peak": peak / 32768, "db": 20 * math.log10(rms) if rms else -120.0,
                      "step": step / 32768}), flush=True)
    step = 0
"""


# A player and receiver in a hub's namespace: its input at 5006 gets a 200 Hz
# sine (0.05) on the left and a click (0.5) every half second on the right,
# 2, 4, 6 or 8 ms long in turn, so that a click that comes out up to 2 s
# later is known by its length. The player is a process of its own that
# sends packets made beforehand (the sine's period is one packet, and the
# clicks come round every 2 s) on the wall clock's schedule, at real-time
# priority where the machine grants it: on a busy machine a player that
# fell behind would make the hub's input hold more and read short, which is
# the player's doing, not the hub's. From its RTP output at 5004, one line
# per click: how long after it was due out of the player it came in (the
# time the click's first frame was due on the player's schedule, against
# the kernel's stamp of the packet it came in plus its place there: this
# process falling behind in reading does not move it), the largest step
# between two samples on the left since the click before (the sine alone
# moves at most 0.0013 a sample), how many of the hub's packets this reader
# never got meanwhile (by their sequence numbers: a step across a packet the
# reader lost is none the hub played, so none is taken there), and whether
# the click came out as long as it went in (one a crossfade or a move went
# through is known, but not timed).
CLICKER = """
import json, math, operator, os, socket, struct, sys, time
sys.path.insert(0, sys.argv[1])
from test_audio_send import Rtp
SO_TIMESTAMPNS = 35
frames, rate, half = 240, 48000, 24000
packets = 4 * half // frames


def payload(p):
    samples = []
    for f in range(p * frames, (p + 1) * frames):
        click, at = divmod(f, half)
        right = 16384 if at < 96 * (click % 4 + 1) else 0
        samples += [round(0.05 * 32767 * math.sin(2 * math.pi * 200 * f / rate)), right]
    return struct.pack(f">{len(samples)}h", *samples)

""" + SEND + """
payloads = [payload(p) for p in range(packets)]
start, parent = time.time() + 0.05, os.getpid()
if os.fork() == 0:
    send_all(payloads, lambda n: start + n * frames / rate, lambda: os.getppid() == parent, 0x77)
    os._exit(0)

sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 22)
sock.bind(("127.0.0.1", 5004))
onset, loud, last, step = None, 0, None, 0.0
expect, lost = None, 0
while True:
    data, extra, _, _ = sock.recvmsg(65536, 64)
    stamp = next((struct.unpack("qq", d[:16]) for level, kind, d in extra
                  if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS), None)
    arrived = stamp[0] + stamp[1] / 1e9 if stamp else time.time()
    packet = Rtp(data)
    if expect is not None and packet.sequence != expect:
        lost += (packet.sequence - expect) & 0xFFFF
        last = None
    expect = (packet.sequence + 1) & 0xFFFF
    lefts, rights = packet.samples[::2], packet.samples[1::2]
    if not lefts:
        continue
    if not loud and max(rights) <= 6000:
        # No click in this packet: only the sine's steps.
        big = max(map(abs, map(operator.sub, lefts[1:], lefts[:-1])), default=0)
        if last is not None:
            big = max(big, abs(lefts[0] - last))
        step, last = max(step, big / 32768), lefts[-1]
        continue
    for k, (left, right) in enumerate(zip(lefts, rights)):
        if right > 6000:
            onset = onset or arrived + k / rate
            loud += 1
        elif loud:
            which = min(3, max(0, round(loud / 96) - 1))
            # The last click of its length due out of the player by then.
            turn = math.floor((onset - start - which * half / rate) / (4 * half / rate))
            if turn >= 0:
                due = start + (turn * 4 + which) * half / rate
                print(json.dumps({"out": onset, "ms": (onset - due) * 1000, "step": step, "lost": lost,
                                  "whole": abs(loud - 96 * (which + 1)) <= 4}), flush=True)
            onset, loud, step, lost = None, 0, 0.0, 0
        if last is not None:
            step = max(step, abs(left - last) / 32768)
        last = left
"""


class ToneHubs:
    """Hubs in a `TestNet` of the mesh over the overlay, one a name, each
    with a tone in its main (from a player in its namespace, RTP at 5006)
    played to its RTP output at 5004 (a receiver there reads it)."""

    def tone_hubs(self, *names: str) -> None:
        self.net = e2e.TestNet(len(names))
        self.addCleanup(self.net.close)
        self.homes = {}
        for hub, name in enumerate(names, start=1):
            home = self.homes[hub] = e2e.Home()
            self.addCleanup(home.cleanup)
            self.assertEqual(e2e.run(["config", "init"], home=home).status, 0)
            config = home.config_dir / "zelmor.toml"
            config.write_text(config.read_text() + '\n[mesh]\nenabled = true\ntransport = "overlay"\n'
                              f'listen = "{self.net.address(hub)}"\nname = "{name}"\n')
            for folder, text in (("inputs", '[[input]]\nname = "local"\n[[input.channel]]\nname = "tone"\n'
                                            'kind = "audio"\nsource = "rtp:5006"\n'),
                                 ("outputs", '[[dest]]\nname = "stream"\nhost = "127.0.0.1"\nrtp_port = 5004\n')):
                (home.config_dir / folder).mkdir(parents=True, exist_ok=True)
                (home.config_dir / folder / "default.toml").write_text("format = 1\n" + text)

    def popen(self, hub: int, args: list[str], **kwargs) -> subprocess.Popen:
        process = self.net.popen(hub, args, **kwargs)
        self.addCleanup(process.wait)
        self.addCleanup(process.kill)
        return process


class MeshAudioTest(ToneHubs, e2e.HubsInNet, unittest.TestCase):
    def setUp(self):
        self.tone_hubs("anna", "bo day")

    def peer(self, hub: int, peer_id: str) -> dict:
        return next(p for p in self.ctl(hub, "mesh_peers")["peers"] if p["id"] == peer_id)

    def until(self, what: str, get, accept, timeout: float = 20.0):
        deadline = time.monotonic() + timeout
        while True:
            got = get()
            if accept(got):
                return got
            self.assertLess(time.monotonic(), deadline, f"{what}: {got}")
            time.sleep(0.2)

    def test_linked_hubs_hear_each_others_program_at_its_pitch_through_a_lossy_wire(self):
        b_player = self.popen(2, [sys.executable, "-c", PLAYER, str(HERE), "660"])
        heard = e2e.Lines(self.popen(2, [sys.executable, "-c", RECEIVER, str(HERE)], stdout=subprocess.PIPE, text=True),
                          "B's receiver")
        a = self.start(1)
        a_id = a.wait_stderr(STARTED).group(2)
        b = self.start(2)
        ticket = self.ctl(1, "mesh_invite", {"session": "jam"})["ticket"]
        b_id = self.ctl(2, "mesh_join", {"ticket": ticket})["id"]

        # Each hub's program is an input row of the other's, named after the
        # hub; B joined A, so B follows A and A is followed back.
        for hub, other_id, row_name, edge, log in ((1, b_id, "bo-day", "return", a), (2, a_id, "anna", "follow", b)):
            log.wait_stderr(f"mesh default: {other_id}'s stream 0 is input {row_name} ({edge.capitalize()})")
            rows = [i for i in self.ctl(hub, "get_state")["inputs"] if i["name"] == row_name]
            self.assertEqual(len(rows), 1, rows)
            self.assertEqual(rows[0]["source"], {"type": "mesh", "peer": other_id, "edge": edge})
            self.assertEqual([(c["id"], c["source"]) for c in rows[0]["channels"]],
                             [(f"{row_name}\u00b7audio", f"mesh {other_id}")])
            peer = self.peer(hub, other_id)
            self.assertEqual((peer["input"], peer["codec"], peer["sent"]), (row_name, "l16", "l16"))
            self.assertEqual([s["input"] for s in peer["streams"] if s["kind"] == "audio"], [row_name])
            # A bit rate is Opus's alone.
            self.assertNotIn("sent_kbps", peer)

        # A hears B's tone on that row.
        def peak_of(levels: dict, channel: str) -> float:
            return max([c["peak"] for c in levels["channels"] if c["channel"] == channel] or [0.0])

        self.until("B's tone in A's levels", lambda: peak_of(self.ctl(1, "levels"), "bo-day\u00b7audio"),
                   lambda p: p > 0.2)

        # B's player stops, A's plays 440 Hz: B's RTP output carries it at its
        # pitch. B's own tone does not come back (A sends B only what A plays
        # itself), but its last few milliseconds still leave B after the
        # player is gone, and a new player can take a second to start on a
        # busy machine: the seconds are taken from when A has its tone.
        b_player.kill()
        self.popen(1, [sys.executable, "-c", PLAYER, str(HERE), "440"])
        self.until("A's own tone in A's levels", lambda: peak_of(self.ctl(1, "levels"), "local\u00b7tone"),
                   lambda p: p > 0.2)

        def tone_since(since: float, timeout: float = 20.0) -> dict:
            deadline = time.monotonic() + timeout
            while True:
                second = json.loads(heard.next())
                if second["at"] > since + 1 and second["peak"] > 0.2:
                    return second
                self.assertLess(time.monotonic(), deadline, f"{second}\n--- A\n{a.stderr}\n--- B\n{b.stderr}")

        self.assertAlmostEqual(tone_since(time.monotonic())["hz"], 440.0, delta=5.0)
        self.assertEqual(self.peer(2, a_id)["net"]["lost"], 0)

        # Through 30 ± 10 ms and 3 % loss each way the tone stays at its
        # pitch and its level (0.5), whichever codec carries it: the wire's
        # change may lose enough of L16 for A to send B Opus. B counts A's
        # lost units, and A hears of them in B's report.
        self.net.impair(30, 10, 3)
        impaired = time.monotonic()
        for _ in range(2):
            second = tone_since(impaired)
            self.assertAlmostEqual(second["hz"], 440.0, delta=5.0, msg=second)
            # Opus at its lowest rate ripples this tone up to 0.58, and one
            # run in a hundred read 0.64; the codec's overshoot after a
            # concealed unit took it to 0.76–1.0.
            if second["peak"] >= 0.7:
                self.fail(f"{second} on {self.peer(2, a_id)}\n--- A\n{a.stderr}\n--- B\n{b.stderr}")
        net = self.until("A's units lost at B", lambda: self.peer(2, a_id)["net"], lambda n: n["lost"] > 0)
        codec = self.peer(2, a_id)["codec"]
        if "so it is sent Opus until its link is clean again" not in a.stderr:
            self.assertEqual(codec, "l16")
            self.assertEqual(net.get("concealed", 0), 0)  # L16 has no concealment: gaps are faded silence
        else:
            # A fell back to Opus and said why; B conceals only units it
            # lost. The link may be back on L16 by now, its count kept.
            self.assertIn(codec, ("opus", "l16"))
            self.assertIn(f"mesh default: {b_id} reports", a.stderr)
            self.assertLessEqual(net.get("concealed", 0), net["lost"])
        self.until("B's report of A's audio", lambda: self.peer(1, b_id).get("reported", {}),
                   lambda r: r.get("lost", 0) > 0)

        # Only its link decides: switching it off and renaming it are refused.
        for method, params, words in (
            ("set_enabled", {"input": "anna\u00b7audio", "enabled": False},
             "anna\u00b7audio is another zelmor: leave it (mesh_leave) to stop hearing it"),
            ("rename_input", {"input": "anna\u00b7audio", "to": "x"}, "can't be renamed: another zelmor's: it names it"),
        ):
            done = self.call(2, method, params)
            self.assertEqual(done.status, 1, done.stdout)
            self.assertIn(words, done.stderr)

        # A stopped: its row leaves B's state.
        self.assertEqual(a.stop().status, 130, a.stderr)
        self.until("A's row gone from B", lambda: [i["name"] for i in self.ctl(2, "get_state")["inputs"]],
                   lambda names: "anna" not in names, timeout=30)
        self.assertEqual(b.stop().status, 130, b.stderr)

    def test_a_bandmate_muted_here_stays_muted_when_its_link_comes_back(self):
        self.popen(1, [sys.executable, "-c", PLAYER, str(HERE), "440"])
        heard = e2e.Lines(self.popen(2, [sys.executable, "-c", RECEIVER, str(HERE)], stdout=subprocess.PIPE, text=True),
                          "B's receiver")
        a = self.start(1)
        self.start(2)
        self.ctl(2, "mesh_join", {"ticket": self.ctl(1, "mesh_invite", {"session": "jam"})["ticket"]})

        def second_where(accept, what: str, timeout: float = 20.0) -> dict:
            since = time.monotonic()
            while True:
                second = json.loads(heard.next())
                if second["at"] > since + 1 and accept(second):
                    return second
                self.assertLess(time.monotonic(), since + timeout, f"{what}: {second}")

        def anna() -> list:
            return [c for i in self.ctl(2, "get_state")["inputs"] if i["name"] == "anna" for c in i["channels"]]

        second_where(lambda s: s["peak"] > 0.2, "A's tone out of B")
        self.ctl(2, "update_input", {"input": "anna\u00b7audio", "mute": True})
        second_where(lambda s: s["peak"] < 0.01, "A muted on B")
        # A killed and started again: its row leaves B's state and comes back
        # muted, and B plays nothing of it until it is unmuted.
        a.process.kill()
        a.process.wait(timeout=10)
        self.until("A's row leaves B", anna, lambda rows: not rows)
        self.start(1)
        back = self.until("A's row back on B", anna, lambda rows: bool(rows), timeout=30)
        a_id = back[0]["source"].split()[-1]
        self.until("A's stream an input of B", lambda: [p.get("input") for p in self.ctl(2, "mesh_peers").get("peers", [])
                                                        if p["id"] == a_id], lambda names: names == ["anna"])
        since = time.monotonic()
        while time.monotonic() < since + 3:
            second = json.loads(heard.next())
            if second["at"] > since:
                self.assertLess(second["peak"], 0.01, second)
        self.assertTrue(anna()[0]["mute"])
        self.ctl(2, "update_input", {"input": "anna\u00b7audio", "mute": False})
        second_where(lambda s: s["peak"] > 0.2, "A unmuted on B")

    def test_the_program_waits_for_the_hubs_that_come_back_and_its_delay_glides(self):
        # A leads, B follows it: B plays the band's beat its listening lag
        # behind A, so what B sends back reaches A later still. A's `main`
        # plays every return its program delay late, on A's beat: A's own
        # inputs wait that long with them.
        clicks = e2e.Lines(self.popen(1, [sys.executable, "-c", CLICKER, str(HERE)], stdout=subprocess.PIPE, text=True),
                           "A's clicker")
        a = self.start(1)
        a.wait_stderr(STARTED)

        def held() -> tuple[tuple[float, float], int]:
            """A's program delay and how long A's RTP input holds what the
            player sends (it grows when the player falls behind); and how
            often A's mix found that input short of what it was to play (the
            player fell behind by more than that, so the sine broke off) or
            moved its read (the frames it skipped and played again: the
            input's buffer or the least delay of its packets moved)."""
            program = self.ctl(1, "mesh_peers")["program_delay_ms"]
            tone = [c for i in self.ctl(1, "get_state")["inputs"] for c in i["channels"] if c["id"] == "local\u00b7tone"]
            net = (tone[0].get("net") or {}) if tone else {}
            marks = sum(tone[0].get(k) or 0 for k in ("read_short", "read_skipped", "read_again")) if tone else 0
            return (program, net.get("buffer_ms", 0.0)), marks

        # What A said it held, with when it was asked (from, to); how often
        # its input had run short or moved its read by then, as far as A
        # still tells it.
        shown: list[tuple[float, float, tuple[float, float]]] = []
        shorts = [0]
        steps, batches = [], []

        def ask() -> None:
            asked = time.time()
            now, short = held()
            shown.append((asked, time.time(), now))
            shorts.append(max(shorts[-1], short))

        def heard() -> list[tuple[dict, tuple[float, float] | None]]:
            """The next three clicks, each with what A said it held if A said
            the same from before the click went in to after it came out."""
            got = [json.loads(clicks.next()) for _ in range(3)]
            ask()
            # A break in the player's sine, and its coming back, is no step
            # of the program's, nor is a move of the input's read, nor are
            # clicks timed across either.
            quiet = len(shorts) < 4 or shorts[-1] == shorts[-3]
            steps.append(max(c["step"] for c in got))
            batches.append((shown[-1][2], shorts[-1], [round(c["ms"]) for c in got], max(c["step"] for c in got)))
            timed = []
            for c in got:
                before = [said for _, answered, said in shown if answered < c["out"] - c["ms"] / 1000]
                after = [said for asked, _, said in shown if asked > c["out"]]
                timed.append((c, before[-1] if quiet and before and after and before[-1] == after[0] else None))
            return timed

        def plays_what_it_says(timed: list[tuple[dict, tuple[float, float] | None]]) -> list[float]:
            """Each whole click A held still through came out as much later
            than alone as the program delay says, give or take what A's
            input holds more (or less) than then; the program delays it was
            checked at. The input's part is a bound, not a sum: its buffer
            as told moves a little ahead of where it reads, and it also
            follows the least delay the player's packets arrive with, which
            A does not tell. A batch whose clicks do not agree is passed
            over, and so is one with a single click to go by: that least
            delay moved under it."""
            kept = [(c, said) for c, said in timed if said is not None and c["whole"]]
            if len(kept) < 2 or max(c["ms"] for c, _ in kept) - min(c["ms"] for c, _ in kept) > 5:
                return []
            checked = []
            for c, said in kept:
                program, buffer = said
                # A click is known by its length among four, so it is timed
                # up to whole turns of the four (2 s).
                off = (c["ms"] - alone - program + 1000) % 2000 - 1000
                grown = buffer - alone_buffer
                self.assertTrue(min(0, grown) - 10 < off < max(0, grown) + 10, (off, alone, alone_buffer, batches[-6:]))
                checked.append(program)
            return checked

        # Alone: a click's way through A with the program undelayed.
        ask()
        deadline = time.monotonic() + 20
        while len(lonely := [(c["ms"], said[1]) for c, said in heard() if said is not None and c["whole"]]) < 3 or (
            max(lonely)[0] - min(lonely)[0] > 2
        ):
            self.assertLess(time.monotonic(), deadline, batches)
        alone, alone_buffer = sorted(lonely)[1]
        self.assertEqual(shown[-1][2][0], 0.0)
        joined = len(steps)

        b = self.start(2)
        ticket = self.ctl(1, "mesh_invite", {"session": "jam"})["ticket"]
        b_id = self.ctl(2, "mesh_join", {"ticket": ticket})["id"]
        a.wait_stderr(f"mesh default: {b_id}'s stream 0 is input bo-day (Return)")
        # While B still plays its own beat, before it follows A's, what A
        # hears of it says nothing of how late B comes back: on this clean
        # wire A's own sound never waits for it, nor does A hold what it
        # hears of B for it (the row's `buffer_ms`), not even for a moment.
        joined_delays = []
        settled = time.monotonic() + 8
        while time.monotonic() < settled:
            rows = self.ctl(1, "mesh_peers")
            holds = [(peer.get("net") or {}).get("buffer_ms", 0.0) for peer in rows["peers"]]
            joined_delays.append((rows["program_delay_ms"], max(holds, default=0.0)))
            time.sleep(0.1)
        self.assertLess(max(max(said) for said in joined_delays), 500, joined_delays)

        # 100 ms each way: B's lag, slewed over bars, and what A hears of B
        # grow; A's program delay (`program_delay_ms`) rises with them, and
        # A's own click comes out that much later. Every change of the delay
        # crossfades: the sine never steps.
        self.net.impair(100, 0, 0)
        deadline = time.monotonic() + 60
        while not any(program > 150 for program in plays_what_it_says(heard())):
            if time.monotonic() >= deadline:
                self.fail((self.ctl(1, "mesh_peers"), self.ctl(2, "mesh_peers"), batches[-20:]))
        high = shown[-1][2][0]

        # The wire clean again: the delay falls back at bar lines, gliding
        # too, as B's listening lag and the lag of what A hears of B fall.
        # It waits while the delay keeps falling: a fall that comes too
        # early for a late unit is held for 20 s before it is tried again.
        self.net.clean()
        fell, lowest = time.monotonic(), high
        while not any(program < 60 for program in plays_what_it_says(heard())):
            if shown[-1][2][0] < lowest:
                lowest, fell = shown[-1][2][0], time.monotonic()
            if time.monotonic() - fell >= 30:
                self.fail((high, self.ctl(1, "mesh_peers"), self.ctl(2, "mesh_peers"), batches[-20:]))
        # The sine's steps from the join on, but for a batch next to a move
        # of A's input (its buffer grows when the player falls behind, and
        # A tells it a little after: the read of a moved input can step
        # there, which is the input's, not the program's) or a break.
        moved = {k for k in range(1, len(shown)) if shown[k][2][1] != shown[k - 1][2][1] or shorts[k + 1] != shorts[k]}
        program_steps = [step for k, step in enumerate(steps) if k >= joined and not moved & {k - 1, k, k + 1, k + 2}]
        self.assertLess(max(program_steps), 0.005, batches)

    def test_a_member_on_a_jittery_link_is_heard_at_its_level_and_pitch(self):
        self.popen(1, [sys.executable, "-c", PLAYER, str(HERE), "440"])
        heard = e2e.Lines(self.popen(2, [sys.executable, "-c", RECEIVER, str(HERE)], stdout=subprocess.PIPE,
                                     text=True), "B's receiver")
        a, b = self.start(1), self.start(2)
        ticket = self.ctl(2, "mesh_invite", {"session": "jam"})["ticket"]
        a_id = self.ctl(1, "mesh_join", {"ticket": ticket})["id"]
        b.wait_stderr(f"mesh default: {a_id}'s stream 0 is input anna (Return)")

        def tone() -> dict:
            return json.loads(heard.next())

        # On the clean wire A's tone comes out of B whole.
        self.until("A's tone at B", tone, lambda s: abs(s["db"] - TONE_DB) < 1 and abs(s["hz"] - 440) < 3)
        self.net.impair(30, 20, 0)
        impaired = time.monotonic()
        # The hold rises as far as the jitter needs within a few seconds;
        # from then on every second is whole, and the units that come behind
        # a later one are put back in their place rather than dropped.
        while time.monotonic() < impaired + 5:
            tone()
        before = self.peer(2, a_id).get("net", {})
        seconds = [tone() for _ in range(30)]
        after = self.peer(2, a_id)
        net = after.get("net", {})
        late = net.get("late", 0) - before.get("late", 0)
        said = f"{seconds}\nB's row of A: {after}\n--- A\n{a.stderr}\n--- B\n{b.stderr}"
        for second in seconds:
            self.assertAlmostEqual(second["hz"], 440.0, delta=3.0, msg=said)
            self.assertLess(abs(second["db"] - TONE_DB), 1.0, said)
        # About 190 units a second come in: a few late in 30 s, where half
        # of them were dropped as late.
        self.assertLess(late, 60, said)
        # Putting the jitter on restarts the wire, which can lose a few
        # units on a busy machine, and that loss alone may send A Opus; the
        # jitter itself, its units put back in place, does not.
        if after.get("codec") != "l16":
            self.assertGreater(net.get("lost", 0), 0, said)
        self.assertGreaterEqual(net.get("jitter_ms", 0), 20, said)
        for hub in (a, b):
            self.assertEqual(hub.stop().status, 130, hub.stderr)

    def test_a_lost_unit_fades_out_and_back_in_at_the_members_output(self):
        self.popen(1, [sys.executable, "-c", PLAYER, str(HERE), "440"])
        heard = e2e.Lines(self.popen(2, [sys.executable, "-c", RECEIVER, str(HERE)], stdout=subprocess.PIPE,
                                     text=True), "B's receiver")
        a, b = self.start(1), self.start(2)
        a_id = a.wait_stderr(STARTED).group(2)
        ticket = self.ctl(1, "mesh_invite", {"session": "jam"})["ticket"]
        self.ctl(2, "mesh_join", {"ticket": ticket})

        def tone() -> dict:
            return json.loads(heard.next())

        # On the clean wire the tone's own steps are all there is.
        self.until("A's tone at B, whole", tone,
                   lambda s: abs(s["db"] - TONE_DB) < 1 and abs(s["hz"] - 440) < 3 and s["step"] < 0.05)
        # 5 ms each way and one unit in twenty lost: about ten a second. A
        # lost unit comes out as a fade to silence and back, whichever codec
        # carries it, never as an edge: at one the tone dropped from 0.45 to
        # nothing in one sample and came back so. The loss may send A Opus:
        # the seconds around that switch (a second that had ended before A
        # said so had none) are not a lost unit's, and are left out.
        self.net.impair(5, 0, 5)
        impaired = time.monotonic()
        while time.monotonic() < impaired + 2:
            tone()
        fell_back = "so it is sent Opus until its link is clean again"
        before = self.peer(2, a_id).get("net", {}).get("lost", 0)
        seconds, skip, deadline = [], 0, time.monotonic() + 30
        switches = a.stderr.count(fell_back)
        while len(seconds) < 6:
            self.assertLess(time.monotonic(), deadline, seconds)
            second = tone()
            if a.stderr.count(fell_back) != switches:
                switches, skip = a.stderr.count(fell_back), 3
            if skip:
                skip -= 1
                continue
            seconds.append(second)
        after = self.peer(2, a_id)
        said = f"{seconds}\nB's row of A: {after}\n--- A\n{a.stderr}\n--- B\n{b.stderr}"
        self.assertGreater(after.get("net", {}).get("lost", 0) - before, 10, said)
        for second in seconds:
            self.assertAlmostEqual(second["hz"], 440.0, delta=5.0, msg=said)
            self.assertLess(second["peak"], 0.7, said)
            self.assertLess(second["step"], 0.1, said)
        for hub in (a, b):
            self.assertEqual(hub.stop().status, 130, hub.stderr)


if __name__ == "__main__":
    e2e.main()
