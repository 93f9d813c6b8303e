"""Two hubs meshed over the overlay play one beat. B joins A: B's clock
follows the mesh, a tempo set through `ctl` on either hub reaches both, a
stop on A stops B, a clock device in each hub's namespace hears the beats
in step, and a Link session in B's namespace is steered onto the band.

Beats are compared as in test_link.py, on the one host clock both
namespaces share: every beat signal a device hears becomes the beat line's
value at the start of the reading (beat − time since then × tempo ÷ 60), and
the largest of those over half a second stands for the hub's line. B plays
the band late by its follow delay, which `mesh_peers` shows and which moves
as B measures the wire: it is read beside each reading. A follower glides onto the band's phase over at least eight
bars, never more than 1 % off its tempo, so the hubs play short bars.
"""

import json
import time
import unittest

import zelmor_e2e as e2e
from test_link import AGREEMENT_MS, CLOCK, joined_line, line_at

OSC = 9000
BPM = 240
QUANTUM = 1


class Device:
    """A clock device in one hub's namespace: says hello once and hears /zelmor/local/clock/."""

    def __init__(self, test: unittest.TestCase, net: e2e.TestNet, hub: int, name: str) -> None:
        self.peer = net.inside(hub, e2e.OscPeer)
        test.addCleanup(self.peer.close)
        self.peer.send(OSC, "/zelmor/hub/hello", name, self.peer.port, CLOCK)
        test.assertIsNotNone(self.peer.recv_until(lambda m: m.address == "/zelmor/hub/welcome"), name)


