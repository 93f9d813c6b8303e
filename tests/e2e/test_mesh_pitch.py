"""A tone from one hub heard at the other keeps its pitch on a starved
machine: the hearing hub held still in bursts (stopped and continued, as a
machine out of time holds a process) or its core taken in bursts by a
process spinning at a higher real-time priority than any of the hub's own;
and the sender of the tone into the first hub falling behind for longer than
that hub looks back at its timing (a starved player sends two thirds of its
frames a second), which is no sender at another rate. The far hub's output is
read second by second: every second sounds, at the tone's pitch."""

import json
import os
import signal
import subprocess
import sys
import time
import unittest
from pathlib import Path

import zelmor_e2e as e2e
from test_mesh_audio import HERE, PLAYER, RECEIVER, STARTED

# A process that spins at real-time priority 50 (above the hub's audio
# threads, at 10) on the core it is given, `on` seconds of every `every`,
# for `seconds` in all: little else runs on that core while it spins.
HOG = """
import sys, time
on, every, seconds = map(float, sys.argv[1:4])
end = time.monotonic() + seconds
while time.monotonic() < end:
    burst = time.monotonic() + on
    while time.monotonic() < burst:
        pass
    time.sleep(every - on)
"""


# What a mix row says of how the mix read a stream: blocks it played short,
# frames it skipped and played again when the read moved.
READ = ("read_short", "read_skipped", "read_again")


def descendants(pid: int) -> list[int]:
    found, todo = [], [pid]
    while todo:
        at = todo.pop()
        found.append(at)
        for task in Path(f"/proc/{at}/task").glob("*/children"):
            todo += [int(c) for c in task.read_text().split()]
    return found


