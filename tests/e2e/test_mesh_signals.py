"""Two linked hubs share control signals: OSC sent into A's port reaches a
destination of B's, added through `ctl` and subscribed to "/zelmor/mesh/",
under A's segment with its values, on the clean wire and through a lossy
one; a share rule that takes one address only is warned of; what
`[mesh] share` leaves out, A's clock and video and any
`/zelmor/…` address stay home; and `mesh_peers` shows each side's signal
counts and the other's wish."""

import json
import re
import subprocess
import threading
import time
import unittest

import zelmor_e2e as e2e

OSC = 9000
DUMP = 7700
STARTED = re.compile(r"mesh default: (\S+) \(([0-9a-f]{12})\) over overlay at 10\.77\.0\.1:(\d+), sends L16")
COUNT = 200


class Dump:
    """oscdump in one hub's namespace: every message it printed, as (address, values)."""

    def __init__(self, net: e2e.TestNet, hub: int, port: int) -> None:
        self.process = net.popen(hub, ["oscdump", "-L", str(port)], stdout=subprocess.PIPE, text=True,
                                 stdin=subprocess.DEVNULL)
        self.lines: list[str] = []
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self) -> None:
        for line in self.process.stdout:
            with self.lock:
                self.lines.append(line.rstrip("\n"))

    def messages(self) -> list[tuple[str, list[str]]]:
        with self.lock:
            lines = list(self.lines)
        out = []
        for line in lines:
            words = line.split()
            # A message inside a bundle is printed after the bundle's time tag.
            while words and not words[0].startswith("/"):
                words = words[1:]
            if words:
                out.append((words[0], words[2:]))
        return out

    def close(self) -> None:
        self.process.kill()
        self.process.wait()