class MeshBeatTest(e2e.HubsInNet, unittest.TestCase):
    def setUp(self):
        def edit(home: e2e.Home, text: str) -> str:
            # Short bars: a follower's glide ends within seconds.
            vibe = home.music / "ovanti.audio" / "zelmor" / "vibes" / "default" / "vibe.toml"
            shipped = vibe.read_text()
            vibe.write_text(shipped.replace("tempo = 120\nquantum = 4", f"tempo = {BPM}\nquantum = {QUANTUM}"))
            self.assertNotEqual(vibe.read_text(), shipped)
            # The devices say hello once: kept a minute, not 3 s.
            return text.replace("device_timeout_ms = 3000", "device_timeout_ms = 60000")

        self.overlay_hubs(2, edit=edit)

    def until(self, hub: int, method: str, accept, timeout: float = 15.0) -> dict:
        deadline = time.monotonic() + timeout
        while True:
            answer = self.ctl(hub, method)
            if accept(answer):
                return answer
            self.assertLess(time.monotonic(), deadline, f"hub {hub}'s {method}: {json.dumps(answer)}")
            time.sleep(0.1)

    def lines(self, devices: list[Device], seconds: float = 1.0,
              bpm: float | None = None) -> tuple[float, list[tuple[float, float]]]:
        """When the reading began, and each device's (tempo, beat line then), read together."""
        for d in devices:
            d.peer.collect(0.05)
        began = time.monotonic()
        return began, [line_at(r, began, bpm) for r in e2e.collect_timed([d.peer for d in devices], seconds)]

    def agree(self, a: Device, b: Device, bpm: float, timeout: float = 30.0) -> None:
        """Waits until B plays A's beat at `bpm`, late by its follow delay: B glides there from where it stood."""
        deadline = time.monotonic() + timeout
        history = []
        while True:
            try:
                delay_ms = self.ctl(2, "mesh_peers")["delay_ms"]
                # B places A's map on its own clock through the fitted rate, a little off.
                _, [(bpm_a, at_a), (bpm_b, at_b)] = self.lines([a, b], 0.5, bpm)
                apart_ms = (at_a - at_b) * 60_000.0 / bpm - delay_ms
                seen = f"A at {bpm_a} BPM, B at {bpm_b} BPM, {apart_ms:.3f} ms behind A less {delay_ms:.3f} ms"
                if (bpm_a, bpm_b) == (bpm, bpm) and abs(apart_ms) < AGREEMENT_MS:
                    return
            except AssertionError as changing:  # a tempo change or a glide under way
                seen = str(changing)
            history.append(seen)
            if time.monotonic() >= deadline:
                self.fail("\n".join(history[-10:]) + "\n" + self.hubs_apart(bpm))

    def hubs_apart(self, bpm: float) -> str:
        """How far apart the hubs' own beats are, as `mesh_peers` reads them: where a device disagrees."""
        seen_a, seen_b = self.ctl(1, "mesh_peers")["beat"], self.ctl(2, "mesh_peers")["beat"]
        a_then = seen_a["beat"] + (seen_b["at_us"] - seen_a["at_us"]) / 60e6 * bpm
        return f"by the hubs' own beats, B is {(a_then - seen_b['beat']) * 60_000.0 / bpm:.3f} ms behind A"

    def test_a_joined_hub_plays_the_band_tempo_and_stops_travel_both_ways_and_its_link_session_is_steered(self):
        a, b = self.start(1), self.start(2)
        ticket = self.ctl(1, "mesh_invite", {"session": "jam"})["ticket"]
        self.ctl(2, "mesh_join", {"ticket": ticket})
        a_id = self.ctl(1, "mesh_peers")["id"]
        b.wait_stderr("link: the clock follows the mesh", timeout=15)
        peers = self.until(2, "mesh_peers", lambda p: p.get("clock") == "mesh")
        row = next(p for p in peers["peers"] if p["id"] == a_id)
        self.assertIn("rtt_ms", row)
        self.assertNotEqual(self.ctl(1, "mesh_peers").get("clock"), "mesh")

        dev_a, dev_b = Device(self, self.net, 1, "lights-a"), Device(self, self.net, 2, "lights-b")
        self.agree(dev_a, dev_b, BPM)

        # A tempo on A, where the band is led; then one on B, proposed up. B's
        # own beat may still glide, 1 % off at most.
        near = lambda bpm: lambda s: abs(s["bpm"] - bpm) <= bpm * 0.0101
        self.ctl(1, "link_set_tempo", {"bpm": 200})
        self.until(2, "link_status", near(200))
        self.ctl(2, "link_set_tempo", {"bpm": 300})
        self.until(1, "link_status", lambda s: s["bpm"] == 300)
        self.until(2, "link_status", near(300))
        self.agree(dev_a, dev_b, 300)

        # A Link session in B's namespace, at a tempo of its own, is steered onto the band.
        with e2e.LinkPeer(wrap=self.net.in_hub(2)) as peer:
            self.assertEqual(peer.ask("found 130"), "ok")
            b.wait_stderr(joined_line(peer.node, r"\d+\.\d\d"), timeout=15)
            # Steered: the glide over, the session at B's tempo, which is the
            # band's as B's beat may still glide it (1 % off at most), and B's
            # clock takes it.
            deadline = time.monotonic() + 30
            while True:
                steered = self.ctl(2, "mesh_peers")
                state = peer.state()
                if ("link" in steered and steered["link"]["commits"] >= 1 and not steered["link"]["slewing"]
                        and near(300)(steered["beat"])
                        and abs(float(state["tempo"]) - steered["beat"]["bpm"]) < 0.01
                        and steered.get("clock") == "link"):
                    break
                self.assertLess(time.monotonic(), deadline, f"{json.dumps(steered)}\n{state}")
                time.sleep(0.1)
            # A Link session keeps its own count of beats: it meets the band's
            # phase within the bar. Read as the hubs' beats are (agree), until
            # one reading agrees: on a loaded machine one reading of the
            # follow delay can stray past the bound while the session holds.
            deadline = time.monotonic() + 10
            offs = []
            while True:
                delay_ms = self.ctl(2, "mesh_peers")["delay_ms"]
                state = peer.state()
                began, [(bpm_a, at_a)] = self.lines([dev_a])
                band_beat = at_a + (int(state["at"]) / 1e9 - began) * bpm_a / 60.0 - delay_ms * bpm_a / 60_000.0
                off = float(state["beat"]) - band_beat
                off_ms = (off - QUANTUM * round(off / QUANTUM)) * 60_000.0 / bpm_a
                offs.append(f"{off_ms:.3f}")
                if abs(off_ms) < AGREEMENT_MS or time.monotonic() >= deadline:
                    break
            self.assertLess(abs(off_ms), AGREEMENT_MS,
                            f"the Link session is {off_ms:.3f} ms off the band (readings: {', '.join(offs[-10:])} ms)")

            # A stop on A stops B, and the session B steers.
            self.ctl(1, "link_set_playing", {"playing": False})
            self.until(2, "link_status", lambda s: not s["playing"])
            self.assertIsNotNone(dev_b.peer.recv_until(lambda m: m.address == CLOCK + "running" and m.values() == [0.0], 5))
            deadline = time.monotonic() + 10
            while peer.state()["playing"] != "false":
                self.assertLess(time.monotonic(), deadline, peer.state())
                time.sleep(0.1)
        self.assertTrue(a.alive() and b.alive())


if __name__ == "__main__":
    e2e.main()
