"""A band of three over the overlay plays a tempo change on one beat: A
invites, B and C join it and play its beat late by their follow delays. A
tempo set on each hub in turn, 0.3 s apart, and then on all three at once,
ends on one tempo on every hub, and from the bar line it lands on each
hub's beat, as a clock device in its namespace hears it, stays on A's.
So does a tempo set on C while A plays a Link session's beat (a DAW beside
it): A takes it on the bar line with B and C, not as soon as it hears of it.

Beats are read as test_mesh_beat.py reads them: every beat signal a device
hears becomes the beat line's value at the start of the reading, and the
largest over the reading stands for the hub's line."""

import concurrent.futures
import time
import unittest

import zelmor_e2e as e2e
from test_link import AGREEMENT_MS, by_address, line_at
from test_mesh_beat import Device

READING = 0.5


class MeshTempoTest(e2e.HubsInNet, unittest.TestCase):
    def setUp(self):
        def edit(home: e2e.Home, text: str) -> str:
            return text.replace("device_timeout_ms = 3000", "device_timeout_ms = 60000")

        self.overlay_hubs(3, edit=edit)

    def readings(self, devices: list[Device], seconds: float, tempos: tuple[float, ...]) -> list[list[float] | None]:
        """Readings of READING s each for `seconds`: for each, how far B and C
        play from A's beat less their follow delays (ms, read beside it), or
        None unless all three played one of `tempos` (a follower's tempo, fitted
        to A's clock, a thousandth either side) throughout."""

        def line(timed: list, began: float) -> tuple[float, float] | None:
            for bpm in tempos:
                try:
                    got = line_at(timed, began, bpm)
                except AssertionError:
                    continue
                if got[0] == bpm:
                    return got
            return None

        out = []
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            delays = [self.ctl(hub, "mesh_peers")["delay_ms"] for hub in (2, 3)]
            for d in devices:
                d.peer.collect(0.01)
            began = time.monotonic()
            lines = [line(r, began) for r in e2e.collect_timed([d.peer for d in devices], READING)]
            if None in lines or len({bpm for bpm, _ in lines}) != 1:
                out.append(None)
                continue
            (bpm, a), *others = lines
            out.append([(a - beat) * 60_000.0 / bpm - delay for (_, beat), delay in zip(others, delays)])
        return out

    def on_the_beat(self, devices: list[Device], tempos: tuple[float, ...], what: str) -> None:
        """Once every hub plays one of `tempos`, B and C stay on A's beat for
        8 s: each reading within AGREEMENT_MS, most within 2 ms."""
        deadline = time.monotonic() + 15
        while not any(self.readings(devices, READING, tempos)):
            self.assertLess(time.monotonic(), deadline, f"{what}: the hubs do not play one of {tempos} BPM")
        got = self.readings(devices, 8, tempos)
        offs = [max(map(abs, r)) for r in got if r is not None]
        said = f"{what}: B and C off A by {[r and [round(x, 2) for x in r] for r in got]} ms"
        self.assertGreater(len(offs), len(got) // 2, said)
        self.assertLess(max(offs), AGREEMENT_MS, said)
        self.assertLess(sorted(offs)[len(offs) // 2], 2.0, said)

    def band(self) -> tuple[dict[int, e2e.Running], list[Device]]:
        """A invites, B and C join; once B and C play on A's beat, the hubs
        and a clock device in each hub's namespace."""
        hubs = {hub: self.start(hub) for hub in (1, 2, 3)}
        ticket = self.ctl(1, "mesh_invite", {"session": "jam"})["ticket"]
        for hub in (2, 3):
            self.ctl(hub, "mesh_join", {"ticket": ticket})
        for hub in (2, 3):
            hubs[hub].wait_stderr("link: the clock follows the mesh", timeout=15)
        devices = [Device(self, self.net, hub, f"lights-{hub}") for hub in (1, 2, 3)]
        # A follower glides onto the band's phase over eight bars of its join.
        deadline = time.monotonic() + 40
        while not any(r and max(map(abs, r)) < 2.0 for r in self.readings(devices, 2 * READING, (120,))):
            self.assertLess(time.monotonic(), deadline, "B and C never came onto A's beat")
        return hubs, devices

    def test_a_tempo_change_lands_on_one_beat_on_every_hub(self):
        hubs, devices = self.band()

        # Set on each hub in turn, 0.3 s apart: C's, the last, is the band's.
        for hub, bpm in ((1, 100), (2, 110), (3, 130)):
            self.ctl(hub, "link_set_tempo", {"bpm": bpm})
            time.sleep(0.3)
        self.on_the_beat(devices, (130,), "set in turn")

        # Set on all three at once: the hubs end on whichever the band takes
        # last, and play it on one beat.
        with concurrent.futures.ThreadPoolExecutor(3) as pool:
            for done in [pool.submit(self.ctl, hub, "link_set_tempo", {"bpm": bpm})
                         for hub, bpm in ((1, 90), (2, 95), (3, 105))]:
                done.result()
        self.on_the_beat(devices, (90, 95, 105), "set at once")
        for hub in hubs.values():
            self.assertEqual(hub.stop().status, 130, hub.stderr)

    def test_a_followers_tempo_lands_on_the_bar_line_where_the_leader_plays_a_link_session(self):
        # A DAW beside A: A's beat is the Link session's, which holds one line
        # for all of its time, so A must not hand it the change before the
        # bar line B and C take it on.
        peer = e2e.LinkPeer(wrap=self.net.in_hub(1))
        self.addCleanup(peer.close)
        peer.ask("found 120")
        hubs, devices = self.band()
        self.assertEqual(self.ctl(1, "mesh_peers").get("clock"), "link")
        delays = [self.ctl(hub, "mesh_peers")["delay_ms"] for hub in (2, 3)]
        self.ctl(3, "link_set_tempo", {"bpm": 140})
        heard = e2e.collect_timed([d.peer for d in devices], 3.5)
        # When each hub's clock signals first say 140, B's and C's less their
        # follow delays: one moment, to within a few signals (60 a second).
        firsts = [next((at for at, bpm in by_address(timed, "bpm") if abs(bpm - 140) < 1.4), None)
                  for timed in heard]
        self.assertNotIn(None, firsts, f"140 BPM first heard at {firsts}")
        apart = [round((at - delay / 1000 - firsts[0]) * 1000, 1) for at, delay in zip(firsts[1:], delays)]
        print(f"B and C took 140 BPM {apart} ms after A, less their follow delays")
        self.assertLess(max(map(abs, apart)), 40, f"B and C took 140 BPM {apart} ms after A")
        self.on_the_beat(devices, (140,), "set on C")
        self.assertAlmostEqual(float(peer.state()["tempo"]), 140.0, places=2)
        for hub in hubs.values():
            self.assertEqual(hub.stop().status, 130, hub.stderr)


if __name__ == "__main__":
    e2e.main()