class MeshPitchTest(e2e.HubsInNet, unittest.TestCase):
    def setUp(self):
        self.overlay_hubs(2, 'name = "hub{hub}"\n')
        # A's main: a tone a player in its namespace sends. B's main, which
        # hears A, played to a receiver in B's namespace.
        for hub, folder, body in ((1, "inputs", '[[input]]\nname = "local"\n[[input.channel]]\nname = "tone"\n'
                                                'kind = "audio"\nsource = "rtp:5006"\n'),
                                  (2, "outputs", '[[dest]]\nname = "stream"\nhost = "127.0.0.1"\nrtp_port = 5004\n')):
            (self.homes[hub].config_dir / folder).mkdir(parents=True, exist_ok=True)
            (self.homes[hub].config_dir / folder / "default.toml").write_text("format = 1\n" + body)
        # The starved hub gets the last core this test may use, where the
        # hog spins; everything else runs on the others.
        cores = sorted(os.sched_getaffinity(0))
        self.assertGreater(len(cores), 1, "the case needs two cores")
        self.starved_core, self.other_cores = cores[-1], cores[:-1]

    def popen(self, hub: int, args: list[str], **kwargs) -> subprocess.Popen:
        process = self.net.popen(hub, ["taskset", "-c", ",".join(map(str, self.other_cores)), *args], **kwargs)
        self.addCleanup(process.wait)
        self.addCleanup(process.kill)
        return process

    @staticmethod
    def own_pid(wrapped: int, binary: str) -> int:
        """The process running `binary` under the wrappers that put it in its namespace."""
        for pid in descendants(wrapped):
            try:
                if os.path.realpath(f"/proc/{pid}/exe") == os.path.realpath(binary):
                    return pid
            except OSError:
                continue
        raise AssertionError(f"no {binary} under process {wrapped}")

    def rows(self, a_id: str) -> dict:
        """How the tone's stream arrives and is read, as each hub's rows say
        it: A's RTP input (its `net` and its mix read), and B's row of A in
        the mesh and B's input of A (its mix read)."""
        def channel(hub: int, accept) -> dict:
            return next(c for i in self.ctl(hub, "get_state")["inputs"] if accept(i) for c in i["channels"]
                        if c.get("kind") == "audio")
        tone = channel(1, lambda i: i["name"] == "local")
        of_a = channel(2, lambda i: i["source"].get("peer") == a_id)
        peer = next(p for p in self.ctl(2, "mesh_peers")["peers"] if p["id"] == a_id)
        return {"a": tone.get("net", {}), "a_status": tone.get("status"), "b": peer.get("net", {}),
                "a_read": {k: tone[k] for k in READ if k in tone}, "b_read": {k: of_a[k] for k in READ if k in of_a}}

    def hear(self, starve, player: list[str] | None = None) -> dict:
        """A's tone heard at B: B first hears it at its pitch for a few
        seconds, `starve` (given B's and the player's process) then runs,
        and every second B plays from then until 3 s after is checked.
        Before the starvation the rows say nothing was lost; the rows after
        it are returned."""
        player = self.popen(1, player or [sys.executable, "-c", PLAYER, str(HERE), "440"])
        heard = e2e.Lines(self.popen(2, [sys.executable, "-c", RECEIVER, str(HERE)], stdout=subprocess.PIPE, text=True),
                          "B's receiver")
        a_id = self.start(1).wait_stderr(STARTED).group(2)
        b = self.start(2)
        ticket = self.ctl(1, "mesh_invite", {"session": "jam"})["ticket"]
        self.ctl(2, "mesh_join", {"ticket": ticket})
        deadline = time.monotonic() + 30
        while True:
            second = json.loads(heard.next())
            if second["peak"] > 0.2 and abs(second["hz"] - 440) < 5:
                break
            self.assertLess(time.monotonic(), deadline, second)
        # A few seconds more: A has heard its sender keep time by then.
        settled = time.monotonic() + 4
        while json.loads(heard.next())["at"] < settled:
            pass
        # Running clean, neither hub says it lost, dropped, skipped or played
        # again anything of the stream (the read settles in its first
        # seconds: what it moved then is shown for ten seconds).
        deadline = time.monotonic() + 30
        while (clean := self.rows(a_id))["a_read"] or clean["b_read"]:
            self.assertLess(time.monotonic(), deadline, clean)
            time.sleep(0.5)
        for row in ("a", "b"):
            self.assertEqual((clean[row].get("lost"), clean[row].get("late")), (0, 0), clean)
        began = time.monotonic()
        starve(self.own_pid(b.pid, e2e.program()), self.own_pid(player.pid, sys.executable))
        ended = time.monotonic() + 3
        seconds = []
        while not seconds or seconds[-1]["at"] < ended:
            seconds.append(json.loads(heard.next()))
        peer = next(p for p in self.ctl(2, "mesh_peers")["peers"] if p["id"] == a_id)
        shown = json.dumps({"seconds": seconds, "net": peer.get("net"),
                            "a": [i for i in self.ctl(1, "get_state")["inputs"] if i["name"] == "local"]})
        # A read that glides onto a longer delay after a stall steers up to
        # 1 % off its pace for a while, and a second that holds a splice
        # reads a little further off: 2 % (a third of a semitone) is allowed,
        # a stream played slower is far outside it.
        for second in seconds[1:]:
            self.assertGreater(second["peak"], 0.2, f"{began}: {shown}")
            self.assertAlmostEqual(second["hz"], 440.0, delta=8.8, msg=f"{began}: {shown}")
        return {"clean": clean, **self.rows(a_id)}

    def stop_bursts(self, hub: int, player: int) -> None:
        for _ in range(8):
            os.kill(hub, signal.SIGSTOP)
            time.sleep(0.3)
            os.kill(hub, signal.SIGCONT)
            time.sleep(0.7)

    def hog_bursts(self, hub: int, player: int) -> None:
        subprocess.run(["taskset", "-a", "-p", "-c", str(self.starved_core), str(hub)], check=True,
                       stdout=subprocess.DEVNULL)
        hog = subprocess.Popen(["chrt", "-f", "50", "taskset", "-c", str(self.starved_core),
                                sys.executable, "-c", HOG, "0.3", "1.0", "8"], stdin=subprocess.DEVNULL)
        self.addCleanup(hog.kill)
        # A hog refused its priority would starve nothing: the case says so.
        self.assertEqual(hog.wait(60), 0, "the hog did not run at real-time priority 50")

    def held_back(self, said: dict) -> None:
        # B held back makes up for it when it runs again, and then hears A
        # later: its row of A says the longer buffer it waits in.
        self.assertGreater(said["b"]["buffer_ms"], said["clean"]["b"]["buffer_ms"] + 30, said)

    def test_a_hub_held_still_in_bursts_hears_the_tone_at_its_pitch(self):
        self.held_back(self.hear(self.stop_bursts))

    def test_a_hub_whose_core_a_realtime_hog_takes_in_bursts_hears_the_tone_at_its_pitch(self):
        self.held_back(self.hear(self.hog_bursts))

    def test_a_sender_that_falls_behind_for_long_is_heard_at_its_pitch(self):
        # Two thirds of its pace for 12 s: the hub's look back at the
        # sender's timing holds only the slow seconds, which a sender at
        # 32 kHz would show too.
        def behind(hub: int, player: int) -> None:
            os.kill(player, signal.SIGUSR1)
            time.sleep(12)

        said = self.hear(behind, [sys.executable, "-c", PLAYER, str(HERE), "440", "12"])
        # What came after its place had played is said lost in A's row, and
        # the frames A's mix skipped and played again as its read followed
        # the sender are said beside its read short blocks.
        self.assertGreater(said["a"]["lost"], 0, said)
        self.assertRegex(said["a_status"], rf"· lost {said['a']['lost']}\b", said)
        self.assertGreater(said["a_read"].get("read_skipped", 0) + said["a_read"].get("read_again", 0), 0, said)


if __name__ == "__main__":
    e2e.main()