class MeshSignalsTest(e2e.HubsInNet, unittest.TestCase):
    def setUp(self):
        self.net = e2e.TestNet(2)
        self.addCleanup(self.net.close)
        self.homes = {}
        # A's "/e2e/n/0" takes that one address only, which the start warns of.
        for hub, extra in ((1, 'share = ["/", "-/e2e/private/", "/e2e/n/0"]\n'), (2, "")):
            home = e2e.Home()
            self.addCleanup(home.cleanup)
            self.assertEqual(e2e.run(["config", "init"], home=home).status, 0)
            config = home.config_dir / "zelmor.toml"
            config.write_text(config.read_text() + '\n[mesh]\nenabled = true\ntransport = "overlay"\n'
                              f'listen = "10.77.0.{hub}"\n{extra}')
            self.homes[hub] = home

    def peer_row(self, hub: int, segment: str, accept, timeout: float = 10.0) -> dict:
        deadline = time.monotonic() + timeout
        while True:
            rows = [p for p in self.ctl(hub, "mesh_peers").get("peers", []) if p["id"] == segment]
            if rows and accept(rows[0]):
                return rows[0]
            self.assertLess(time.monotonic(), deadline, json.dumps(rows))
            time.sleep(0.2)

    def send(self, messages: list[tuple[str, str, str]]) -> None:
        """oscsend, once a message, inside A's namespace to A's OSC port."""
        script = "\n".join(f"oscsend 127.0.0.1 {OSC} {a} {t} {v}" for a, t, v in messages)
        done = subprocess.run([*self.net.in_hub(1), "sh", "-ec", script], capture_output=True, text=True, timeout=60,
                              stdin=subprocess.DEVNULL)
        self.assertEqual(done.returncode, 0, done.stderr)

    def test_osc_sent_into_one_hub_reaches_the_others_destination_under_its_segment(self):
        a, b = self.start(1), self.start(2)
        a_id = a.wait_stderr(STARTED).group(2)
        a.wait_stderr('mesh: [mesh] share rule "/e2e/n/0" shares the one address /e2e/n/0 only; '
                      "/e2e/n/0/ shares every address under it")
        ticket = self.ctl(1, "mesh_invite", {"session": "jam"})["ticket"]
        b_id = self.ctl(2, "mesh_join", {"ticket": ticket})["id"]
        self.peer_row(2, a_id, lambda p: p["path"] == "overlay")

        dump = Dump(self.net, 2, DUMP)
        self.addCleanup(dump.close)
        self.ctl(2, "add_destination", {"name": "dump", "target": {"host": "127.0.0.1", "port": DUMP},
                                        "filter": ["/zelmor/mesh/"], "timing": {"mode": "raw"}})
        # B's destination is its wish of A's signals.
        wish = self.peer_row(1, b_id, lambda p: p.get("signals", {}).get("wants") == ["/zelmor/mesh/"])
        self.assertEqual(wish["signals"].get("forged", 0), 0)

        base = f"/zelmor/mesh/{a_id}/osc"
        shared = [(f"/e2e/n/{i}", "i", str(i)) for i in range(COUNT)]
        home = [("/e2e/private/x", "i", "1"), ("/zelmor/local/clock/beat", "f", "1"),
                ("/zelmor/local/video/fade", "f", "1"), (f"/zelmor/mesh/{b_id}/osc/back", "i", "1"),
                (f"/zelmor/mesh/{a_id}/osc/again", "i", "1")]
        sent = {base + a: [v] for a, _, v in shared}

        def arrived(values: dict, timeout: float) -> list:
            """Waits until each shared address's last value is `values`'; every message B got."""
            deadline = time.monotonic() + timeout
            while True:
                got = dump.messages()
                last = {address: args for address, args in got}
                if all(last.get(address) == [v] for address, v in values.items()) or time.monotonic() > deadline:
                    return got
                time.sleep(0.2)

        self.send(home + shared)
        got = arrived({base + a: v for a, _, v in shared}, 15)
        last = {address: args for address, args in got}
        self.assertEqual({k for k in sent if last.get(k) != sent[k]}, set(), f"{got[:20]}\n--- B\n{b.stderr}")
        # Nothing else crossed: not what the share rules leave out, not A's
        # clock or video, not a mesh address.
        self.assertEqual({address for address, _ in got} - set(sent), set())

        # Through a lossy wire, new values converge; no address ever shows a
        # value it was not sent.
        self.net.impair(5, 0, 1)
        self.send([(a, t, str(int(v) + 1000)) for a, t, v in shared])
        for address, _, v in shared:
            sent[base + address].append(str(int(v) + 1000))
        got = arrived({base + a: str(int(v) + 1000) for a, _, v in shared}, 20)
        last = {address: args for address, args in got}
        self.assertEqual({k for k in sent if last.get(k) != [sent[k][-1]]}, set(), f"--- B\n{b.stderr}")
        self.assertEqual([(address, args) for address, args in got if args[0] not in sent.get(address, [])], [])

        # Each side counts what went its way.
        to_b = self.peer_row(1, b_id, lambda p: p["signals"]["sent"] > 0)["signals"]
        self.assertGreater(to_b["sent_bytes"], to_b["sent"])
        from_a = self.peer_row(2, a_id, lambda p: p.get("signals", {}).get("received", 0) >= 2 * COUNT)["signals"]
        # A burst of 200 fresh states is more than B takes from one peer at
        # once: what it caps, the next refreshes bring.
        self.assertEqual((from_a.get("forged", 0), from_a.get("dropped", 0)), (0, 0))
        self.assertNotIn("wants", from_a)
        self.assertNotIn("signals_guarded", self.ctl(1, "mesh_peers"))
        self.assertEqual(a.stop().status, 130, a.stderr)
        self.assertEqual(b.stop().status, 130, b.stderr)


    def test_a_replay_in_one_hub_is_not_offered_to_the_other(self):
        a, b = self.start(1), self.start(2)
        a_id = a.wait_stderr(STARTED).group(2)
        ticket = self.ctl(1, "mesh_invite", {"session": "jam"})["ticket"]
        b_id = self.ctl(2, "mesh_join", {"ticket": ticket})["id"]
        self.peer_row(2, a_id, lambda p: p["path"] == "overlay")
        there = Dump(self.net, 2, DUMP)
        self.addCleanup(there.close)
        self.ctl(2, "add_destination", {"name": "dump", "target": {"host": "127.0.0.1", "port": DUMP},
                                        "filter": ["/zelmor/mesh/"], "timing": {"mode": "raw"}})
        self.peer_row(1, b_id, lambda p: p.get("signals", {}).get("wants") == ["/zelmor/mesh/"])
        here = Dump(self.net, 1, DUMP)
        self.addCleanup(here.close)
        self.ctl(1, "add_destination", {"name": "here", "target": {"host": "127.0.0.1", "port": DUMP},
                                        "filter": ["/e2e/"], "timing": {"mode": "raw"}})

        def until(dump: Dump, accept, timeout: float = 30.0) -> list:
            deadline = time.monotonic() + timeout
            while not accept(got := dump.messages()) and time.monotonic() < deadline:
                time.sleep(0.2)
            return got

        def count(got: list, address: str) -> int:
            return sum(a == address for a, _ in got)

        # A take of one signal, which B hears live once.
        take = self.ctl(1, "record_start", {"name": "Once", "video": False})["take"]
        self.send([("/e2e/take/x", "i", "1")])
        shared = f"/zelmor/mesh/{a_id}/osc/e2e/take/x"
        self.assertEqual(count(until(there, lambda got: count(got, shared) >= 1), shared), 1, b.stderr)
        self.ctl(1, "record_stop")

        # Played back beside live, pass after pass: A's own destination hears
        # it, B does not; a live signal after it still crosses.
        self.ctl(1, "replay_start", {"take": take, "beside": True, "link": "off"})
        heard = until(here, lambda got: count(got, "/e2e/take/x") >= 3)
        self.assertGreaterEqual(count(heard, "/e2e/take/x"), 3, a.stderr)
        self.send([("/e2e/after", "i", "1")])
        after = f"/zelmor/mesh/{a_id}/osc/e2e/after"
        got = until(there, lambda got: count(got, after) >= 1)
        self.assertEqual(count(got, after), 1, b.stderr)
        self.assertEqual(count(got, shared), 1, got)

if __name__ == "__main__":
    e2e.main()
