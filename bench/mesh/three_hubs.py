"""What a mesh costs: the three hubs of the mend test (the default
transport, one band, hub A playing one tone that B and C hear). Prints one
JSON object: each hub's share of one core over a fixed window (from
/proc/PID/stat), and where it goes by thread (/proc/PID/task/*/stat, by the
threads' names), with each thread's wakes (its context switches) and the
UDP datagrams the hub's namespace took and sent, a second.

Runs itself inside a private network namespace, each hub in a namespace of
its own on the test network there, as the end-to-end tests do. ZELMOR_BIN
names the built hub.

    python3 three_hubs.py [--window SECONDS] [--codec l16|opus]
"""

import argparse
import json
import os
import re
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent.parent / "tests" / "e2e"))

import test_mesh_mend  # noqa: E402
import zelmor_e2e as e2e  # noqa: E402
from test_mesh_mend import MeshMendTest  # noqa: E402

# A hub that sends Opus starts as well.
test_mesh_mend.STARTED = re.compile(r"mesh default: \S+ \(([0-9a-f]{12})\) over kelp at [0-9.:]+, sends \S+")

TICK = os.sysconf("SC_CLK_TCK")


def cpu_ticks(stat: str) -> int:
    """utime + stime of a /proc stat line (the name may hold spaces)."""
    fields = stat[stat.rindex(")") + 2:].split()
    return int(fields[11]) + int(fields[12])


def read(path: Path) -> str | None:
    try:
        return path.read_text()
    except OSError:
        return None


def switches(status: str) -> int:
    """Voluntary and forced context switches of a /proc status text."""
    return sum(int(line.split()[1]) for line in status.splitlines()
               if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")))


def datagrams(pid: int) -> tuple[int, int]:
    """UDP datagrams taken and sent in the process's network namespace."""
    rows = [line.split()[1:] for line in Path(f"/proc/{pid}/net/snmp").read_text().splitlines()
            if line.startswith("Udp:")]
    counts = dict(zip(rows[0], (int(v) for v in rows[1])))
    return counts["InDatagrams"], counts["OutDatagrams"]


def sample(pid: int) -> tuple[int, dict[int, tuple[str, int, int]], tuple[int, int]]:
    """The process's ticks, each live thread's name, ticks and switches, and the datagrams."""
    threads = {}
    for task in Path(f"/proc/{pid}/task").iterdir():
        stat, name, status = read(task / "stat"), read(task / "comm"), read(task / "status")
        if stat and name and status:
            threads[int(task.name)] = (name.strip(), cpu_ticks(stat), switches(status))
    return cpu_ticks(Path(f"/proc/{pid}/stat").read_text()), threads, datagrams(pid)


def say(line: str) -> None:
    print(line, file=sys.stderr, flush=True)


class Cost(MeshMendTest):
    window = 10.0
    codec = "l16"
    figures: dict | None = None

    def runTest(self):
        for home in self.homes.values():
            config = home.config_dir / "zelmor.toml"
            config.write_text(config.read_text().replace('codec = "l16"', f'codec = "{self.codec}"'))
        say("three hubs: starting and joining")
        hubs, _ = self.band()
        say("three hubs: linked, waiting for the tone")
        for hub in (2, 3):
            self.until(f"hub {hub} hears A's tone", lambda: self.level(hub, "anna"), lambda peak: peak > 0.2)
        time.sleep(3)  # past the joins' own work

        say(f"three hubs: measuring for {self.window:g} s")
        before = {hub: sample(running.pid) for hub, running in hubs.items()}
        started = time.monotonic()
        time.sleep(self.window)
        after = {hub: sample(running.pid) for hub, running in hubs.items()}
        seconds = time.monotonic() - started
        for hub in (2, 3):
            self.assertGreater(self.level(hub, "anna"), 0.2, f"hub {hub} no longer hears A's tone")

        def share(ticks: int) -> float:
            return round(100.0 * ticks / TICK / seconds, 2)

        self.figures = {"window_s": round(seconds, 2), "codec": self.codec, "hubs": []}
        for hub, name in ((1, "anna"), (2, "bo"), (3, "cy")):
            (total0, threads0, udp0), (total1, threads1, udp1) = before[hub], after[hub]
            by_name: dict[str, list[tuple[int, int]]] = {}
            for tid, (thread, ticks, woke) in threads1.items():
                _, ticks0, woke0 = threads0.get(tid, (thread, 0, 0))
                by_name.setdefault(thread, []).append((ticks - ticks0, woke - woke0))
            threads = {thread: {"count": len(spent), "cpu_pct": share(sum(t for t, _ in spent)),
                                "each_pct": sorted((share(t) for t, _ in spent), reverse=True),
                                "wakes_per_s": round(sum(w for _, w in spent) / seconds)}
                       for thread, spent in sorted(by_name.items(), key=lambda kv: -sum(t for t, _ in kv[1]))}
            self.figures["hubs"].append({"name": name, "cpu_pct": share(total1 - total0), "threads": threads,
                                         "datagrams_in_per_s": round((udp1[0] - udp0[0]) / seconds),
                                         "datagrams_out_per_s": round((udp1[1] - udp0[1]) / seconds)})


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--window", type=float, default=10.0)
    parser.add_argument("--codec", default="l16", choices=["l16", "opus"])
    args = parser.parse_args()
    e2e.isolate_network()
    e2e.program()
    case = Cost()
    case.window, case.codec = args.window, args.codec
    result = unittest.TestResult()
    case.run(result)
    for _, trace in result.errors + result.failures:
        print(trace, file=sys.stderr)
    if not result.wasSuccessful() or case.figures is None:
        sys.exit(1)
    print(json.dumps(case.figures), flush=True)


if __name__ == "__main__":
    main()
